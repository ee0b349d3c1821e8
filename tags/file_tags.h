// The file-system tags: include, appendtext, appendcsv, appendtabbed, deletefile, makedir,
// removedir, movefile (also bound as renamefile), copyfile, fileext and listdir.
//
// Pages read and change files on the server through these tags, with the paths as the page
// gives them (relative ones against the server's current directory), as the account the
// request runs under. One thing is always refused: an access-rule file or its backup, as
// source or target of any tag (writing, moving, copying or deleting one would change a
// directory's access rules; including one would show them), and listdir never lists one.
//
// include reads regular files only, by read (a FIFO would block, a mapping of a file truncated
// meanwhile would fault), and charges the file's size to the page's output budget before it
// reads. The append tags write each record with one append under an exclusive file lock; when
// another writer holds it the tag waits 100 ms (parking a fiber, never its thread) and tries
// again, for at most 10 s. CSV fields holding a comma, a double quote, CR or LF are quoted;
// tabbed fields get a blank for every tab, CR and LF, so a form value cannot start a record.
// A move or a copy onto an existing file fails (copyfile with its third argument overwrites),
// removedir removes empty directories only. No tag reports a failure: it changes nothing and
// appends nothing.
//
// listdir(pattern, body, exclusions) expands body once per matching entry of the pattern's
// directory, in case-insensitive name order (ties in byte order), in a fresh scope binding
// dirpath, filename, fullpath, isdir, issystem, ishidden, istemporary, shortname (always
// empty: there are no short names), filesize (64-bit), fileattributes (16 directory, 2 hidden
// for a dot name, 1 read-only, 128 none of them), created (birth time where the file system
// keeps it, else modified), modified and accessed (seconds since 1970). The pattern's last
// component is matched with MatchWildcard ignoring ASCII case ("*.*" matches every name).
// Without exclusion letters directories are left out; each of D, H, S, T (either case) in
// the third argument leaves out directories, hidden, system or temporary entries. At most
// 100,000 entries are read; each expansion of the body is a loop pass of the budget.
//
// The handlers hold no state; no lock is taken.
#pragma once

#include <vector>

#include "platform/file_system.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/template_value.h"

class CVariableScope;

void RegisterFileTags(CVariableScope* pHandlers);

// Appends text to the file at path, creating it. 1 when written, 0 when the file could not be
// opened or stayed locked by another writer for 10 s.
int AppendTextToFile(LPCSTR path, LPCSTR text);
CString QuoteCsvField(LPCSTR field);
CString CleanTabField(LPCSTR field);

// The entries a listdir expands, in the order it expands them.
class CFindDataList {
  public:
    void Add(platform::DirectoryEntry entry) { m_entries.push_back(std::move(entry)); }
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    const std::vector<platform::DirectoryEntry>& Entries() const { return m_entries; }
    // By name without regard to ASCII case; equal names in byte order.
    void SortByName();

  private:
    std::vector<platform::DirectoryEntry> m_entries;
};

namespace templates {

// TRUE when the last component of path names an access-rule file or its backup.
bool IsRuleFilePath(LPCSTR path);
// The directory part of a path: up to and including its last '/' or '\' ("" without one).
CString DirectoryPart(LPCSTR path);

}  // namespace templates
