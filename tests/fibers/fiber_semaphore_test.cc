// The fiber-aware semaphore: counts and limits, waits on threads and on fibers, time-outs,
// the order of waiters, close.
#include "fibers/fiber_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "platform/time.h"
#include "tests/support/wait_until.h"

namespace {

using core::FiberSemaphore;
using test_support::WaitUntil;

TEST(FiberSemaphoreTest, CountsUpToItsMaximum) {
    struct Case {
        LONG nInitial;
        LONG nMaximum;
        LONG nRelease;
        BOOL bReleased;
        LONG nAfter;
    };
    // A release is granted whole or not at all: with 1 of 2 units present, releasing 2 would make
    // 3, so it is refused and the count stays 1. Releasing 0 units is refused as well.
    const Case cases[] = {
        {0, 2, 1, TRUE, 1},  {0, 2, 2, TRUE, 2},  {1, 2, 2, FALSE, 1},
        {2, 2, 1, FALSE, 2}, {0, 1, 0, FALSE, 0},
    };
    for (const Case& c : cases) {
        FiberSemaphore semaphore(c.nInitial, c.nMaximum);
        EXPECT_EQ(c.bReleased, semaphore.Release(c.nRelease)) << c.nInitial << " " << c.nRelease;
        EXPECT_EQ(c.nAfter, semaphore.GetCount());
    }
}

TEST(FiberSemaphoreTest, AThreadWaitTimesOutOrIsGivenTheReleasedUnit) {
    FiberSemaphore semaphore(1, 1);
    // A time-out of 0 never waits: it takes the unit if there is one and fails otherwise.
    EXPECT_TRUE(semaphore.Acquire(0));
    EXPECT_FALSE(semaphore.Acquire(0));
    const ULONGLONG nStart = GetTickCount64();
    EXPECT_FALSE(semaphore.Acquire(150));
    // Ten milliseconds of slack, because the tick count advances in coarse steps and can make a
    // full wait look slightly short.
    EXPECT_GE(GetTickCount64() - nStart, 140u);
    // A waiter that timed out has to leave the queue, or the next release would be handed to
    // nobody.
    EXPECT_EQ(0, semaphore.GetWaiterCount());

    std::atomic<bool> bGot{false};
    std::thread waiter([&] { bGot = semaphore.Acquire(INFINITE) != FALSE; });
    // Released only once the thread is queued, so that the unit meets a waiter. An earlier release
    // would raise the count instead and test another path.
    ASSERT_TRUE(WaitUntil([&] { return semaphore.GetWaiterCount() == 1; }));
    EXPECT_TRUE(semaphore.Release());
    waiter.join();
    EXPECT_TRUE(bGot);
    EXPECT_EQ(0, semaphore.GetCount());  // the unit went to the waiter, not to the count
}

TEST(FiberSemaphoreTest, WaitersAreServedInTheirOrder) {
    FiberSemaphore semaphore(0, 4);
    std::vector<int> order;
    std::mutex orderLock;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            // The limit lets a waiter that is never served give up, so the joins below still
            // return and the order check reports the failure.
            if (semaphore.Acquire(10000)) {
                std::lock_guard<std::mutex> lock(orderLock);
                order.push_back(i);
            }
        });
        // The next thread starts only after this one is queued, which fixes the queue order as 0,
        // 1, 2.
        ASSERT_TRUE(WaitUntil([&] { return semaphore.GetWaiterCount() == i + 1; }));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(semaphore.Release());
        // One release at a time, each followed by its entry in the list. With all three at once,
        // the woken threads could race for orderLock and record themselves in a different order
        // from the one they were served in.
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(orderLock);
            return static_cast<int>(order.size()) == i + 1;
        }));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
}

TEST(FiberSemaphoreTest, CloseReleasesEveryWaiterEmptyHanded) {
    FiberSemaphore semaphore(0, 1);
    std::atomic<int> nRefused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            if (!semaphore.Acquire(INFINITE)) {
                ++nRefused;
            }
        });
    }
    // All three must be queued first, so that Close has to end waits already in progress and not
    // just refuse new ones.
    ASSERT_TRUE(WaitUntil([&] { return semaphore.GetWaiterCount() == 3; }));
    semaphore.Close();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(3, nRefused.load());
    EXPECT_FALSE(semaphore.Acquire(0));
    // The count is 0 and the maximum 1, so this unit would fit. The refusal comes from the close
    // alone.
    EXPECT_FALSE(semaphore.Release());
}

// ---- on the fibers of one completion-port thread -----------------------------------------------

class FiberSemaphoreOnFibersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both resolve calls come before g_bFibersAvailable is read, and before the scheduler is
        // started.
        ResolveFiberFunctions();
        ResolveCompletionPortFunctions();
        if (!g_bFibersAvailable) {
            GTEST_SKIP() << "this build has no fibers";
        }
        // With a single thread, a wait that blocked it would keep every other fiber from running,
        // which is what these tests would notice.
        ASSERT_TRUE(StartFiberScheduler(1, 0, &ConnectionFiberProc));
    }
    void TearDown() override { StopFiberScheduler(); }
};

