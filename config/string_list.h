// CRegStringList: an ordered list of lower-cased patterns kept as numbered registry values; the
// proxy's never-cached, blocked and allowed URL lists. Find answers whether a text matches a
// pattern of the list ('*' any run, '?' one character, base/wildcard).
//
// Registry layout: one REG_SZ value per entry, named by the entry's position in decimal ("0",
// "1", ...), holding its text; no subkeys. A load reads the values in the registry's order
// (names of up to 15 characters, texts of up to 1023 bytes; the first value that does not fit
// ends the list) and lower-cases each text ('A'..'Z'). The value names are not interpreted.
//
// Ownership: the list owns its key handle (each copy its own duplicate) and its strings, which
// reloads allocate from m_hHeap. The list has no parent.
//
// Locks: Find holds m_Lock across the refresh and the walk; LoadFromKey takes it (a running
// proxy reloads a list while other connections search it). Assignment and SaveToKey take none:
// they are used on lists that no other thread reads at that moment (start-up, the property
// sheet). The change counter's lock is taken inside the list's lock.
#pragma once

#include "config/reg_table.h"
#include "config/string_line_list.h"
#include "platform/types.h"

class CRegStringList : public CStringLineList, public config::RegistryBacked {
  public:
    CRegStringList() = default;
    CRegStringList(const CRegStringList& source) : CStringLineList(), config::RegistryBacked() {
        *this = source;
    }
    ~CRegStringList() override = default;
    // Copies the strings, takes a duplicate of the source's key, copies the load tick and takes
    // the calling thread's heap. No lock.
    CRegStringList& operator=(const CRegStringList& source);

    // Empties the list and reads it again from m_hKey (see the header).
    void Load() override;

    // Binds the list to hParent\subkey (created when missing) and loads it, under m_Lock.
    // FALSE when the key cannot be created (the strings then stay as they were).
    BOOL LoadFromKey(HKEY hParent, LPCSTR subkey);
    // Rewrites hParent\subkey with one value per string. FALSE when the key cannot be created or
    // a deletion or a write fails. No lock; the list is not changed.
    BOOL SaveToKey(HKEY hParent, LPCSTR subkey) const;

    // The position of the first entry whose pattern matches text lower-cased, or NULL.
    POSITION Find(LPCSTR text);
};
