// The completion-port scheduler on its own: fiber waits for sockets, their deadlines and
// wakes, the values each fiber keeps across switches, and the stop.
#include "fibers/completion_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/connection_context.h"
#include "base/thread_heap.h"
#include "base/thread_token.h"
#include "fibers/fiber_context.h"
#include "fibers/fiber_pool.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/port_thread.h"
#include "fibers/stop_flag.h"
#include "platform/heap.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "templates/budget.h"
#include "tests/support/fibers_available.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::LoopbackPair;
using test_support::WaitUntil;

// A function run on a fiber of the scheduler, and whether it has finished.
struct Task {
    std::function<void()> body;
    // Set on a port thread and polled by the test thread. The plain locals that a body writes,
    // such as nResult, may be read only once this flag has been seen true.
    std::atomic<bool> bDone{false};
};

// The flag is stored after the body returns, so everything the body wrote is visible to whoever
// sees it set. The Task belongs to the test and has to outlive the fiber.
void RunTask(void* p) {
    auto* pTask = static_cast<Task*>(p);
    pTask->body();
    pTask->bDone = true;
}

class FiberSchedulerTest : public ::testing::Test {
  protected:
    // A skip returns before the scheduler is started, but gtest still calls TearDown.
    void SetUp() override {
        if (!test_support::FibersAvailable()) {
            GTEST_SKIP() << "this build has no fibers";
        }
        ASSERT_TRUE(StartFiberScheduler(m_nThreads, 0, &ConnectionFiberProc));
    }
    // Also runs after a skip and after the test that stops the scheduler itself, so
    // StopFiberScheduler is called here with nothing running.
    void TearDown() override { StopFiberScheduler(); }

    // The default of -1 names no thread. Tests that need two fibers to share a thread pass the
    // same index for both.
    static bool Run(Task& task, int nThread = -1) {
        return core::RunOnFiber(&RunTask, &task, nThread);
    }
    static bool Finished(Task& task) {
        return WaitUntil([&] { return task.bDone.load(); });
    }

    // The literals 3 and 45000 in the first test follow from this value and have to change with
    // it.
    int m_nThreads = 3;
};

TEST_F(FiberSchedulerTest, ThreadsWaitFifteenSecondsEachForCompletions) {
    EXPECT_EQ(3, core::GetPortThreadCount());
    // The wait is 15000 ms times the 3 threads. At 45 seconds it is far longer than the deadlines
    // tested below, so a fiber woken only when the dequeue wait runs out would be plainly late.
    EXPECT_EQ(45000u, core::GetPortThreadWait());
}

TEST_F(FiberSchedulerTest, AWaitEndsAtItsOwnDeadlineNotAtTheThreadsDequeueWait) {
    LoopbackPair pair;
    struct Case {
        DWORD dwTimeout;
    };
    // The 200 ms wait has to end between 200 and 1199 ms, the 700 ms wait between 700 and 1699 ms.
    // The lower bound catches a wait cut short, the upper one a deadline that did not shorten the
    // dequeue wait.
    for (const Case& c : {Case{200}, Case{700}}) {
        int nResult = -1;
        ULONGLONG nElapsed = 0;
        CFiberOverlapped io{};
        Task task;
        task.body = [&] {
            const ULONGLONG nStart = GetTickCount64();
            nResult = FiberWaitForIo(pair.Server(), core::SocketIoKind::kRead, c.dwTimeout, &io);
            nElapsed = GetTickCount64() - nStart;
        };
        ASSERT_TRUE(Run(task));
        ASSERT_TRUE(Finished(task));
        EXPECT_EQ(WSAETIMEDOUT, nResult);
        EXPECT_GE(nElapsed, c.dwTimeout);
        EXPECT_LT(nElapsed, c.dwTimeout + 1000) << "woken late";
        // A time-out counts the record as abandoned and not as done. The next test expects the
        // reverse, one done and none abandoned. The record is made anew for each case, so the
        // counts start from zero.
        EXPECT_EQ(1u, io.m_dwAbandoned);
        EXPECT_EQ(0u, io.m_dwDone);
    }
}

