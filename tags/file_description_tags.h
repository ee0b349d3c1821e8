// The file-description tags: %filedescription(path) and %setfiledescription(path, text).
//
// Directory pages show a one-line description beside each file. Descriptions live in a profile
// file named DESCRIPTION_FILE_NAME in the file's own directory, section DESCRIPTION_SECTION,
// one key per file name. A file without an entry there is described by the text that follows
// DESCRIPTION_MARKER (found in any letter case within the file's first 4000 bytes) up to the
// next '<', so a page is described by its own title. Descriptions are at most 255 characters;
// paths at most 4096 bytes. The described file is read, never mapped. Access-rule files and
// their backups are never read or described. Every failure gives the empty description (or,
// for setfiledescription, changes nothing).
//
// A directory listing reads each description file once: %listdir binds a memo
// (NewDescriptionMemo) under kDescriptionMemoName in a scope around its entries, and
// %filedescription inside them reads the section from it, loaded at first use; a
// %setfiledescription inside the listing drops the memo's copy of the file it changed. The memo
// lives as long as that one listing, so a description changed on disk shows at the next one.
//
// No state beyond the memo; the profile functions take the description file's lock.
#pragma once

#include "platform/types.h"
#include "templates/template_value.h"

class CVariableScope;

// The description file (a dot name, so directory listings leave it out), its section, and the
// marker searched for in a file.
inline constexpr char DESCRIPTION_FILE_NAME[] = ".descriptions";
inline constexpr char DESCRIPTION_SECTION[] = "Descriptions";
inline constexpr char DESCRIPTION_MARKER[] = "<title>";

void RegisterFileDescriptionTags(CVariableScope* pHandlers);

// Writes the description of path into out (at most size - 1 characters and a NUL; the empty
// text when there is none).
void GetFileDescription(LPCSTR path, char* out, int size);
void SetFileDescription(LPCSTR path, LPCSTR text);

// The name of the memo of a listing (not a name a page can write: it holds parentheses).
inline constexpr char kDescriptionMemoName[] = "(descriptions)";
// A new, empty memo for a scope to own.
CTemplateValue* NewDescriptionMemo();
