// The shared base of the registry-backed configuration tables and lists.
//
// Every table the running server consults while it serves requests (user and group maps,
// name-to-text tables, named records, virtual directories) and the registry-backed lists
// (string lists, access-rule lists) remember the registry key they were loaded from and reload
// themselves from it when the configuration change counter (base/change_counter) shows a save
// newer than their last load. config::RegistryBacked holds what they all share: the key, the
// lock, the load tick and the heap, with the reload rule; config::RegTable adds the parent that
// a map-type table hands its missed lookups to, and config::FindInChain is the lookup with
// parent fallback. The steps the families share are here too: binding under the table's lock
// (BindUnderLock), the copying lookup (LookupInChain), the merge of entries (MergeEntries) and
// the save of one subkey per entry (SaveEntrySubkeys). The families are in string_table,
// string_map, group_map, named_record, virtual_directory, path_table, string_list and
// reg_rule_list.
//
// Ownership: a table owns its key handle (a config::RegKey: closed with the table; every copy
// holds its own handle to the same key, DuplicateRegKey) and its entries. The parent is not owned:
// the owner of the chain sets it and keeps the parent alive longer than the child.
//
// Locks: m_Lock serialises every change to a table's entries; lookups that find the table
// current read it under a shared hold (FindInChain). Load and RefreshIfChanged rely on the
// caller holding it alone (or owning the table alone). A lookup holds only the lock of the table
// it is searching and releases it before it asks the parent. Assignment takes the target's lock
// before the source's. The change counter's lock is taken inside a table's lock, never the
// other way round. Savers take no lock; they write under the key they are given, never through
// m_hKey.
//
// Heaps: entries are always allocated from m_hHeap (the heap current when the table was made or
// last assigned to), whichever thread reloads it, so that they outlive the request that
// happened to trigger the reload.
//
// Ticks: m_dwLoadTick is a 64-bit tick like the change counter's. A load is stamped with the
// change tick read just before it started (not with the time it ended): a save signalled while
// the load was running gets a higher change tick (base/change_counter) and so triggers one
// more reload, instead of being lost until the next save. A table loaded inside the load of its
// owner (a site binding its tables) reads the registry state the owner's snapshot fixed, so it
// is stamped with the owner's tick when that is older (config/load_snapshot.h).
#pragma once

#include <functional>
#include <type_traits>

#include "base/change_counter.h"
#include "base/counted_lock.h"
#include "base/registry_tree.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

namespace config {

// Owns one registry key handle. A copy opens its own handle to the same key (DuplicateRegKey;
// none when that fails), so every holder closes only its own; a moved-from holder is empty. It
// converts to the HKEY it holds, so a member that holds its key this way is used as the handle
// it replaces; assigning an HKEY adopts it, closing the key held before.
class RegKey {
  public:
    RegKey() = default;
    explicit RegKey(HKEY hKey) : m_hKey(hKey) {}
    ~RegKey() { Close(); }
    RegKey(const RegKey& other);
    RegKey& operator=(const RegKey& other);
    RegKey(RegKey&& other) noexcept : m_hKey(other.Release()) {}
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey& operator=(HKEY hKey);

    // Create or open (RegCreateKeyA) / open (RegOpenKeyA) hParent\subkey into this holder,
    // closing what it held first. The registry's error code.
    LONG Create(HKEY hParent, LPCSTR subkey);
    LONG Open(HKEY hParent, LPCSTR subkey);
    void Close();
    // Gives up the handle without closing it.
    HKEY Release();
    HKEY Get() const { return m_hKey; }
    operator HKEY() const { return m_hKey; }

  private:
    // Closes what the holder held, then opens hParent\subkey with pfnOpen into it.
    LONG Take(LONG (*pfnOpen)(HKEY, LPCSTR, PHKEY), HKEY hParent, LPCSTR subkey);

