// The generation signal's waits on threads and on the fibers of one completion-port thread (a
// raise, the client's input or close, the deadline, the close, many waiters at once), and the
// reader/writer lock's yield between two fibers of one thread.
#include "fibers/generation_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/holders.h"
#include "base/read_write_lock.h"
#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/fiber_semaphore.h"
#include "fibers/port_thread.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/wait_until.h"

namespace {

using core::GenerationSignal;
using Outcome = GenerationSignal::WaitOutcome;
using test_support::LoopbackPair;
using test_support::WaitUntil;

ULONGLONG In(ULONGLONG nMilliseconds) {
    return GetTickCount64() + nMilliseconds;
}

// ---- on threads ---------------------------------------------------------------------------

TEST(GenerationSignalTest, AThreadWaitEndsOnEachOfItsCauses) {
    GenerationSignal signal;
    LoopbackPair pair;
    ASSERT_TRUE(pair.IsConnected());
    // A generation newer than the one seen ends the wait at once.
    signal.Raise();
    EXPECT_EQ(Outcome::kNewer, signal.Wait(0, pair.Server(), GenerationSignal::kNoDeadline));
    EXPECT_EQ(1u, signal.GetGeneration());

    // A raise from another thread.
    std::thread raiser([&] {
        ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 1; }));
        signal.Raise();
    });
    EXPECT_EQ(Outcome::kNewer, signal.Wait(1, pair.Server(), GenerationSignal::kNoDeadline));
    raiser.join();

    // The deadline, and a pause that ignores raises.
    EXPECT_EQ(Outcome::kDeadline, signal.Wait(2, pair.Server(), In(50)));
    std::thread pauser([&] {
        ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 1; }));
        signal.Raise();
    });
    EXPECT_EQ(Outcome::kDeadline, signal.Pause(In(150)));
    pauser.join();

    // The client's input, then its close.
    ASSERT_TRUE(pair.Client().Send("x"));
    EXPECT_EQ(Outcome::kInput, signal.Wait(3, pair.Server(), GenerationSignal::kNoDeadline));
    char c;
    ASSERT_EQ(1, platform::recv(pair.Server(), &c, 1, 0));
    ULONGLONG nClosed = 0;
    std::thread closer([&] {
        ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 1; }));
        nClosed = GetTickCount64();
        pair.Client().Close();
    });
    EXPECT_EQ(Outcome::kInput, signal.Wait(3, pair.Server(), GenerationSignal::kNoDeadline));
    const ULONGLONG nNoticed = GetTickCount64();
    closer.join();
    EXPECT_LT(nNoticed - nClosed, 250u);  // seen by the poll itself, not by a watch's round
}

TEST(GenerationSignalTest, CloseEndsEveryWaitAndEveryLaterOne) {
    GenerationSignal signal;
    std::vector<std::thread> waiters;
    std::atomic<int> nClosed{0};
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            const Outcome outcome =
                i % 2 == 0 ? signal.Wait(0, INVALID_SOCKET, In(60000)) : signal.Pause(In(60000));
            if (outcome == Outcome::kClosed) {
                ++nClosed;
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 4; }));
    signal.Close();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(4, nClosed);
    EXPECT_EQ(Outcome::kClosed, signal.Wait(0, INVALID_SOCKET, GenerationSignal::kNoDeadline));
    const ULONGLONG nBefore = signal.GetGeneration();
    signal.Raise();  // closed for good: nothing changes
    EXPECT_EQ(nBefore, signal.GetGeneration());
    signal.Reopen();
    EXPECT_EQ(Outcome::kDeadline, signal.Wait(nBefore, INVALID_SOCKET, In(10)));
}

// ---- on the fibers of one completion-port thread -----------------------------------------------

class GenerationSignalOnFibersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResolveFiberFunctions();
        ResolveCompletionPortFunctions();
        if (!g_bFibersAvailable) {
            GTEST_SKIP() << "this build has no fibers";
        }
        ASSERT_TRUE(StartFiberScheduler(1, 0, &ConnectionFiberProc));
    }
    void TearDown() override { StopFiberScheduler(); }
};

struct FiberWait {
    GenerationSignal* pSignal = nullptr;
    SOCKET s = INVALID_SOCKET;
    ULONGLONG nSeen = 0;
    ULONGLONG nDeadline = GenerationSignal::kNoDeadline;
    std::atomic<bool> bDone{false};
    std::atomic<Outcome> outcome{Outcome::kStopped};

    static void Run(void* p) {
        auto* pWait = static_cast<FiberWait*>(p);
        pWait->outcome = pWait->pSignal->Wait(pWait->nSeen, pWait->s, pWait->nDeadline);
        pWait->bDone = true;
    }
};

std::atomic<int> g_nBystanderRuns{0};

void RunBystander(void*) {
    ++g_nBystanderRuns;
}