// Lives on the test's stack and is passed to each fiber by address. The atomics are polled across
// threads, while nTimedWait is plain and may be read only after bTimedOut is seen set.
struct Shared {
    FiberSemaphore semaphore{1, 1};
    std::atomic<int> nStep{0};
    std::atomic<bool> bHolderGot{false};
    std::atomic<bool> bWaiterGot{false};
    std::atomic<bool> bWaiterDone{false};
    std::atomic<bool> bBystanderRan{false};
    std::atomic<bool> bTimedOut{false};
    ULONGLONG nTimedWait = 0;
};

TEST_F(FiberSemaphoreOnFibersTest, AWaitingFiberNeverBlocksItsThread) {
    Shared shared;
    // The holder takes the only unit; the waiter then waits without end on the same thread.
    ASSERT_TRUE(core::RunOnFiber(
        [](void* p) {
            // The fiber ends without giving the unit back. A semaphore unit has no owner, so the
            // test thread can release it later.
            static_cast<Shared*>(p)->bHolderGot = static_cast<Shared*>(p)->semaphore.Acquire(0);
        },
        &shared));
    ASSERT_TRUE(WaitUntil([&] { return shared.bHolderGot.load(); }));
    ASSERT_TRUE(core::RunOnFiber(
        [](void* p) {
            auto* pShared = static_cast<Shared*>(p);
            pShared->bWaiterGot = pShared->semaphore.Acquire(INFINITE) != FALSE;
            pShared->bWaiterDone = true;
        },
        &shared));
    // The waiter count shows that the fiber is really in the queue, which a flag set before the
    // call could not.
    ASSERT_TRUE(WaitUntil([&] { return shared.semaphore.GetWaiterCount() == 1; }));
    // The one thread still runs other fibers: one that waits with a deadline, one that just runs.
    ASSERT_TRUE(core::RunOnFiber(
        [](void* p) {
            auto* pShared = static_cast<Shared*>(p);
            const ULONGLONG nStart = GetTickCount64();
            // This wait queues behind the endless one, so on time-out its entry has to be removed
            // from behind a waiter that stays.
            const bool bTimedOut = !pShared->semaphore.Acquire(200);
            // The time first: the test thread reads it once it sees bTimedOut.
            pShared->nTimedWait = GetTickCount64() - nStart;
            pShared->bTimedOut = bTimedOut;
        },
        &shared));
    ASSERT_TRUE(
        core::RunOnFiber([](void* p) { static_cast<Shared*>(p)->bBystanderRan = true; }, &shared));
    // Both fibers have to finish while the first waiter is still parked, which they could not do
    // on a blocked thread.
    ASSERT_TRUE(WaitUntil([&] { return shared.bBystanderRan.load() && shared.bTimedOut.load(); }));
    EXPECT_GE(shared.nTimedWait, 200u);
    // The upper bound shows that the fiber was woken for its own deadline and not by some much
    // later event.
    EXPECT_LT(shared.nTimedWait, 1500u);
    EXPECT_FALSE(shared.bWaiterDone);
    // A release from this (non-fiber) thread reaches the waiting fiber on its thread.
    EXPECT_TRUE(shared.semaphore.Release());
    ASSERT_TRUE(WaitUntil([&] { return shared.bWaiterDone.load(); }));
    EXPECT_TRUE(shared.bWaiterGot);
    // The released unit went straight to the waiting fiber, so the count never shows it.
    EXPECT_EQ(0, shared.semaphore.GetCount());
    // The fiber that timed out left nothing behind: the next release counts.
    EXPECT_TRUE(shared.semaphore.Release());
    EXPECT_EQ(1, shared.semaphore.GetCount());
}

TEST_F(FiberSemaphoreOnFibersTest, AReleaseByAFiberWakesAWaiterOnTheSameThread) {
    Shared shared;
    // Taken on the test thread, which leaves a count of 0 so that the fiber has to wait.
    shared.semaphore.Acquire(0);
    ASSERT_TRUE(core::RunOnFiber(
        [](void* p) {
            auto* pShared = static_cast<Shared*>(p);
            // A lost wake would end here as a time-out and leave bWaiterGot false, so it would not
            // pass for a successful release.
            pShared->bWaiterGot = pShared->semaphore.Acquire(5000) != FALSE;
            pShared->bWaiterDone = true;
        },
        &shared));
    ASSERT_TRUE(WaitUntil([&] { return shared.semaphore.GetWaiterCount() == 1; }));
    // The releasing fiber runs on the very thread the waiter is parked on, so the wake cannot rely
    // on a second thread. The waiter can go on only after this fiber has given up the thread.
    ASSERT_TRUE(
        core::RunOnFiber([](void* p) { static_cast<Shared*>(p)->semaphore.Release(); }, &shared));
    ASSERT_TRUE(WaitUntil([&] { return shared.bWaiterDone.load(); }));
    EXPECT_TRUE(shared.bWaiterGot);
}

}  // namespace
