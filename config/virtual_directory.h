// Virtual directories: a URL alias with its own place in the file system, its own access rules
// and its own handler records.
//
// The HTTP service maps the first part of a request path through the site's
// CRegVirtualDirectoryTable and, when the alias is not defined there, through the HTTP-wide one
// that is its parent; the file cache does the same to find the rules and records of the file it
// opens. An entry (CVirtualDirectory) holds the directory (stored without a trailing '/' or
// '\\'), a CRegRuleList and a CSiteNamedRecordTable; both are bound to their own subkeys and
// refresh themselves independently of the table, while a reload of the table rebuilds every
// entry from the registry.
//
// Registry layout of a table's key: one subkey per alias (lower case when written here); in it
// the REG_SZ value "Directory", the subkey "Rules" (the access-rule list) and the subkey
// "Records" (the handler records). The table's key itself holds no values after a save.
//
// Locks: Lookup holds the table's lock while it copies the entry; inside, the copy of the record
// table takes the caller's record table's lock, then the stored entry's (target, then source).
// The parent is asked after the table's lock is released. Assignment: target's lock, then
// source's. Load, CopyEntries and SaveToRegistry take no lock of the table.
#pragma once

#include "config/named_record.h"
#include "config/reg_rule_list.h"
#include "config/reg_table.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

class CVirtualDirectory {
  public:
    CVirtualDirectory() = default;
    CVirtualDirectory(const CVirtualDirectory& source) { *this = source; }
    // Copies the directory, then the rule list, then the record table (each by its own
    // assignment; the record table's heap becomes the calling thread's).
    CVirtualDirectory& operator=(const CVirtualDirectory& source);

    // Fills the entry from subkey alias of hTableKey: the directory (one trailing separator cut
    // off), the rules bound to its Rules subkey, the records bound to its Records subkey. Starts
    // from an empty entry; FALSE when the alias key does not open.
    BOOL LoadFromKey(HKEY hTableKey, LPCSTR alias);

    CString m_strDirectory;
    CRegRuleList m_Rules;
    CSiteNamedRecordTable m_Records;
};

class CVirtualDirectoryMap
    : public CMap<CString, LPCSTR, CVirtualDirectory, const CVirtualDirectory&> {
  public:
    CVirtualDirectoryMap() : CMap(10) {}
};

class CVirtualDirectoryTable : public CVirtualDirectoryMap {
  public:
    CVirtualDirectoryTable() = default;
};

class CRegVirtualDirectoryTable
    : public config::RegTable<CVirtualDirectoryTable, CRegVirtualDirectoryTable> {
  public:
    CRegVirtualDirectoryTable() = default;
    CRegVirtualDirectoryTable(const CRegVirtualDirectoryTable&) = delete;
    CRegVirtualDirectoryTable& operator=(const CRegVirtualDirectoryTable& source);

    void Init() { InitTable(); }

    // Removes every entry, then loads one entry per alias subkey of m_hKey (an alias whose key
    // does not open is skipped).
    void Load() override;

    // The lookup with parent fallback; alias must be lower case. On success entry is a complete
    // copy with its own key handles, so it can refresh itself after the lock is gone.
    BOOL Lookup(LPCSTR alias, CVirtualDirectory& entry);

    // Rewrites hParent\subkey as this table: values deleted, subkeys of aliases no longer in the
    // table deleted with their trees, each entry written. FALSE when a key cannot be created or a
    // deletion or a write fails (an alias whose key cannot be created is left out).
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey);

    // Copies every entry of source; bReplace FALSE keeps an entry this table already has.
    void CopyEntries(const CRegVirtualDirectoryTable& source, BOOL bReplace);
};
