// Named-record tables: the handler record of a file-name extension, by extension.
//
// A CNamedRecord says how files of one extension are executed: which program runner takes them
// (m_dwFlag: 1 Windows CGI, 2 extension DLL, any other value CGI), the template that forms the
// command line (m_strText1), the second text handed to the runner (m_strText2, the working
// directory) and the run flag that request processing tests (m_dwValue, default 1). Every
// virtual directory has a table (without a parent), every HTTP site one whose parent is the
// HTTP-wide table; lookups fall back from directory to site to HTTP-wide (config/reg_table).
//
// Registry layout of a table's key: one subkey per record, named after the extension (lower
// case); in it the REG_SZ values "CommandTemplate" and "WorkingDirectory", the REG_DWORD value
// "RunAlways" (m_dwValue) and the REG_DWORD value "Runner" (m_dwFlag). An older REG_DWORD value
// "WindowsCgi" (a boolean form of the runner) is still read, and takes precedence, but never
// written. Missing values load as the defaults.
//
// Unlike the other families, a load does not empty the table: every record read replaces the
// record of its name and records already in the table stay (they go when the table is rebuilt).
//
// Locks: as config/reg_table. The file cache looks records up from many workers at once; each
// lookup holds only the lock of the table it is searching.
#pragma once

#include "config/reg_table.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

class CNamedRecord {
  public:
    // The runners m_dwFlag names.
    static constexpr DWORD RUNNER_CGI = 0;
    static constexpr DWORD RUNNER_WINDOWS_CGI = 1;
    static constexpr DWORD RUNNER_EXTENSION = 2;

    // Empties both texts, sets the defaults and reads hParent\name. FALSE when the key does not
    // open (the record then holds the defaults).
    BOOL LoadFromKey(HKEY hParent, LPCSTR name);

    bool operator==(const CNamedRecord& other) const = default;

    CString m_strText1;
    CString m_strText2;
    DWORD m_dwFlag = RUNNER_CGI;
    DWORD m_dwValue = 1;
};

// The same load under the administration interface's name for it.
inline BOOL LoadNamedRecord(CNamedRecord& record, HKEY hParent, LPCSTR name) {
    return record.LoadFromKey(hParent, name);
}

class CNamedRecordMap : public CMap<CString, LPCSTR, CNamedRecord, const CNamedRecord&> {
  public:
    CNamedRecordMap() : CMap(10) {}

    // Copies every record of source into this map; bReplace FALSE keeps a record this map
    // already has. No lock.
    void Merge(const CNamedRecordMap& source, BOOL bReplace);

    // Rewrites hParent\subkey as this map: its values deleted, subkeys of records no longer in
    // the map deleted with their trees, every record written as a subkey. FALSE when a key
    // cannot be created or a deletion or a write fails. Takes no lock.
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey) const;
};

class CNamedRecordTable : public CNamedRecordMap {
  public:
    CNamedRecordTable() = default;
};

class CRegNamedRecordTable : public config::RegTable<CNamedRecordTable, CRegNamedRecordTable> {
  public:
    CRegNamedRecordTable() = default;
    CRegNamedRecordTable(const CRegNamedRecordTable& source) : CRegNamedRecordTable() {
        *this = source;
    }
    CRegNamedRecordTable& operator=(const CRegNamedRecordTable& source);

    void Init() { InitTable(); }

    // Reads every record subkey of m_hKey, replacing records of the same name (see the header).
    void Load() override;

    // The lookup with parent fallback; extension lower case, without its dot. The record is
    // copied out; when nothing is found it is left as it was.
    BOOL Lookup(LPCSTR extension, CNamedRecord& record);
};

// The table inside virtual directories, HTTP sites and the HTTP configuration.
class CSiteNamedRecordTable : public CRegNamedRecordTable {
  public:
    CSiteNamedRecordTable() = default;
    CSiteNamedRecordTable(const CSiteNamedRecordTable& source) : CRegNamedRecordTable(source) {}
    CSiteNamedRecordTable& operator=(const CSiteNamedRecordTable& source) {
        CRegNamedRecordTable::operator=(source);
        return *this;
    }
};
