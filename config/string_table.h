// Name-to-text tables: CStringMap and CStringTable in memory, CRegStringTable backed by the
// registry.
//
// CStringTable is the plain hash map of CString to CString (17 buckets, blocks of 10, the
// bucket array made on the first insertion); request handling uses it for local name-to-text
// maps. CRegStringTable is its registry-backed form (config/reg_table): every HTTP site and the
// HTTP configuration hold a content-type table and a table of named texts, and it is the base
// of the user and member maps (config/string_map) and of the path table (config/path_table).
//
// Registry layout of a table's key: one REG_SZ value per entry; the value name is the entry's
// name, the data the text with its NUL. A load reads names into a 64-character buffer and data
// into a 64-byte buffer, so an entry that loads has a name and a text of at most 63 characters;
// the first value that does not fit (or cannot be read) ends the load. Names are lower-cased on
// load ('A'..'Z' only); lookups compare them byte for byte, so callers pass lower-case names.
//
// Locks: Lookup takes the table's lock (then the change counter's during the refresh) and
// releases it before asking the parent; assignment takes the target's lock, then the source's;
// Load, CopyEntries and SaveToRegistry take none (see config/reg_table).
#pragma once

#include "config/reg_table.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

class CStringMap : public CMap<CString, LPCSTR, CString, LPCSTR> {
  public:
    CStringMap() : CMap(10) {}
};

class CStringTable : public CStringMap {
  public:
    CStringTable() = default;

    // Stores value under the nLength bytes of name with 'A'..'Z' lowered, replacing the value
    // of an existing key.
    void SetAtNoCase(LPCSTR name, int nLength, LPCSTR value);
    // The same lowering, then an exact lookup; FALSE when absent.
    BOOL LookupNoCase(LPCSTR name, int nLength, CString& value) const;
};

class CRegStringTable : public config::RegTable<CStringTable, CRegStringTable> {
  public:
    CRegStringTable() = default;
    CRegStringTable(const CRegStringTable&) = delete;
    CRegStringTable& operator=(const CRegStringTable& source);

    // The registry-backed part reset (unbound, no parent, never loaded, the current heap),
    // for a table that a larger object constructed.
    void Init() { InitTable(); }

    // Empties the table, then reads one entry per value of m_hKey (see the header).
    void Load() override;

    // The lookup with parent fallback; name must be lower case. The text is copied out.
    BOOL Lookup(LPCSTR name, CString& text);

    // Rewrites hParent\subkey as this table: all its values deleted, one value per entry
    // written in the map's iteration order. FALSE when the key cannot be created or a deletion
    // or a write fails. Takes no lock and never changes the table.
    virtual BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey);

    // Copies every entry of source into this table; bReplace FALSE keeps an entry this table
    // already has. No lock.
    void CopyEntries(const CRegStringTable& source, BOOL bReplace);

  protected:
    // Reads the values of m_hKey into the table (after emptying it), with buffers of cchName
    // characters for names and cbData bytes for data. accept(text, cbData) may end the load at
    // a value that fitted the buffers but not the family's rule.
    typedef bool (*AcceptValue)(LPCSTR pData, DWORD cbData);
    void LoadValues(DWORD cchName, DWORD cbData, AcceptValue accept);
    // Steps 1 to 3 of the save: hKey receives the created key. FALSE on any failure (the key
    // is still handed out when it was created).
    BOOL SaveValues(HKEY hParent, LPCSTR subkey, config::RegKey& key) const;
};
