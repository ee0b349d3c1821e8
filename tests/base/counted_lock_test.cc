// The counted lock and its holder, with real threads.
#include "base/counted_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::ReadShared;
using test_support::WaitUntil;

TEST(CountedLockTest, StartsFreeAndCreateFreesItAgain) {
    CCountedLock lock;
    EXPECT_EQ(lock.m_nCount, -1);
    EXPECT_EQ(lock.Create(), nullptr);  // no kernel object behind it
    EXPECT_EQ(lock.m_nCount, -1);
}

TEST(CountedLockTest, SecondThreadWaitsAndIsLetThroughByTheRelease) {
    CCountedLock lock;
    auto pFirst = std::make_unique<CCountedLockHolder>(&lock);
    EXPECT_EQ(lock.m_nCount, 0);
    std::atomic<bool> bSecondHolds{false};
    std::thread second([&] {
        CCountedLockHolder holder(&lock);
        bSecondHolds = true;
    });
    // The second marks the lock contended and sleeps.
    ASSERT_TRUE(WaitUntil([&] { return ReadShared(lock.m_nCount) == 1; }));
    EXPECT_FALSE(bSecondHolds);
    pFirst.reset();  // frees it and wakes the sleeper
    second.join();
    EXPECT_TRUE(bSecondHolds);
    EXPECT_EQ(lock.m_nCount, -1);
}

// Every sleeper gets through in the end: no wake-up is lost, however the releases and the
// new takers interleave.
TEST(CountedLockTest, ManySleepersAllGetThrough) {
    CCountedLock lock;
    auto pFirst = std::make_unique<CCountedLockHolder>(&lock);
    constexpr int kSleepers = 8;
    std::atomic<int> nThrough{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < kSleepers; ++i) {
        sleepers.emplace_back([&] {
            CCountedLockHolder holder(&lock);
            nThrough.fetch_add(1);
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return ReadShared(lock.m_nCount) == 1; }));
    pFirst.reset();
    for (auto& t : sleepers) {
        t.join();
    }
    EXPECT_EQ(nThrough.load(), kSleepers);
    EXPECT_EQ(lock.m_nCount, -1);
}

TEST(CountedLockTest, ACopiedLockIsANewFreeLock) {
    CCountedLock lock;
    CCountedLockHolder holder(&lock);
    CCountedLock copy(lock);
    EXPECT_EQ(copy.m_nCount, -1);
    CCountedLock assigned;
    assigned = lock;
    EXPECT_EQ(assigned.m_nCount, -1);
    EXPECT_EQ(lock.m_nCount, 0);
}

TEST(CountedLockTest, UncontendedUseIsOneInterlockedStepEachWay) {
    CCountedLock lock;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lock.Lock(INFINITE), 0u);
        EXPECT_EQ(lock.m_nCount, 0);
        lock.Unlock();
        EXPECT_EQ(lock.m_nCount, -1);
    }
    {
        CCountedLockHolder holder(&lock);
        EXPECT_EQ(lock.m_nCount, 0);
    }
    EXPECT_EQ(lock.m_nCount, -1);
}

TEST(CountedLockTest, EarlyReleaseThenScopeEndDecrementsOnce) {
    CCountedLock lock;
    {
        CCountedLockHolder holder(&lock);
        holder.Release();
        EXPECT_EQ(lock.m_nCount, -1);
        EXPECT_EQ(holder.m_pLock, nullptr);
        holder.Release();
        EXPECT_EQ(lock.m_nCount, -1);
    }
    EXPECT_EQ(lock.m_nCount, -1);
    CCountedLockHolder again(&lock);  // still a working lock
    EXPECT_EQ(lock.m_nCount, 0);
}

TEST(CountedLockTest, ContentionKeepsTheGuardedCounterExact) {
    CCountedLock lock;
    long nGuarded = 0;  // deliberately not atomic: the lock is what protects it
    constexpr int kThreads = 6;
    constexpr int kRounds = 4000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CCountedLockHolder holder(&lock);
                const long n = nGuarded;
                if (i % 16 == 0) {
                    std::this_thread::yield();  // widen the window for a lost update
                }
                nGuarded = n + 1;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(nGuarded, static_cast<long>(kThreads) * kRounds);
    EXPECT_EQ(lock.m_nCount, -1);
}

}  // namespace

