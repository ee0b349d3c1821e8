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
// A page may narrow the title search: a CTitledFiles bound under kTitledFilesName (the built-in
// directory listing binds one) says which files can carry a title, and a file it rules out that
// the description file does not describe gets the empty description without being opened.
// Without one every file is searched.
//
// No state beyond the memo; the profile functions take the description file's lock.
#pragma once

#include <functional>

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

// The name a page binds its CTitledFiles under (parenthesised: no page can write it).
inline constexpr char kTitledFilesName[] = "(titledfiles)";

// Which files can carry a title, as the binder of kTitledFilesName decides (by content type).
class CTitledFiles : public CTemplateValue {
  public:
    explicit CTitledFiles(std::function<bool(LPCSTR path)> carriesTitle)
        : m_carriesTitle(std::move(carriesTitle)) {}
    void Emit(CVariableScope*, CTextBuffer*, LPCSTR*, int) override {}
    bool CarriesTitle(LPCSTR path) const { return m_carriesTitle(path); }

  private:
    std::function<bool(LPCSTR path)> m_carriesTitle;
};