TEST_F(GenerationSignalOnFibersTest, TwoHundredParkedWaitsEndAtTheClose) {
    GenerationSignal signal;
    std::vector<FiberWait> waits(200);
    for (FiberWait& wait : waits) {
        wait.pSignal = &signal;
        wait.nDeadline = In(60000);
        ASSERT_TRUE(core::RunOnFiber(&FiberWait::Run, &wait, 0));
    }
    ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 200; }));
    const int nBefore = g_nBystanderRuns;
    ASSERT_TRUE(core::RunOnFiber(&RunBystander, nullptr, 0));  // the thread is not blocked
    ASSERT_TRUE(WaitUntil([&] { return g_nBystanderRuns == nBefore + 1; }));
    signal.Close();
    for (FiberWait& wait : waits) {
        ASSERT_TRUE(WaitUntil([&] { return wait.bDone.load(); }));
        EXPECT_EQ(Outcome::kClosed, wait.outcome.load());
    }
    EXPECT_EQ(0, signal.GetWaiterCount());
}

TEST_F(GenerationSignalOnFibersTest, AParkedWaitEndsOnARaiseTheClientOrTheDeadline) {
    GenerationSignal signal;
    LoopbackPair pair;
    ASSERT_TRUE(pair.IsConnected());
    // A raise from this (non-fiber) thread.
    FiberWait raised;
    raised.pSignal = &signal;
    raised.s = pair.Server();
    ASSERT_TRUE(core::RunOnFiber(&FiberWait::Run, &raised, 0));
    ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 1; }));
    ASSERT_TRUE(core::RunOnFiber(&RunBystander, nullptr, 0));
    signal.Raise();
    ASSERT_TRUE(WaitUntil([&] { return raised.bDone.load(); }));
    EXPECT_EQ(Outcome::kNewer, raised.outcome.load());

    // The client's close; meanwhile the thread runs other fibers.
    FiberWait closed;
    closed.pSignal = &signal;
    closed.s = pair.Server();
    closed.nSeen = signal.GetGeneration();
    ASSERT_TRUE(core::RunOnFiber(&FiberWait::Run, &closed, 0));
    ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 1; }));
    const int nBefore = g_nBystanderRuns;
    ASSERT_TRUE(core::RunOnFiber(&RunBystander, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return g_nBystanderRuns == nBefore + 1; }));
    EXPECT_FALSE(closed.bDone);
    const ULONGLONG nClosed = GetTickCount64();
    pair.Client().Close();
    ASSERT_TRUE(WaitUntil([&] { return closed.bDone.load(); }));
    EXPECT_LT(GetTickCount64() - nClosed, 250u);
    EXPECT_EQ(Outcome::kInput, closed.outcome.load());

    // The deadline, with no socket.
    FiberWait timed;
    timed.pSignal = &signal;
    timed.nSeen = signal.GetGeneration();
    timed.nDeadline = In(100);
    ASSERT_TRUE(core::RunOnFiber(&FiberWait::Run, &timed, 0));
    ASSERT_TRUE(WaitUntil([&] { return timed.bDone.load(); }));
    EXPECT_EQ(Outcome::kDeadline, timed.outcome.load());
    EXPECT_GE(GetTickCount64(), timed.nDeadline);
}

TEST_F(GenerationSignalOnFibersTest, ARaiseFromAFiberOfTheSameThreadWakesTheWaiter) {
    GenerationSignal signal;
    FiberWait wait;
    wait.pSignal = &signal;
    ASSERT_TRUE(core::RunOnFiber(&FiberWait::Run, &wait, 0));
    ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 1; }));
    ASSERT_TRUE(
        core::RunOnFiber([](void* p) { static_cast<GenerationSignal*>(p)->Raise(); }, &signal, 0));
    ASSERT_TRUE(WaitUntil([&] { return wait.bDone.load(); }));
    EXPECT_EQ(Outcome::kNewer, wait.outcome.load());
}

// A wait that lasts has its fiber's stack packed (its waiter lives off the stack, so the packing
// moves nothing a raiser touches); the raise still finds it, and what its frames hold comes back.
struct PackedWait {
    GenerationSignal* pSignal = nullptr;
    std::atomic<bool> bDone{false};
    std::atomic<Outcome> outcome{Outcome::kStopped};
    std::string strKept;

    static void Run(void* p) {
        auto* pWait = static_cast<PackedWait*>(p);
        const std::string live = "held in the waiting frame, beyond the short-string size";
        pWait->outcome = pWait->pSignal->Wait(pWait->pSignal->GetGeneration(), INVALID_SOCKET,
                                              GenerationSignal::kNoDeadline);
        pWait->strKept = live;
        pWait->bDone = true;
    }
};

