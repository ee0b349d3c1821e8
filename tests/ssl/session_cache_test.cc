// The session cache on its own, through a test clock: lifetime, sweep, keys, eviction, numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "ssl/session_cache.h"

namespace {

// Exercises CSslSessionCache without a server, on a clock that moves only when a test moves it.
// The fixture hands TestClock to a new cache and sets g_nNow back to 1000, because the global
// outlives each test. Tests store entries made by Id and Entry, advance g_nNow, and then read the
// effect through Lookup and Size. Times are in the clock's own units, and an entry is still found
// at an age of 100000 but not at 100001.
ULONGLONG g_nNow = 0;
ULONGLONG TestClock() {
    return g_nNow;
}

// Ids made here differ only in their first byte and their length. The length may be at most 16,
// the size of the array; Id(1, 15) is the first 15 bytes of Id(1).
CByteString Id(BYTE first, int nLength = 16) {
    BYTE bytes[16] = {};
    bytes[0] = first;
    for (int i = 1; i < 16; ++i) {
        bytes[i] = static_cast<BYTE>(i * 7);
    }
    return CByteString(bytes, nLength);
}

// The fill byte comes back as the first byte of the master key, which is how a test tells which
// stored entry it found.
CSslSessionEntry Entry(BYTE fill) {
    CSslSessionEntry entry;
    const BYTE key[16] = {fill, fill, fill};
    entry.m_MasterKey.Assign(key, sizeof(key));
    std::memcpy(entry.m_CipherKind, "\x01\x00\x80", 3);
    return entry;
}

class SessionCacheTest : public ::testing::Test {
  protected:
    SessionCacheTest() : m_cache(TestClock) { g_nNow = 1000; }
    CSslSessionCache m_cache;
    static constexpr ULONGLONG kListener = 0x7F000001ULL << 16 | 443;
};

TEST_F(SessionCacheTest, AnEntryLivesExactlyItsLifetime) {
    CSslSessionEntry stored = Entry(1);
    m_cache.Store(kListener, Id(1), stored);
    // Store stamps the caller's entry with the clock's time, so the argument has to be a variable.
    EXPECT_EQ(stored.m_dwTime, 1000u);
    CSslSessionEntry found;
    g_nNow = 1000 + 100000;
    ASSERT_TRUE(m_cache.Lookup(kListener, Id(1), found));
    EXPECT_EQ(found.m_MasterKey, stored.m_MasterKey);
    EXPECT_EQ(0, std::memcmp(found.m_CipherKind, "\x01\x00\x80", 3));
    g_nNow = 1000 + 100001;
    EXPECT_FALSE(m_cache.Lookup(kListener, Id(1), found));
    EXPECT_TRUE(found.m_MasterKey.IsEmpty());  // a miss leaves the working entry empty
    EXPECT_EQ(m_cache.Size(), 0u);             // and the expired entry is gone
}

TEST_F(SessionCacheTest, AStoreSweepsExpiredEntriesNobodyLooksUp) {
    for (BYTE i = 1; i <= 3; ++i) {
        CSslSessionEntry entry = Entry(i);
        m_cache.Store(kListener, Id(i), entry);
    }
    g_nNow += 50000;
    CSslSessionEntry young = Entry(9);
    m_cache.Store(kListener, Id(9), young);
    // The clock is at 101001: the first three entries are 100001 old and the fourth 50001. The
    // next store therefore leaves two, the fourth and itself.
    g_nNow += 50001;  // the first three are now past their time, the fourth is not
    CSslSessionEntry another = Entry(10);
    m_cache.Store(kListener, Id(10), another);
    EXPECT_EQ(m_cache.Size(), 2u);
    CSslSessionEntry found;
    EXPECT_TRUE(m_cache.Lookup(kListener, Id(9), found));
}

TEST_F(SessionCacheTest, KeysDifferByLengthByteAndListener) {
    CSslSessionEntry entry = Entry(1);
    m_cache.Store(kListener, Id(1), entry);
    CSslSessionEntry found;
    EXPECT_FALSE(m_cache.Lookup(kListener, Id(1, 15), found));  // 15 vs 16 bytes
    EXPECT_FALSE(m_cache.Lookup(kListener + 1, Id(1), found));  // another listener
    // Two ids with the same hash (their words exclusive-or to the same value) are still two.
    BYTE a[16] = {1, 0, 0, 0, 2, 0, 0, 0};
    // As 4-byte words the two ids start 1, 2 and 2, 1, and both give 3 under exclusive-or. Lookup
    // must compare the ids themselves after the hash matches.
    BYTE b[16] = {2, 0, 0, 0, 1, 0, 0, 0};
    const CByteString idA(a, 16), idB(b, 16);
    ASSERT_EQ(SslSessionIdHash(idA), SslSessionIdHash(idB));
    CSslSessionEntry entryA = Entry(0xA);
    m_cache.Store(kListener, idA, entryA);
    EXPECT_FALSE(m_cache.Lookup(kListener, idB, found));
    ASSERT_TRUE(m_cache.Lookup(kListener, idA, found));
    EXPECT_EQ(found.m_MasterKey.m_pData[0], 0xA);
    // The hash counts whole words only.
    EXPECT_EQ(SslSessionIdHash(Id(1, 15)), SslSessionIdHash(Id(1, 12)));
}

TEST_F(SessionCacheTest, StoreReplacesAndRemoveDrops) {
    CSslSessionEntry first = Entry(1);
    m_cache.Store(kListener, Id(1), first);
    CSslSessionEntry second = Entry(2);
    m_cache.Store(kListener, Id(1), second);
    EXPECT_EQ(m_cache.Size(), 1u);
    CSslSessionEntry found;
    ASSERT_TRUE(m_cache.Lookup(kListener, Id(1), found));
    EXPECT_EQ(found.m_MasterKey.m_pData[0], 2);
    m_cache.Remove(kListener, Id(1));
    EXPECT_FALSE(m_cache.Lookup(kListener, Id(1), found));
}

TEST_F(SessionCacheTest, AFullCacheDropsItsOldestEntry) {
    for (size_t i = 0; i < CSslSessionCache::kMaxEntries + 1; ++i) {
        BYTE bytes[16] = {};
        std::memcpy(bytes, &i, sizeof(i));
        CSslSessionEntry entry = Entry(1);
        m_cache.Store(kListener, CByteString(bytes, 16), entry);
        // Each entry gets a time of its own, so the id made from 0 is the single oldest. The one
        // store beyond kMaxEntries has to push out that entry and leave the id made from 1.
        ++g_nNow;
    }
    EXPECT_EQ(m_cache.Size(), CSslSessionCache::kMaxEntries);
    BYTE first[16] = {};
    BYTE second[16] = {1};
    CSslSessionEntry found;
    EXPECT_FALSE(m_cache.Lookup(kListener, CByteString(first, 16), found));
    EXPECT_TRUE(m_cache.Lookup(kListener, CByteString(second, 16), found));
}

TEST_F(SessionCacheTest, SessionNumbersStartAtOne) {
    // A new cache counts from 1, so 0 is not handed out first.
    EXPECT_EQ(m_cache.NextSessionNumber(), 1u);
    EXPECT_EQ(m_cache.NextSessionNumber(), 2u);
}

}  // namespace