TEST_F(FiberSchedulerTest, AWaitEndsWhenItsSocketBecomesReady) {
    LoopbackPair pair;
    // Neither 0 nor a socket error, so a wait that never stored its result cannot pass for a good
    // one.
    int nResult = -1;
    CFiberOverlapped io{};
    std::atomic<bool> bWaiting{false};
    Task task;
    task.body = [&] {
        bWaiting = true;
        nResult = FiberWaitForIo(pair.Server(), core::SocketIoKind::kRead, 20000, &io);
    };
    ASSERT_TRUE(Run(task));
    ASSERT_TRUE(WaitUntil([&] { return bWaiting.load(); }));
    // bWaiting goes up just before the call and does not prove that the fiber has parked. The
    // pause gives it time to do so, and the check after it shows that nothing but data ends the
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(task.bDone);
    ASSERT_TRUE(pair.Client().Send("x"));
    ASSERT_TRUE(Finished(task));
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(1u, io.m_dwDone);
    EXPECT_EQ(0u, io.m_dwAbandoned);
    // For a readiness wait this field carries poll event bits, not a number of transferred bytes.
    EXPECT_TRUE(io.m_dwBytes & POLLIN);
}

TEST_F(FiberSchedulerTest, AWaitingFiberIsResumedOnlyByItsOwnCompletion) {
    LoopbackPair quiet, busy;
    ULONGLONG nResumesBefore = 0, nResumesAfter = 0;
    std::atomic<bool> bWaiting{false};
    Task waiter, worker;
    waiter.body = [&] {
        // The context is taken on the fiber itself, where GetRunning() is the waiter. Its resume
        // counter is then read on both sides of the one wait.
        CFiberContext* pSelf = core::PortThread::Current()->GetRunning();
        nResumesBefore = pSelf->m_nResumes;
        bWaiting = true;
        FiberWaitForIo(quiet.Server(), core::SocketIoKind::kRead, INFINITE, nullptr);
        nResumesAfter = pSelf->m_nResumes;
    };
    // Another fiber of the same thread goes through many completions meanwhile.
    worker.body = [&] {
        char byte = 0;
        // Each round sends one byte, waits for it and reads it. Without the read the socket would
        // stay ready and later rounds would not depend on a new completion.
        for (int i = 0; i < 200; ++i) {
            busy.Client().Send("y");
            FiberWaitForIo(busy.Server(), core::SocketIoKind::kRead, 5000, nullptr);
            platform::recv(busy.Server(), &byte, 1, 0);
        }
    };
    ASSERT_TRUE(Run(waiter, 0));
    ASSERT_TRUE(WaitUntil([&] { return bWaiting.load(); }));
    ASSERT_TRUE(Run(worker, 0));
    ASSERT_TRUE(Finished(worker));
    EXPECT_FALSE(waiter.bDone);
    ASSERT_TRUE(quiet.Client().Send("z"));
    ASSERT_TRUE(Finished(waiter));
    // Exactly one resume is allowed. A fiber woken by the worker's completions that went back to
    // waiting would still return correctly in the end, and only this counter would show it.
    EXPECT_EQ(nResumesBefore + 1, nResumesAfter);
}

