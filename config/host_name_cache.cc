// The host-name table: load with reverse lookups outside the lock, lookup, save.
#include "config/host_name_cache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/change_counter.h"
#include "base/registry_values.h"
#include "base/thread_heap.h"
#include "config/load_snapshot.h"
#include "platform/registry/registry.h"
#include "platform/socket.h"

namespace {

// The registry's handle table is built on first use; touching it here, before g_HostNames is
// constructed, makes it outlive g_HostNames, whose destructor still closes a key at exit.
const bool g_bRegistryHandlesReady = (RegCloseKey(nullptr), true);

// Reports success only for a non-empty name: in the table an empty text marks an entry that is
// still unresolved. *pName is written only on success, so a failed lookup leaves the caller's
// string as it was.
BOOL ResolveByNameService(DWORD dwAddress, DWORD dwTimeoutMs, CString* pName) {
    std::string name;
    if (platform::LookupHostByAddress(dwAddress, dwTimeoutMs, &name) != 0 || name.empty()) {
        return FALSE;
    }
    *pName = CString(name.c_str());
    return TRUE;
}

struct LoadedEntry {
    DWORD dwAddress;
    CString strName;
};

// The entries of hKey in enumeration order, up to the first value that does not fit the
// buffers; values whose names are no address are skipped.
std::vector<LoadedEntry> ReadEntries(HKEY hKey) {
    std::vector<LoadedEntry> entries;
    if (hKey == nullptr) {
        return entries;
    }
    // Any error ends the loop: the normal end of the enumeration as well as a name or text too
    // long for the 64-byte buffers. Entries read before that point are kept.
    for (DWORD dwIndex = 0;; ++dwIndex) {
        char szName[CHostNameCache::TEXT_BUFFER];
        char szData[CHostNameCache::TEXT_BUFFER];
        // Both sizes are in-out arguments that the call overwrites with the actual lengths, so
        // they are set again for each value.
        DWORD cchName = sizeof szName;
        DWORD cbData = sizeof szData;
        if (RegEnumValueA(hKey, dwIndex, szName, &cchName, nullptr, nullptr,
                          reinterpret_cast<BYTE*>(szData), &cbData) != ERROR_SUCCESS) {
            break;
        }
        const DWORD dwAddress = inet_addr(szName);
        if (dwAddress == INADDR_NONE) {
            continue;
        }
        // Registry data need not end in a null character. The length stops at the first null or at
        // cbData, whichever comes first.
        entries.push_back({dwAddress, CString(szData, static_cast<int>(strnlen(szData, cbData)))});
    }
    return entries;
}

}  // namespace

CHostNameCache g_HostNames;

CHostNameCache::CHostNameCache()
    : m_hKey(nullptr),
      m_dwLoadTick(0),
      m_hHeap(g_hThreadHeap),
      m_pfnResolve(&ResolveByNameService),
      m_bResolveNames(TRUE),
      m_bReloading(FALSE) {}