namespace {

TEST(CountedLockTest, TryLockTakesOnlyAFreeLock) {
    CCountedLock lock;
    ASSERT_TRUE(lock.TryLock());
    EXPECT_EQ(lock.m_nCount, 0);
    EXPECT_FALSE(lock.TryLock());
    lock.Unlock();
    EXPECT_EQ(lock.m_nCount, -1);
    CCountedLockHolder holder(&lock);
    EXPECT_FALSE(lock.TryLock());
}

}  // namespace

namespace {

TEST(CountedLockSharedTest, ReadersHoldItTogetherAndKeepTakersOfTheLockOut) {
    CCountedLock lock;
    CCountedSharedHolder first(&lock);
    std::atomic<bool> bSecondReads{false};
    std::thread second([&] {
        CCountedSharedHolder holder(&lock);  // enters while the first reader is inside
        bSecondReads = true;
    });
    second.join();
    EXPECT_TRUE(bSecondReads);
    EXPECT_EQ(lock.m_nReaders, 1);
    EXPECT_FALSE(lock.TryLock());  // a reader is inside: not free at once
    EXPECT_EQ(lock.m_nCount, -1);
    first.Release();
    EXPECT_EQ(lock.m_nReaders, 0);
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
}

// Each side waits for the other: a taker of the lock for the readers inside, a reader for the
// holder; the release of either lets the waiter through.
TEST(CountedLockSharedTest, TheLockAndSharedHoldsWaitForEachOther) {
    CCountedLock lock;
    auto pReader = std::make_unique<CCountedSharedHolder>(&lock);
    std::atomic<bool> bWriterHolds{false};
    std::atomic<bool> bWriterMayLeave{false};
    std::thread writer([&] {
        CCountedLockHolder holder(&lock);
        bWriterHolds = true;
        while (!bWriterMayLeave) {
            std::this_thread::yield();
        }
    });
    // It has taken the word and waits for the reader.
    ASSERT_TRUE(WaitUntil([&] { return ReadShared(lock.m_nCount) != -1; }));
    EXPECT_FALSE(bWriterHolds);
    std::atomic<bool> bLateReaderIn{false};
    std::thread lateReader([&] {
        CCountedSharedHolder holder(&lock);
        bLateReaderIn = true;
    });
    pReader.reset();
    ASSERT_TRUE(WaitUntil([&] { return bWriterHolds.load(); }));
    EXPECT_FALSE(bLateReaderIn);  // it came after the writer: it waits for it
    bWriterMayLeave = true;
    writer.join();
    lateReader.join();
    EXPECT_TRUE(bLateReaderIn);
    EXPECT_EQ(lock.m_nCount, -1);
    EXPECT_EQ(lock.m_nReaders, 0);
}

// Writers change two plain words together; readers must always see them equal.
TEST(CountedLockSharedTest, ReadersNeverSeeAWriteHalfDone) {
    CCountedLock lock;
    long nFirst = 0;
    long nSecond = 0;
    std::atomic<int> nTorn{0};
    constexpr int kRounds = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if (t % 3 == 0) {
                    CCountedLockHolder holder(&lock);
                    ++nFirst;
                    if (i % 16 == 0) {
                        std::this_thread::yield();
                    }
                    ++nSecond;
                } else {
                    CCountedSharedHolder holder(&lock);
                    if (nFirst != nSecond) {
                        ++nTorn;
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(nTorn.load(), 0);
    EXPECT_EQ(nFirst, 2L * kRounds);
    EXPECT_EQ(nSecond, 2L * kRounds);
    EXPECT_EQ(lock.m_nCount, -1);
    EXPECT_EQ(lock.m_nReaders, 0);
}

}  // namespace