    HKEY m_hKey = nullptr;
};

// Deletes, each with its whole tree, every subkey of hKey whose lower-cased name keep()
// rejects. After a successful deletion the same enumeration index is read again (the later
// subkeys move up); after a failed one the walk moves on. FALSE when any deletion failed.
BOOL RemoveStaleSubkeys(HKEY hKey, const std::function<bool(const CString&)>& keep);

// Enumerates the subkey names of hKey from index 0 until the enumeration fails (names of up to
// 259 characters), calling f(name) for each.
void ForEachSubkeyName(HKEY hKey, const std::function<void(LPCSTR)>& f);

// Reads the data of every value of hKey, in enumeration order, with a name buffer of cchName
// characters and a data buffer of cbData bytes, until the first value that cannot be read;
// line(text) receives each (the data up to its first NUL). Used by the rule and string lists.
void ForEachValueText(HKEY hKey, DWORD cchName, DWORD cbData,
                      const std::function<void(const CString&)>& line);

// Rewrites hParent\subkey with one REG_SZ value per line of lines, named by its index in
// decimal. FALSE when the key cannot be created or a deletion or a write fails.
BOOL SaveNumberedLines(HKEY hParent, LPCSTR subkey, const CStringList& lines);

class RegistryBacked {
  public:
    RegistryBacked(const RegistryBacked&) = delete;
    RegistryBacked& operator=(const RegistryBacked&) = delete;
    // Closes m_hKey.
    virtual ~RegistryBacked();

    // Reads the entries from m_hKey. Takes no lock; see the family for what it empties.
    virtual void Load() = 0;
    // Reloads when the change counter shows a save newer than m_dwLoadTick. Caller holds m_Lock.
    virtual void RefreshIfChanged();

    // The owners' binding step: closes the key held, creates or opens hParent\subkey straight
    // into m_hKey and runs Reload. When the key cannot be created, m_hKey stays NULL, the entries
    // stay as they were and the result is FALSE. Caller holds m_Lock or owns the object alone.
    BOOL BindToKey(HKEY hParent, LPCSTR subkey);
    // Runs Load with m_hHeap installed and stamps m_dwLoadTick with dwChangeTick, the change
    // tick read before the load, or with the tick of the load snapshot it runs in when that is
    // older (the heap is restored also when Load throws; the tick is then not stamped). Caller
    // holds m_Lock or owns the object alone.
    void Reload(ULONGLONG dwChangeTick);

    // Resets the registry-backed part to unbound and never loaded, with the calling thread's
    // current heap (closing a key held).
    void InitBacking();
    // The registry half of an assignment: closes the key held and takes a duplicate of the
    // source's; copies the load tick; the heap becomes the calling thread's current heap. The
    // caller holds the locks its family says.
    void CopyBindingFrom(const RegistryBacked& source);

    RegKey m_hKey;  // the key loaded from; NULL while unbound
    mutable CCountedLock m_Lock;
    ULONGLONG m_dwLoadTick;
    HANDLE m_hHeap;

  protected:
    // Unbound and never loaded; the heap is the calling thread's current heap.
    RegistryBacked();
};

// A registry-backed map of the family map TMap; missed lookups go to m_pParent.
template <class TMap, class TParent>
class RegTable : public TMap, public RegistryBacked {
  public:
    TParent* m_pParent = nullptr;

    // The registry-backed part reset to unbound, without a parent.
    void InitTable() {
        m_pParent = nullptr;
        InitBacking();
    }
    void CopyBindingFrom(const RegTable& source) {
        RegistryBacked::CopyBindingFrom(source);
        m_pParent = source.m_pParent;
    }

