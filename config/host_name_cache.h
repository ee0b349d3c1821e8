// CHostNameCache: the administrator's table of client host names by IPv4 address.
//
// The HTTP service asks it for a client's name before it asks the name service (a reverse
// lookup). The table is loaded from one registry key (HostNamesKey): one REG_SZ value per
// entry, named by the address in dotted decimal, holding the host name. An entry whose name is
// empty asks for a reverse lookup when the running server loads the table; the name found is
// kept for that load, and an entry whose lookup fails is left out. Names and value names of 64
// or more characters do not load: the first value that does not fit ends the load. Addresses
// are 32-bit values in network byte order, as the socket layer gives them.
//
// The running server never adds entries; it reloads the table at the first Lookup after a
// configuration save (g_ConfigChangeCounter). The configuration editor builds its own table
// with SetResolveNames(FALSE): it keeps the empty entries as they are stored, without looking
// anything up, so that a save writes them back.
//
// The table sits with the configuration, not the server core: it is a registry-backed table
// like the others here, the configuration owns the editor's copy (config::Configuration) and the
// server-wide settings load opens the server's (config/global_config.h); it needs nothing above
// base/.
//
// Ownership: the table owns its key handle and its entries; entries are allocated from m_hHeap,
// the heap current when the table was built.
//
// Locks: m_Lock guards the entries. It is never held while names are resolved: a reload reads
// the registry and resolves (each lookup limited to RESOLVE_TIMEOUT ms) without the lock, then
// swaps the new entries in under it. While one thread reloads, Lookup on other threads answers
// from the entries loaded before. The change counter's lock is taken inside m_Lock.
#pragma once

#include "base/counted_lock.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

// The class library's map from a 32-bit address to a text (17 buckets, blocks of 10; an
// address goes to bucket (address / 16) modulo the bucket count).
class CAddressMap : public CMap<DWORD, DWORD, CString, LPCSTR> {
  public:
    CAddressMap() : CMap(10) {}
};

class CHostNameCache : public CAddressMap {
  public:
    // A reverse lookup: TRUE with the name of dwAddress (network order).
    typedef BOOL (*ReverseResolver)(DWORD dwAddress, DWORD dwTimeoutMs, CString* pName);

    // How long one reverse lookup of a load may take.
    static constexpr DWORD RESOLVE_TIMEOUT = 5000;
    // Buffers of the load, for names and for data (texts of at most 63 characters load).
    static constexpr DWORD TEXT_BUFFER = 64;

    CHostNameCache();
    ~CHostNameCache();
    CHostNameCache(const CHostNameCache&) = delete;
    CHostNameCache& operator=(const CHostNameCache&) = delete;

    // Creates or opens hParent\subkey as the table's key and loads it. FALSE (no key, an empty
    // table) when the key cannot be created.
    BOOL Open(HKEY hParent, LPCSTR subkey);
    // Replaces every entry by the key's entries (an empty table without a key).
    void Load();
    // TRUE with the name when the address is listed (after a reload when the configuration
    // changed since the last load); otherwise FALSE and name untouched.
    BOOL Lookup(DWORD dwAddress, CString& name);
    // Rewrites hParent\subkey as this table: every value deleted, one value per entry written
    // in the map's order, in one registry transaction. FALSE when the key cannot be created or
    // a deletion or a write fails. Takes no lock (the editor's own table).
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey) const;

    // FALSE: empty entries are kept and nothing is resolved (the editor's table). Set before
    // Open.
    void SetResolveNames(BOOL bResolve) { m_bResolveNames = bResolve; }
    // Replaces the reverse lookup (NULL: the name service's, which blocks the calling thread;
    // the server installs one that parks a connection fiber, tests their own). Set before Open.
    void SetResolver(ReverseResolver pfnResolve);

    HKEY m_hKey;
    CCountedLock m_Lock;
    ULONGLONG m_dwLoadTick;  // the change tick seen before the last load; 0 before the first
    HANDLE m_hHeap;

  private:
    // Reads the key's entries into entries (resolving empty names unless told not to) and
    // swaps them in under m_Lock, stamped with dwChangeTick. Called without m_Lock.
    void Reload(ULONGLONG dwChangeTick);

    ReverseResolver m_pfnResolve;
    BOOL m_bResolveNames;
    BOOL m_bReloading;  // a Lookup is reloading; guarded by m_Lock
};

// The server's table, opened by the server-wide settings load at every start.
extern CHostNameCache g_HostNames;
