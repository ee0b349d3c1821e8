// The counted lock and its holder, with real threads.
#include "core/counted_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::WaitUntil;

// Whether the lock's event holds a signal (takes it when it does).
bool EventWasSet(CCountedLock& lock) {
    return WaitForSingleObject(lock.m_hEvent, 0) == WAIT_OBJECT_0;
}

TEST(CountedLockTest, StartsFreeWithAnEvent) {
    CCountedLock lock;
    EXPECT_EQ(lock.m_nCount, -1);
    EXPECT_NE(lock.m_hEvent, nullptr);
    EXPECT_FALSE(EventWasSet(lock));
    const HANDLE hEvent = lock.m_hEvent;
    EXPECT_EQ(lock.Create(), hEvent);  // a second Create keeps the event
}

TEST(CountedLockTest, UncontendedUseNeverTouchesTheEvent) {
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
    EXPECT_FALSE(EventWasSet(lock));  // no release ever set it
}

TEST(CountedLockTest, SecondThreadWaitsAndIsLetThroughByTheRelease) {
    CCountedLock lock;
    auto pFirst = std::make_unique<CCountedLockHolder>(&lock);
    EXPECT_EQ(lock.m_nCount, 0);
    std::atomic<bool> bSecondHolds{false};
    LONG nSeenBySecond = 99;
    std::thread second([&] {
        CCountedLockHolder holder(&lock);
        bSecondHolds = true;
        nSeenBySecond = lock.m_nCount;
    });
    // The second incremented to 1 and blocks on the event.
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(lock.m_hEvent) == 1; }));
    EXPECT_EQ(lock.m_nCount, 1);
    EXPECT_FALSE(bSecondHolds);
    pFirst.reset();  // decrements to 0 and sets the event once
    second.join();
    EXPECT_TRUE(bSecondHolds);
    EXPECT_EQ(nSeenBySecond, 0);
    EXPECT_EQ(lock.m_nCount, -1);  // the second's release found nobody waiting
    EXPECT_FALSE(EventWasSet(lock));
}

TEST(CountedLockTest, AReleaseBeforeTheWaiterWaitsIsNotLost) {
    CCountedLock lock;
    lock.Lock(INFINITE);
    // A second thread has incremented but not yet begun to wait...
    EXPECT_EQ(InterlockedIncrement(&lock.m_nCount), 1);
    // ...when the holder releases: the event keeps the signal for it.
    lock.Unlock();
    EXPECT_EQ(lock.m_nCount, 0);
    EXPECT_EQ(WaitForSingleObject(lock.m_hEvent, 0), WAIT_OBJECT_0);  // passes without blocking
    lock.Unlock();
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

TEST(CountedLockTest, ACopiedLockIsANewFreeLock) {
    CCountedLock lock;
    CCountedLockHolder holder(&lock);
    CCountedLock copy(lock);
    EXPECT_EQ(copy.m_nCount, -1);
    EXPECT_NE(copy.m_hEvent, lock.m_hEvent);
    CCountedLock assigned;
    const HANDLE hEvent = assigned.m_hEvent;
    assigned = lock;
    EXPECT_EQ(assigned.m_nCount, -1);
    EXPECT_EQ(assigned.m_hEvent, hEvent);
}

TEST(CountedLockTest, DestructionClosesTheEvent) {
    HANDLE hEvent;
    {
        CCountedLock lock;
        hEvent = lock.m_hEvent;
    }
    EXPECT_FALSE(SetEvent(hEvent));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CountedLockTest, ALockWithoutItsEventMakesOneWhenContended) {
    CCountedLock lock;
    CloseHandle(lock.m_hEvent);
    lock.m_hEvent = nullptr;  // as if its creation had failed
    auto pFirst = std::make_unique<CCountedLockHolder>(&lock);
    std::atomic<bool> bSecondHolds{false};
    std::thread second([&] {
        CCountedLockHolder holder(&lock);
        bSecondHolds = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return lock.m_nCount == 1 && lock.m_hEvent != nullptr; }));
    pFirst.reset();
    second.join();
    EXPECT_TRUE(bSecondHolds);
    EXPECT_EQ(lock.m_nCount, -1);
}

}  // namespace
