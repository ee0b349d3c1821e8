/*
 * Ties in-memory tables to a registry key and reloads them once the change counter has passed
 * their load tick. Binding creates the key and goes straight to the reload, while a refresh
 * compares ticks first; both end in the derived class's Load. Key handle, load tick and heap are
 * the shared state, and apart from BindUnderLock the locking is left to the caller. The free
 * functions walk, prune or rewrite the values and subkeys of a key.
 */
#include "config/reg_table.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/change_counter.h"
#include "base/registry_tree.h"
#include "base/registry_values.h"
#include "base/thread_heap.h"
#include "config/load_snapshot.h"
#include "platform/registry/registry.h"

namespace config {

LONG RegKey::Create(HKEY hParent, LPCSTR subkey) {
    return Take(RegCreateKeyA, hParent, subkey);
}

LONG RegKey::Open(HKEY hParent, LPCSTR subkey) {
    return Take(RegOpenKeyA, hParent, subkey);
}

LONG RegKey::Take(LONG (*pfnOpen)(HKEY, LPCSTR, PHKEY), HKEY hParent, LPCSTR subkey) {
    // Closing comes before the attempt, so a failed open leaves the holder empty instead of on its
    // earlier key.
    Close();
    HKEY hKey = nullptr;
    const LONG lResult = pfnOpen(hParent, subkey, &hKey);
    if (lResult == ERROR_SUCCESS) {
        m_hKey = hKey;
    }
    return lResult;
}

RegKey::RegKey(const RegKey& other) : m_hKey(DuplicateRegKey(other.m_hKey)) {}

RegKey& RegKey::operator=(const RegKey& other) {
    if (this != &other) {
        *this = DuplicateRegKey(other.m_hKey);
    }
    return *this;
}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        *this = other.Release();
    }
    return *this;
}

RegKey& RegKey::operator=(HKEY hKey) {
    // Adopting the handle already held must not close it, or the holder would keep a dead handle.
    if (hKey != m_hKey) {
        Close();
        m_hKey = hKey;
    }
    return *this;
}

HKEY RegKey::Release() {
    HKEY hKey = m_hKey;
    m_hKey = nullptr;
    return hKey;
}

void RegKey::Close() {
    if (m_hKey) {
        RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
}

BOOL RemoveStaleSubkeys(HKEY hKey, const std::function<bool(const CString&)>& keep) {
    BOOL bOk = TRUE;
    char szName[MAX_PATH];
    // The index moves only past subkeys that stay: with a, b, c and b rejected, index 1 deletes b
    // and then reads c.
    for (DWORD dwIndex = 0; RegEnumKeyA(hKey, dwIndex, szName, sizeof szName) == ERROR_SUCCESS;) {
        if (keep(platform::Lowered(szName))) {
            ++dwIndex;
        } else if (!RegDeleteKeyTree(hKey, szName)) {
            bOk = FALSE;
            // Without this step a subkey that cannot be deleted would be read again forever.
            ++dwIndex;
        }
    }
    return bOk;
}

void ForEachSubkeyName(HKEY hKey, const std::function<void(LPCSTR)>& f) {
    char szName[MAX_PATH];
    for (DWORD dwIndex = 0; RegEnumKeyA(hKey, dwIndex, szName, sizeof szName) == ERROR_SUCCESS;
         ++dwIndex) {
        f(szName);
    }
}

void ForEachValueText(HKEY hKey, DWORD cchName, DWORD cbData,
                      const std::function<void(const CString&)>& line) {
    std::unique_ptr<char[]> name(new char[cchName]);
    std::unique_ptr<char[]> data(new char[cbData]);
    for (DWORD dwIndex = 0;; ++dwIndex) {
        // RegEnumValueA overwrites both sizes with the lengths it read, so they are reset each
        // round; otherwise a short value would shrink the room for the next.
        DWORD cchNameRead = cchName;
        DWORD cbDataRead = cbData;
        if (RegEnumValueA(hKey, dwIndex, name.get(), &cchNameRead, nullptr, nullptr,
                          reinterpret_cast<BYTE*>(data.get()), &cbDataRead) != ERROR_SUCCESS) {
            return;
        }
        // Registry data need not end in a NUL, so the search stops at cbDataRead: the three bytes
        // abc give "abc".
        line(CString(data.get(), static_cast<int>(strnlen(data.get(), cbDataRead))));
    }
}

BOOL SaveNumberedLines(HKEY hParent, LPCSTR subkey, const CStringList& lines) {
    RegKey key;
    if (key.Create(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    // Old values go first, since a list shrinking from five lines to three would otherwise leave
    // "3" and "4" behind.
    BOOL bOk = RegDeleteAllValues(key.Get());
    int nIndex = 0;
    for (POSITION pos = lines.GetHeadPosition(); pos; ++nIndex) {
        CString name;
        name.Format("%d", nIndex);
        if (RegSetString(key.Get(), name, lines.GetNext(pos)) != ERROR_SUCCESS) {
            bOk = FALSE;
        }
    }
    return bOk;
}

RegistryBacked::RegistryBacked() : m_dwLoadTick(0), m_hHeap(g_hThreadHeap) {}

RegistryBacked::~RegistryBacked() = default;

void RegistryBacked::InitBacking() {
    m_hKey.Close();
    m_dwLoadTick = 0;
    m_hHeap = g_hThreadHeap;
}

void RegistryBacked::RefreshIfChanged() {
    ULONGLONG dwChangeTick = g_ConfigChangeCounter.GetChangeTick();
    // Equal ticks count as current: a load stamped 500 stays valid at change tick 500 and is
    // repeated at 501.
    if (m_dwLoadTick >= dwChangeTick) {
        return;
    }
    Reload(dwChangeTick);
}

void RegistryBacked::Reload(ULONGLONG dwChangeTick) {
    ULONGLONG dwStamp = dwChangeTick;
    {
        CThreadHeapScope heap(m_hHeap);
        // One state of the registry for the whole table, whatever a save commits meanwhile.
        // Inside the load of an owner that state was fixed before dwChangeTick was read: the
        // owner's tick is then the one the entries belong to.
        LoadSnapshot snapshot;
        // With a change tick of 120 and a snapshot fixed at 100 the stamp is 100, so the save at
        // 120 still causes a reload.
        dwStamp = std::min(dwChangeTick, snapshot.ChangeTick());
        Load();
    }
    m_dwLoadTick = dwStamp;
}

BOOL RegistryBacked::BindToKey(HKEY hParent, LPCSTR subkey) {
    if (m_hKey.Create(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    // No tick comparison here: a stamp earned under the previous key says nothing about the new
    // one.
    Reload(g_ConfigChangeCounter.GetChangeTick());
    return TRUE;
}

BOOL BindUnderLock(RegistryBacked& table, HKEY hParent, LPCSTR subkey) {
    CCountedLockHolder holder(&table.m_Lock);
    return table.BindToKey(hParent, subkey);
}

void RegistryBacked::CopyBindingFrom(const RegistryBacked& source) {
    m_hKey = source.m_hKey;
    // The stamp belongs to the copied entries; a newer one could hide a save the source had not
    // read yet.
    m_dwLoadTick = source.m_dwLoadTick;
    m_hHeap = g_hThreadHeap;
}

}  // namespace config