TEST_F(GenerationSignalOnFibersTest, AWaitThatLastsIsPackedAndStillWokenByARaise) {
    GenerationSignal signal;
    core::PortThread* pThread = core::GetFiberScheduler()->GetThread(0);
    const long nPackedBefore = pThread->GetStacksPacked();
    PackedWait wait;
    wait.pSignal = &signal;
    ASSERT_TRUE(core::RunOnFiber(&PackedWait::Run, &wait, 0));
    ASSERT_TRUE(WaitUntil([&] { return signal.GetWaiterCount() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return pThread->GetStacksPacked() > nPackedBefore; },
                          std::chrono::seconds(10)));
    signal.Raise();
    ASSERT_TRUE(WaitUntil([&] { return wait.bDone.load(); }));
    EXPECT_EQ(Outcome::kNewer, wait.outcome.load());
    EXPECT_EQ("held in the waiting frame, beyond the short-string size", wait.strKept);
}

// A semaphore wait inside a private scope hands its waiter record (on its own stack) to the
// releasing thread, so it is not private: while a private wait of the same thread is packed, the
// semaphore's waiter keeps its stack, and the release it gets from another thread is seen.
struct SemaphoreWaitInPrivateScope {
    core::FiberSemaphore semaphore{0, 1};
    std::atomic<bool> bWaiting{false};
    std::atomic<bool> bDone{false};
    std::atomic<BOOL> bAcquired{FALSE};

    static void Run(void* p) {
        auto* pWait = static_cast<SemaphoreWaitInPrivateScope*>(p);
        const core::PrivateStackWaits privateWaits;
        pWait->bWaiting = true;
        pWait->bAcquired = pWait->semaphore.Acquire(INFINITE);
        pWait->bDone = true;
    }
};

TEST_F(GenerationSignalOnFibersTest, ASemaphoreWaitIsNeverPackedEvenInsideAPrivateScope) {
    core::PortThread* pThread = core::GetFiberScheduler()->GetThread(0);
    SemaphoreWaitInPrivateScope semaphoreWait;
    ASSERT_TRUE(core::RunOnFiber(&SemaphoreWaitInPrivateScope::Run, &semaphoreWait, 0));
    ASSERT_TRUE(WaitUntil([&] { return semaphoreWait.bWaiting.load(); }));
    // The signal wait runs on the same thread once the semaphore's waiter has parked, so by the
    // time it is packed the older semaphore wait has been looked at too.
    GenerationSignal signal;
    const long nPackedBefore = pThread->GetStacksPacked();
    PackedWait packed;
    packed.pSignal = &signal;
    ASSERT_TRUE(core::RunOnFiber(&PackedWait::Run, &packed, 0));
    ASSERT_TRUE(WaitUntil([&] { return pThread->GetStacksPacked() > nPackedBefore; },
                          std::chrono::seconds(10)));
    EXPECT_EQ(nPackedBefore + 1, pThread->GetStacksPacked());
    semaphoreWait.semaphore.Release();
    ASSERT_TRUE(WaitUntil([&] { return semaphoreWait.bDone.load(); }));
    EXPECT_TRUE(semaphoreWait.bAcquired.load());
    signal.Raise();
    ASSERT_TRUE(WaitUntil([&] { return packed.bDone.load(); }));
}

// A reader fiber that holds the lock across a pause (only to make the two fibers meet) and a
// writer fiber of the same thread: the writer yields instead of blocking the thread, so the
// reader can finish and the writer then enters.
struct LockMeeting {
    CReadWriteLock lock;
    GenerationSignal pause;
    std::atomic<bool> bReaderHolds{false};
    std::atomic<bool> bReaderDone{false};
    std::atomic<bool> bWriterTrying{false};
    std::atomic<bool> bWriterDone{false};
};

TEST_F(GenerationSignalOnFibersTest, AReaderFiberAndAWriterFiberOfOneThreadBothFinish) {
    LockMeeting meeting;
    ASSERT_TRUE(core::RunOnFiber(
        [](void* p) {
            auto* pMeeting = static_cast<LockMeeting*>(p);
            CReadLockHolder hold;
            hold.Acquire(&pMeeting->lock, INFINITE);
            pMeeting->bReaderHolds = true;
            while (!pMeeting->bWriterTrying) {
                pMeeting->pause.Pause(GetTickCount64() + 5);
            }
            pMeeting->pause.Pause(GetTickCount64() + 50);
            hold.Release();
            pMeeting->bReaderDone = true;
        },
        &meeting, 0));
    ASSERT_TRUE(WaitUntil([&] { return meeting.bReaderHolds.load(); }));
    ASSERT_TRUE(core::RunOnFiber(
        [](void* p) {
            auto* pMeeting = static_cast<LockMeeting*>(p);
            pMeeting->bWriterTrying = true;
            CWriteLockHolder hold;
            EXPECT_EQ(0u, hold.Acquire(&pMeeting->lock, INFINITE));
            EXPECT_TRUE(pMeeting->bReaderDone);
            hold.Release();  // before the flag: the test ends, and the lock goes, when it is up
            pMeeting->bWriterDone = true;
        },
        &meeting, 0));
    ASSERT_TRUE(WaitUntil([&] { return meeting.bWriterDone.load(); }));
    EXPECT_TRUE(meeting.bReaderDone);
}

}  // namespace
