/*
 * Keeps SSL sessions in a hash map for lookup and, beside it, a list of the same keys in store
 * order for ageing. Store expires entries from the list's front, makes room and appends the new
 * one; Lookup copies a live entry out. Each map node holds its key's position in the list, so
 * Erase takes both out together, and the two must keep holding the same keys.
 */
#include "ssl/session_cache.h"

#include <cstring>

#include "base/thread_heap.h"
#include "platform/time.h"

CSslSessionCache g_SslSessionCache;

void CSslSessionEntry::Clear() {
    m_MasterKey.Free();
    m_KeyArg.Free();
    std::memset(m_CipherKind, 0, sizeof(m_CipherKind));
    m_dwTime = 0;
}

// An id of the two words 0x201 and 0x001 folds to 0x200 = 512, which gives 1 modulo 511. An id
// shorter than four bytes gives 0.
size_t SslSessionIdHash(const CByteString& id) {
    uint32_t nHash = 0;
    for (int i = 0; i + 4 <= id.m_nLength; i += 4) {
        uint32_t nWord;
        std::memcpy(&nWord, id.m_pData + i, sizeof(nWord));
        nHash ^= nWord;
    }
    return nHash % CSslSessionCache::kBuckets;
}

bool CSslSessionCache::Key::operator==(const Key& other) const {
    return nListener == other.nListener && id.m_nLength == other.id.m_nLength &&
           (id.m_nLength == 0 ||
            std::memcmp(id.m_pData, other.id.m_pData, static_cast<size_t>(id.m_nLength)) == 0);
}

size_t CSslSessionCache::KeyHash::operator()(const Key& key) const {
    // Every byte of the id counts: SslSessionIdHash has only kBuckets values, which would chain
    // the thousands of live sessions of a busy listener into a few hundred lists.
    uint64_t nHash = key.nListener * 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < key.id.m_nLength; ++i) {
        nHash = (nHash ^ key.id.m_pData[i]) * 0x100000001B3ULL;
    }
    return static_cast<size_t>(nHash ^ (nHash >> 29));
}

CSslSessionCache::CSslSessionCache(Clock pfnClock) : m_pfnClock(pfnClock) {
    const CThreadHeapScope heap;
    m_Map.reserve(kBuckets);
}

CSslSessionCache::~CSslSessionCache() {
    Clear();
}

ULONGLONG CSslSessionCache::Now() const {
    return m_pfnClock != nullptr ? m_pfnClock() : GetTickCount64();
}

void CSslSessionCache::Erase(Map::iterator it) {
    // The list element goes first: its position is stored in the map node, which the next line
    // destroys. Callers hold the lock.
    m_Order.erase(it->second.position);
    m_Map.erase(it);
}

BOOL CSslSessionCache::Lookup(ULONGLONG nListener, const CByteString& id, CSslSessionEntry& out) {
    const CThreadHeapScope heap;
    CCountedLockHolder lock(&m_Lock);
    out.Clear();
    const Key key{nListener, id};
    const auto it = m_Map.find(key);
    if (it == m_Map.end()) {
        return FALSE;
    }
    // An entry stored at tick 1000 is still returned at 101000 and removed at 101001.
    if (Now() > it->second.entry.m_dwTime + kLifetime) {
        Erase(it);
        return FALSE;
    }
    out = it->second.entry;
    return TRUE;
}

void CSslSessionCache::Store(ULONGLONG nListener, const CByteString& id, CSslSessionEntry& entry) {
    const CThreadHeapScope heap;
    CCountedLockHolder lock(&m_Lock);
    const ULONGLONG now = Now();
    // The order list holds the oldest store first, so the sweep stops at the first young entry.
    while (!m_Order.empty()) {
        const auto it = m_Map.find(m_Order.front());
        if (it->second.entry.m_dwTime + kLifetime >= now) {
            break;
        }
        Erase(it);
    }
    entry.m_dwTime = now;
    Key key{nListener, id};
    const auto existing = m_Map.find(key);
    // The old entry goes before the capacity check, so replacing a session in a full cache evicts
    // no other, and a key never stands in the list twice.
    if (existing != m_Map.end()) {
        Erase(existing);
    }
    if (m_Map.size() >= kMaxEntries) {
        Erase(m_Map.find(m_Order.front()));
    }
    // The list takes its copy of the key here, before the next line moves from it.
    m_Order.push_back(key);
    Node& node = m_Map[std::move(key)];
    node.entry = entry;
    node.position = std::prev(m_Order.end());
}

void CSslSessionCache::Remove(ULONGLONG nListener, const CByteString& id) {
    const CThreadHeapScope heap;
    CCountedLockHolder lock(&m_Lock);
    const auto it = m_Map.find(Key{nListener, id});
    if (it != m_Map.end()) {
        Erase(it);
    }
}

DWORD CSslSessionCache::NextSessionNumber() {
    CCountedLockHolder lock(&m_Lock);
    return ++m_dwSessionCounter;
}

void CSslSessionCache::SetClock(Clock pfnClock) {
    CCountedLockHolder lock(&m_Lock);
    m_pfnClock = pfnClock;
}

size_t CSslSessionCache::Size() {
    CCountedLockHolder lock(&m_Lock);
    // Expired entries that no store or lookup has removed yet are counted too.
    return m_Map.size();
}

void CSslSessionCache::Clear() {
    const CThreadHeapScope heap;
    CCountedLockHolder lock(&m_Lock);
    m_Map.clear();
    m_Order.clear();
}