  protected:
    RegTable() = default;
};

// The owners' binding step under the table's own lock: takes table.m_Lock and runs
// table.BindToKey(hParent, subkey). The result of BindToKey.
BOOL BindUnderLock(RegistryBacked& table, HKEY hParent, LPCSTR subkey);

// TRUE when the entries are as new as the last save (no reload due). Caller holds m_Lock,
// shared or alone.
inline BOOL IsLoadCurrent(const RegistryBacked& table) {
    return table.m_dwLoadTick >= g_ConfigChangeCounter.GetChangeTick();
}

// The lookup with parent fallback: for pTable and then each parent in turn, calls find(table)
// (which only reads the table) with the table's lock held, and the first TRUE ends the walk. A
// table that needs no reload is read under a shared hold, so lookups do not queue behind each
// other; one due for a reload takes the lock alone, refreshes and reads. The lock is released
// before the parent is asked, so a chain is never locked as a whole.
template <class TTable, class FFind>
BOOL FindInChain(TTable* pTable, FFind&& find) {
    for (; pTable; pTable = pTable->m_pParent) {
        {
            CCountedSharedHolder shared(&pTable->m_Lock);
            if (IsLoadCurrent(*pTable)) {
                if (find(*pTable)) {
                    return TRUE;
                }
                continue;
            }
        }
        CCountedLockHolder holder(&pTable->m_Lock);
        pTable->RefreshIfChanged();
        if (find(*pTable)) {
            return TRUE;
        }
    }
    return FALSE;
}

// The map-type lookup: FindInChain with the entry under key copied into value when a table in
// the chain holds one.
template <class TTable, class TValue>
BOOL LookupInChain(TTable* pTable, LPCSTR key, TValue& value) {
    return FindInChain(pTable, [&](TTable& table) {
        const TValue* pEntry = table.PLookup(key);
        if (!pEntry) {
            return false;
        }
        value = *pEntry;
        return true;
    });
}

// Copies every entry of source into target: with bReplace an entry of the same name is replaced
// (removed, then set), without it the entry target holds stays. Takes no lock.
template <class TMap>
void MergeEntries(TMap& target, const TMap& source, BOOL bReplace) {
    CString name;
    std::remove_cvref_t<decltype(*source.PLookup(""))> entry;
    for (POSITION pos = source.GetStartPosition(); pos;) {
        source.GetNextAssoc(pos, name, entry);
        if (bReplace) {
            target.RemoveKey(name);
            target.SetAt(name, entry);
        } else if (!target.PLookup(name)) {
            target.SetAt(name, entry);
        }
    }
}

// Rewrites hParent\subkey, created into key, as one subkey per entry of map: its values deleted,
// the subkeys of names map no longer holds removed (RemoveStaleSubkeys), then
// saveEntry(key.Get(), name, entry) for each entry (a copy of it). key stays open for the
// caller's further writes.
// FALSE when the key cannot be created (nothing else done) or any step or saveEntry failed (the
// others are still made).
template <class TMap, class FSave>
BOOL SaveEntrySubkeys(RegKey& key, HKEY hParent, LPCSTR subkey, const TMap& map,
                      FSave&& saveEntry) {
    if (key.Create(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL bOk = RegDeleteAllValues(key.Get());
    if (!RemoveStaleSubkeys(key.Get(),
                            [&](const CString& name) { return map.PLookup(name) != nullptr; })) {
        bOk = FALSE;
    }
    CString name;
    std::remove_cvref_t<decltype(*map.PLookup(""))> entry;
    for (POSITION pos = map.GetStartPosition(); pos;) {
        map.GetNextAssoc(pos, name, entry);
        if (!saveEntry(key.Get(), name, entry)) {
            bOk = FALSE;
        }
    }
    return bOk;
}

// The assignment of the families: target's lock, then source's; the entries replaced by copies
// of the source's (copyEntries); the key duplicated; load tick and parent copied; the heap of
// the calling thread taken. A self-assignment does nothing.
template <class TTable, class FCopy>
void AssignTable(TTable& target, const TTable& source, FCopy&& copyEntries) {
    if (&target == &source) {
        return;
    }
    CCountedLockHolder targetLock(&target.m_Lock);
    CCountedLockHolder sourceLock(&source.m_Lock);
    target.RemoveAll();
    copyEntries();
    target.CopyBindingFrom(source);
}

}  // namespace config