TEST_F(FiberSchedulerTest, ALateCompletionOfAnAbandonedWaitNeverEndsALaterOne) {
    LoopbackPair pair;
    int nFirst = -1, nSecond = -1;
    CFiberOverlapped io{};
    ULONGLONG nSecondElapsed = 0;
    Task task;
    task.body = [&] {
        core::PortThread* pThread = core::PortThread::Current();
        CFiberContext* pSelf = pThread->GetRunning();
        nFirst = FiberWaitForIo(pair.Server(), core::SocketIoKind::kRead, 50, &io);
        // Read before the second wait begins, so the wake posted with it carries the number of the
        // wait that timed out. The fiber posts it to itself, which puts it in the queue ahead of
        // the second wait without a race.
        const ULONGLONG nAbandoned = pSelf->m_nWaitGeneration;
        // The completion of the abandoned wait arrives now, after the time-out...
        pThread->GetScheduler()->PostWake(pSelf, nAbandoned);
        // ...while the same buffer's record waits again.
        const ULONGLONG nStart = GetTickCount64();
        nSecond = FiberWaitForIo(pair.Server(), core::SocketIoKind::kRead, 300, &io);
        nSecondElapsed = GetTickCount64() - nStart;
    };
    ASSERT_TRUE(Run(task));
    ASSERT_TRUE(Finished(task));
    EXPECT_EQ(WSAETIMEDOUT, nFirst);
    EXPECT_EQ(WSAETIMEDOUT, nSecond) << "the stale completion ended the later wait";
    // Had the stale wake been accepted, the second wait would have returned well before its 300
    // ms.
    EXPECT_GE(nSecondElapsed, 300u);
    EXPECT_EQ(0u, io.m_dwDone);
}

// What each of two fibers on one thread sees of its own per-thread values across waits.
struct Observed {
    DWORD dwThreadBefore = 0;
    // The flags start true and each round can only clear them, so one wrong value in any round
    // survives to the end.
    bool bSameThread = true;
    bool bOwnHeap = true;
    bool bOwnToken = true;
    bool bOwnContext = true;
    bool bOwnBudget = true;
    bool bOwnStopFlag = true;
    bool bOwnErrors = true;
};

// Runs on two fibers of one thread that take turns at each wait. Each sets its values, waits, and
// then checks that it finds its own and not those the other fiber set meanwhile.
void KeepOwnValues(Observed* pSeen, int nSelf) {
    const HANDLE hHeap = HeapCreate(0, 0, 0);
    // Only compared, never used as a real handle: 0x100 for fiber 0 and 0x101 for fiber 1.
    const HANDLE hFakeToken = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x100 + nSelf));
    templates::ExpansionBudget budget;
    const templates::BudgetBinding budgetBinding(&budget);
    std::atomic<bool> bStop{false};
    const core::StopFlagBinding stopBinding(&bStop);
    // The address of the fiber's own record serves as the mark, so the two fibers hold different
    // ones.
    const core::ConnectionContext::HeldMark mark(pSeen);
    pSeen->dwThreadBefore = GetCurrentThreadId();
    LoopbackPair idle;
    for (int i = 0; i < 6; ++i) {
        // If these belonged to the thread, fiber 0 would store 0x100, fiber 1 would store 0x101
        // during the wait, and fiber 0 would then read 0x101.
        g_hThreadHeap = hHeap;
        g_hThreadToken = hFakeToken;
        errno = 1000 + nSelf;
        SetLastError(2000 + nSelf);
        // Nothing is ever sent to this socket, so the wait runs into its 20 ms. Its result does
        // not matter, only the switch to another fiber.
        FiberWaitForIo(idle.Server(), core::SocketIoKind::kRead, 20, nullptr);
        // FiberWaitForIo itself sets the last error; errno is only ours.
        pSeen->bSameThread = pSeen->bSameThread && GetCurrentThreadId() == pSeen->dwThreadBefore;
        pSeen->bOwnHeap = pSeen->bOwnHeap && g_hThreadHeap == hHeap;
        pSeen->bOwnToken = pSeen->bOwnToken && g_hThreadToken == hFakeToken;
        pSeen->bOwnContext = pSeen->bOwnContext && core::ConnectionContext::Current().IsHeld(pSeen);
        pSeen->bOwnBudget = pSeen->bOwnBudget && templates::CurrentBudget() == &budget;
        pSeen->bOwnStopFlag = pSeen->bOwnStopFlag && !core::IsStopRequested();
        pSeen->bOwnErrors = pSeen->bOwnErrors && errno == 1000 + nSelf;
        // Cleared in each round, so a value leaking between the fibers would also show as zero,
        // and the heap handle is gone from the variable before the heap is destroyed.
        g_hThreadHeap = 0;
        g_hThreadToken = 0;
    }
    HeapDestroy(hHeap);
}