CHostNameCache::~CHostNameCache() {
    if (m_hKey != nullptr) {
        RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    // The entries were allocated from m_hHeap, while the destroying thread may have another heap
    // current, so that heap is selected before they are freed.
    CThreadHeapScope heap(m_hHeap);
    RemoveAll();
}

void CHostNameCache::SetResolver(ReverseResolver pfnResolve) {
    m_pfnResolve = pfnResolve ? pfnResolve : &ResolveByNameService;
}

BOOL CHostNameCache::Open(HKEY hParent, LPCSTR subkey) {
    if (m_hKey != nullptr) {
        RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
    HKEY hKey = nullptr;
    const BOOL bOpened = RegCreateKeyA(hParent, subkey, &hKey) == ERROR_SUCCESS;
    m_hKey = bOpened ? hKey : nullptr;
    // Runs even when the key could not be opened: with m_hKey null the load reads nothing and so
    // drops the entries of the key held before.
    Load();
    return bOpened;
}

void CHostNameCache::Load() {
    Reload(g_ConfigChangeCounter.GetChangeTick());
}

void CHostNameCache::Reload(ULONGLONG dwChangeTick) {
    // Clears m_bReloading on every way out of Reload. It is declared first and so destroyed last,
    // after the holder below has released m_Lock, which this destructor takes itself.
    struct ReloadingFlag {
        CHostNameCache* pCache;
        ~ReloadingFlag() {
            CCountedLockHolder holder(&pCache->m_Lock);
            pCache->m_bReloading = FALSE;
        }
    } flag{this};

    std::vector<LoadedEntry> entries;
    ULONGLONG dwStamp = dwChangeTick;
    {
        // One state of the registry; inside a configuration's load, the one its snapshot fixed
        // before dwChangeTick was read, so stamped with that load's tick.
        config::LoadSnapshot snapshot;
        // The older tick wins. If Lookup saw tick 100 but the snapshot dates from tick 90, the
        // table is stamped 90, and the next Lookup finds 90 < 100 and reloads.
        dwStamp = std::min(dwChangeTick, snapshot.ChangeTick());
        entries = ReadEntries(m_hKey);
    }
    // Names are resolved one after another, outside the snapshot and the lock. Ten entries that
    // all time out can hold up the loading thread for about 50 seconds.
    for (LoadedEntry& entry : entries) {
        if (entry.strName.IsEmpty() && m_bResolveNames) {
            CString name;
            if (m_pfnResolve(entry.dwAddress, RESOLVE_TIMEOUT, &name)) {
                entry.strName = name.Left(static_cast<int>(TEXT_BUFFER) - 1);
            }
        }
    }

    CCountedLockHolder holder(&m_Lock);
    CThreadHeapScope heap(m_hHeap);
    // Emptying and refilling happen under one hold of the lock, so a Lookup on another thread
    // finds either the old entries or the new ones, not a half-filled table.
    RemoveAll();
    for (const LoadedEntry& entry : entries) {
        if (!entry.strName.IsEmpty() || !m_bResolveNames) {
            SetAt(entry.dwAddress, entry.strName);
        }
    }
    m_dwLoadTick = dwStamp;
}

BOOL CHostNameCache::Lookup(DWORD dwAddress, CString& name) {
    {
        CCountedLockHolder holder(&m_Lock);
        const ULONGLONG dwChangeTick = g_ConfigChangeCounter.GetChangeTick();
        if (m_dwLoadTick >= dwChangeTick || m_bReloading) {
            return CAddressMap::Lookup(dwAddress, name);
        }
        // Set under the same hold that tested it, so threads arriving during the reload take the
        // branch above. The lock must then be released, because Reload acquires it again and may
        // wait long for names.
        m_bReloading = TRUE;
        holder.Release();
        Reload(dwChangeTick);
    }
    CCountedLockHolder holder(&m_Lock);
    return CAddressMap::Lookup(dwAddress, name);
}

BOOL CHostNameCache::SaveToRegistry(HKEY hParent, LPCSTR subkey) const {
    platform::RegistryTransaction transaction;
    HKEY hKey = nullptr;
    if (RegCreateKeyA(hParent, subkey, &hKey) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL bOk = TRUE;
    char szName[MAX_PATH];
    for (;;) {
        DWORD cchName = sizeof szName;
        // Index 0 is read each time because deleting a value moves the following ones down; a
        // rising index would skip values.
        const LONG rc =
            RegEnumValueA(hKey, 0, szName, &cchName, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            bOk = rc == ERROR_NO_MORE_ITEMS;
            break;
        }
        if (RegDeleteValueA(hKey, szName) != ERROR_SUCCESS) {
            bOk = FALSE;
            break;
        }
    }
    for (POSITION pos = GetStartPosition(); bOk && pos != nullptr;) {
        DWORD dwAddress = 0;
        CString strName;
        GetNextAssoc(pos, dwAddress, strName);
        CString strAddress;
        FormatIpAddressString(strAddress, dwAddress);
        bOk = RegSetString(hKey, strAddress, strName) == ERROR_SUCCESS;
    }
    RegCloseKey(hKey);
    return bOk && transaction.Commit() == ERROR_SUCCESS;
}
