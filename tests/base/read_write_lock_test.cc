// The message list's reader/writer lock on threads: readers share, a writer waits for every
// reader, readers that come while a writer waits enter, and a bounded wait gives up.
#include "base/read_write_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/holders.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::WaitUntil;

TEST(ReadWriteLockTest, AWaitingWriterEntersWhenBothReadersHaveLeft) {
    CReadWriteLock lock;
    CReadLockHolder first;
    CReadLockHolder second;
    ASSERT_EQ(0u, first.Acquire(&lock, INFINITE));
    ASSERT_EQ(0u, second.Acquire(&lock, INFINITE));
    std::atomic<bool> bWaiting{false};
    std::atomic<bool> bWriting{false};
    std::thread writer([&] {
        CWriteLockHolder hold;
        bWaiting = true;
        EXPECT_EQ(0u, hold.Acquire(&lock, INFINITE));
        bWriting = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return bWaiting.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bWriting);
    first.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bWriting);  // one reader still holds it
    second.Release();
    writer.join();
    EXPECT_TRUE(bWriting);
}

TEST(ReadWriteLockTest, AReaderArrivingWhileAWriterWaitsIsNotLockedOut) {
    CReadWriteLock lock;
    CReadLockHolder first;
    ASSERT_EQ(0u, first.Acquire(&lock, INFINITE));
    std::atomic<bool> bWaiting{false};
    std::atomic<bool> bWrote{false};
    std::thread writer([&] {
        CWriteLockHolder hold;
        bWaiting = true;
        EXPECT_EQ(0u, hold.Acquire(&lock, INFINITE));
        bWrote = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return bWaiting.load(); }));
    std::atomic<bool> bRead{false};
    std::thread reader([&] {
        CReadLockHolder hold;
        EXPECT_EQ(0u, hold.Acquire(&lock, INFINITE));
        bRead = true;
    });
    // Readers share the lock also while a writer waits for it.
    EXPECT_TRUE(WaitUntil([&] { return bRead.load(); }));
    EXPECT_FALSE(bWrote);
    first.Release();
    reader.join();
    writer.join();
    EXPECT_TRUE(bRead);
    EXPECT_TRUE(bWrote);
}

TEST(ReadWriteLockTest, BoundedWaitsGiveUpAndLeaveNothingHeld) {
    CReadWriteLock lock;
    {
        CReadLockHolder reader;
        ASSERT_EQ(0u, reader.Acquire(&lock, INFINITE));
        std::thread([&] {
            CWriteLockHolder hold;
            EXPECT_EQ(WAIT_TIMEOUT, hold.Acquire(&lock, 100));  // as the stop does, shorter
            EXPECT_EQ(nullptr, hold.m_pLock);
        }).join();
    }
    {
        CWriteLockHolder writer;
        ASSERT_EQ(0u, writer.Acquire(&lock, 0));
        std::thread([&] { EXPECT_EQ(WAIT_TIMEOUT, lock.AcquireShared(50)); }).join();
    }
    std::thread([&] {
        CWriteLockHolder hold;
        EXPECT_EQ(0u, hold.Acquire(&lock, 0));
    }).join();
}

// A waiter that enters only after the writer has left, by a bounded or an endless wait, on either
// side, sees what the writer wrote under the hold and writes after it without a race (the
// sanitizer tree checks the hand-over: each wait must be one it sees).
TEST(ReadWriteLockTest, AWaiterThatEntersAfterAWriterSeesWhatItWrote) {
    struct Case {
        bool bShared;
        DWORD dwTimeout;
    };
    const Case cases[] = {{false, 5000}, {true, 5000}, {false, INFINITE}, {true, INFINITE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bShared ? "shared" : "exclusive") +
                     (c.dwTimeout == INFINITE ? ", endless" : ", bounded"));
        CReadWriteLock lock;
        int nGuarded = 0;  // plain data, touched only under the lock
        CWriteLockHolder writer;
        ASSERT_EQ(0u, writer.Acquire(&lock, 0));
        nGuarded = 1;
        std::atomic<bool> bWaiting{false};
        std::atomic<bool> bEntered{false};
        std::thread waiter([&] {
            bWaiting = true;
            if (c.bShared) {
                CReadLockHolder hold;
                ASSERT_EQ(0u, hold.Acquire(&lock, c.dwTimeout));
                bEntered = true;
                EXPECT_EQ(2, nGuarded);
            } else {
                CWriteLockHolder hold;
                ASSERT_EQ(0u, hold.Acquire(&lock, c.dwTimeout));
                bEntered = true;
                EXPECT_EQ(2, nGuarded);
                nGuarded = 3;
            }
        });
        ASSERT_TRUE(WaitUntil([&] { return bWaiting.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block
        EXPECT_FALSE(bEntered);
        nGuarded = 2;
        writer.Release();
        waiter.join();
        CWriteLockHolder after;
        ASSERT_EQ(0u, after.Acquire(&lock, 0));
        EXPECT_EQ(c.bShared ? 2 : 3, nGuarded);
    }
}

}  // namespace