TEST_F(FiberSchedulerTest, FibersKeepTheirThreadAndTheirOwnThreadValues) {
    Observed seen[2];
    Task tasks[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop moves on while the fiber is already
        // running.
        tasks[i].body = [&, i] { KeepOwnValues(&seen[i], i); };
        ASSERT_TRUE(Run(tasks[i], 1));
    }
    for (Task& task : tasks) {
        ASSERT_TRUE(Finished(task));
    }
    for (const Observed& observed : seen) {
        EXPECT_TRUE(observed.bSameThread);
        EXPECT_TRUE(observed.bOwnHeap);
        EXPECT_TRUE(observed.bOwnToken);
        EXPECT_TRUE(observed.bOwnContext);
        EXPECT_TRUE(observed.bOwnBudget);
        EXPECT_TRUE(observed.bOwnStopFlag);
        EXPECT_TRUE(observed.bOwnErrors);
    }
    // Without a common thread the checks above would prove nothing about switches between fibers.
    EXPECT_EQ(seen[0].dwThreadBefore, seen[1].dwThreadBefore);
}

TEST_F(FiberSchedulerTest, AConnectionStopFlagEndsTheFibersWait) {
    LoopbackPair pair;
    std::atomic<bool> bStop{false};
    int nResult = -1;
    std::atomic<bool> bWaiting{false};
    Task task;
    task.body = [&] {
        // Bound inside the body, since the binding has to belong to the waiting fiber and not to
        // the test thread.
        const core::StopFlagBinding binding(&bStop);
        bWaiting = true;
        nResult = FiberWaitForIo(pair.Server(), core::SocketIoKind::kRead, INFINITE, nullptr);
    };
    ASSERT_TRUE(Run(task));
    ASSERT_TRUE(WaitUntil([&] { return bWaiting.load(); }));
    core::RaiseAbort(&bStop);
    ASSERT_TRUE(Finished(task));
    // The wait has no deadline, so only the raised flag can end it, and the code differs from that
    // of a time-out.
    EXPECT_EQ(WSAECONNABORTED, nResult);
    core::ClearServerStop();
}

TEST_F(FiberSchedulerTest, OffTheFibersTheWaitIsTheThreadWait) {
    LoopbackPair pair;
    const ULONGLONG nStart = GetTickCount64();
    EXPECT_EQ(WSAETIMEDOUT, FiberWaitForIo(pair.Server(), core::SocketIoKind::kRead, 100, nullptr));
    EXPECT_GE(GetTickCount64() - nStart, 100u);
    ASSERT_TRUE(pair.Client().Send("x"));
    // The byte was sent before this wait begins, so a socket that is already readable must end it
    // with 0 too.
    EXPECT_EQ(0, FiberWaitForIo(pair.Server(), core::SocketIoKind::kRead, 1000, nullptr));
}

TEST_F(FiberSchedulerTest, TheStopEndsTheWaitsOfEveryFiber) {
    // Four fibers on three threads mean that at least two share one, so the stop has to end more
    // than one wait there.
    LoopbackPair pairs[4];
    std::atomic<int> nAborted{0};
    std::atomic<int> nWaiting{0};
    Task tasks[4];
    for (int i = 0; i < 4; ++i) {
        tasks[i].body = [&, i] {
            // Counted just before the wait, so the stop may come before a fiber has parked. The
            // wait must report the abort in that case as well.
            ++nWaiting;
            if (FiberWaitForIo(pairs[i].Server(), core::SocketIoKind::kRead, INFINITE, nullptr) ==
                WSAECONNABORTED) {
                ++nAborted;
            }
        };
        ASSERT_TRUE(Run(tasks[i]));
    }
    ASSERT_TRUE(WaitUntil([&] { return nWaiting.load() == 4; }));
    const auto start = std::chrono::steady_clock::now();
    StopFiberScheduler();
    // Far below the 45 second dequeue wait, so the threads have to be woken for the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Read with no further polling: the stop may return only after all four fibers have come out
    // of their waits.
    EXPECT_EQ(4, nAborted.load());
    EXPECT_FALSE(IsFiberSchedulerRunning());
}

}  // namespace
