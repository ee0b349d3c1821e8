// CSslSessionCache: the process-wide cache of SSL 2.0 sessions that a later connection may resume
// without a new RSA key exchange (g_SslSessionCache), and CSslSessionEntry, what it keeps of one.
//
// An entry is keyed by the listener that made it (the connection's local IPv4 address and port)
// and the 16-byte session id, so that a session is only ever resumed on the listener, and so the
// site, that made it. An entry lives 100,000 ms from its store (64-bit ticks, so the rule holds
// across any uptime); a lookup does not refresh it. At most kMaxEntries are kept: a store into a
// full cache first drops the oldest. Every store sweeps out the expired entries (they are kept in
// store order, so the sweep stops at the first young one).
//
// Ownership and locks: the cache owns copies of its keys and entries; entries are zeroed when
// freed (CSslByteString). One CCountedLock guards the map, the order list and the counter, held
// for the whole of each operation and taking nothing else inside; every operation runs with the
// process heap switched in, since the workers' heaps do not outlive their connections.
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>

#include "base/counted_lock.h"
#include "crypto/crypto_holders.h"
#include "platform/types.h"

class CSslSessionEntry {
  public:
    CSslSessionEntry() = default;
    CSslSessionEntry(const CSslSessionEntry&) = default;
    CSslSessionEntry& operator=(const CSslSessionEntry&) = default;
    // Empties both byte strings (zeroing them) and clears the kind and time.
    void Clear();

    CSslSessionEntry& operator=(CSslSessionEntry&&) = default;
    CSslSessionEntry(CSslSessionEntry&&) = default;

    CSslByteString m_MasterKey;
    CSslByteString m_KeyArg;
    BYTE m_CipherKind[3] = {0, 0, 0};
    ULONGLONG m_dwTime = 0;  // tick of the store
};

class CSslSessionCache {
  public:
    static constexpr ULONGLONG kLifetime = 100000;  // ms
    static constexpr size_t kMaxEntries = 16384;
    static constexpr size_t kBuckets = 511;

    typedef ULONGLONG (*Clock)();

    // pfnClock: the tick source (GetTickCount64 when NULL); tests pass one of their own.
    explicit CSslSessionCache(Clock pfnClock = nullptr);
    ~CSslSessionCache();
    CSslSessionCache(const CSslSessionCache&) = delete;
    CSslSessionCache& operator=(const CSslSessionCache&) = delete;

    // Fills out with the listener's entry for id and returns TRUE while it is at most
    // kLifetime ms old; an older one is removed. On FALSE out is left empty.
    BOOL Lookup(ULONGLONG nListener, const CByteString& id, CSslSessionEntry& out);
    // Stamps entry with the current tick and stores a copy of it under (listener, id),
    // replacing what was there; sweeps expired entries first.
    void Store(ULONGLONG nListener, const CByteString& id, CSslSessionEntry& entry);
    // Drops the listener's entry for id, if any (a resumption that failed).
    void Remove(ULONGLONG nListener, const CByteString& id);
    // The next session number: 1 for the first call.
    DWORD NextSessionNumber();
    size_t Size();
    // Replaces the tick source (NULL: GetTickCount64); for tests of the running server.
    void SetClock(Clock pfnClock);
    // Drops every entry (for tests and the end of the process); the counter stays.
    void Clear();

  private:
    struct Key {
        ULONGLONG nListener;
        CByteString id;
        bool operator==(const Key& other) const;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Node;
    typedef std::list<Key> Order;  // oldest store first
    struct Node {
        CSslSessionEntry entry;
        Order::iterator position;
    };
    typedef std::unordered_map<Key, Node, KeyHash> Map;

    ULONGLONG Now() const;
    void Erase(Map::iterator it);

    Clock m_pfnClock;
    CCountedLock m_Lock;
    DWORD m_dwSessionCounter = 0;
    Map m_Map;
    Order m_Order;
};

// The hash of a session id: the exclusive-or of its whole 32-bit words in machine order (bytes
// after the last whole word do not count), modulo the bucket count.
size_t SslSessionIdHash(const CByteString& id);

// The listener key of a local IPv4 address (network order) and port.
inline ULONGLONG SslListenerKey(DWORD dwAddress, UINT nPort) {
    return (static_cast<ULONGLONG>(dwAddress) << 16) | (nPort & 0xFFFF);
}

extern CSslSessionCache g_SslSessionCache;
