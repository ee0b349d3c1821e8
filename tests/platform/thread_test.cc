// Threads: exit codes, signalled handles, suspension, priority and identity.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::WaitUntil;

// Hands the parameter back as the exit code, so a test can choose the code for each thread. The
// cast goes through an integer as wide as a pointer before it is cut down to a DWORD.
DWORD ReturnParameter(LPVOID p) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
}

TEST(ThreadTest, HandleIsSignalledOnExitWithTheExitCode) {
    for (DWORD dwCode : {0u, 67u, 1640u, 2457u}) {
        DWORD dwId = 0;
        HANDLE hThread = CreateThread(nullptr, 0, ReturnParameter,
                                      reinterpret_cast<LPVOID>(uintptr_t{dwCode}), 0, &dwId);
        ASSERT_NE(hThread, nullptr);
        EXPECT_NE(dwId, 0u);
        // The id has to be that of the new thread, not of the one that created it.
        EXPECT_NE(dwId, GetCurrentThreadId());
        ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
        DWORD dwExit = 0;
        ASSERT_TRUE(GetExitCodeThread(hThread, &dwExit));
        EXPECT_EQ(dwExit, dwCode);
        EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_OBJECT_0);  // stays signalled
        CloseHandle(hThread);
    }
}

// Shared between a test and its thread, hence the atomic flag. It lives on the test's stack, so
// the test must wait for the thread before it returns.
struct Gate {
    HANDLE hGo;
    std::atomic<bool> bRan{false};
};

DWORD WaitAtGate(LPVOID p) {
    auto* pGate = static_cast<Gate*>(p);
    // Set before the wait, so the flag shows that the thread has begun even while the gate is
    // still shut.
    pGate->bRan = true;
    WaitForSingleObject(pGate->hGo, INFINITE);
    return 5;
}

TEST(ThreadTest, StillActiveUntilItEndsAndATimedJoinTimesOut) {
    Gate gate{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE hThread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, nullptr);
    DWORD dwExit = 0;
    // The call succeeds for a running thread too and then gives STILL_ACTIVE, so success alone
    // does not mean that the thread has ended.
    ASSERT_TRUE(GetExitCodeThread(hThread, &dwExit));
    EXPECT_EQ(dwExit, STILL_ACTIVE);
    // The gate is shut, so the thread can't end in this time. The failed wait leaves the handle
    // usable for the one below.
    EXPECT_EQ(WaitForSingleObject(hThread, 30), WAIT_TIMEOUT);
    SetEvent(gate.hGo);
    EXPECT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(hThread, &dwExit);
    EXPECT_EQ(dwExit, 5u);
    CloseHandle(hThread);
    CloseHandle(gate.hGo);
}

TEST(ThreadTest, SuspendedThreadRunsOnlyAfterResume) {
    // The gate is open from the start, so only the suspension can keep the thread from finishing.
    Gate gate{CreateEventA(nullptr, TRUE, TRUE, nullptr)};
    HANDLE hThread = CreateThread(nullptr, 0, WaitAtGate, &gate, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(hThread, nullptr);
    EXPECT_EQ(WaitForSingleObject(hThread, 50), WAIT_TIMEOUT);
    EXPECT_FALSE(gate.bRan);
    // Returns the suspend count from before the call: 1 for a thread created suspended, and 0
    // below once it has ended.
    EXPECT_EQ(ResumeThread(hThread), 1u);
    EXPECT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(gate.bRan);
    EXPECT_EQ(ResumeThread(hThread), 0u);
    CloseHandle(hThread);
    CloseHandle(gate.hGo);
}

TEST(ThreadTest, ClosingTheHandleAtOnceLetsTheThreadFinish) {
    std::atomic<bool> bDone{false};
    HANDLE hThread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            // Gives the creator time to close the handle while the thread is still running.
            Sleep(20);
            static_cast<std::atomic<bool>*>(p)->store(true);
            return 0;
        },
        &bDone, 0, nullptr);
    CloseHandle(hThread);
    // Also keeps bDone alive: the thread writes to this stack variable, so the test must not
    // return before that has happened.
    EXPECT_TRUE(WaitUntil([&] { return bDone.load(); }));
}

// Sets the flag only in its destructor, so the flag tells whether the stack of the thread was
// unwound.
struct Unwound {
    explicit Unwound(bool* p) : pFlag(p) {}
    ~Unwound() { *pFlag = true; }
    bool* pFlag;
};

TEST(ThreadTest, ExitThreadEndsWithItsCodeAndRunsDestructors) {
    bool bUnwound = false;
    HANDLE hThread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            Unwound guard(static_cast<bool*>(p));
            // Does not return, so the guard is destroyed only if ending the thread unwinds the
            // stack. That is also why the lambda needs no return statement.
            ExitThread(1639);
        },
        &bUnwound, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    DWORD dwExit = 0;
    GetExitCodeThread(hThread, &dwExit);
    EXPECT_EQ(dwExit, 1639u);
    // A plain bool is enough, because it is read only after the wait has seen the thread end.
    EXPECT_TRUE(bUnwound);
    CloseHandle(hThread);
}

TEST(ThreadTest, MutexesOfAnEndedThreadAreFreeWhenItsHandleIsSignalled) {
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE hThread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            // Never released, so the mutex passes on only through the end of the thread.
            WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
            return 0;
        },
        hMutex, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    // Polls without waiting: the mutex must be given up before the thread's handle is signalled,
    // otherwise this would sometimes time out.
    EXPECT_EQ(WaitForSingleObject(hMutex, 0), WAIT_ABANDONED);
    ReleaseMutex(hMutex);
    CloseHandle(hThread);
    CloseHandle(hMutex);
}

TEST(ThreadTest, LowestPriorityRunsUnderSchedIdle) {
    HANDLE hGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD dwId = 0;
    HANDLE hThread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
            // With 0 the call asks about the calling thread, so the exit code carries the policy
            // that the thread itself sees.
            return static_cast<DWORD>(sched_getscheduler(0));
        },
        hGo, CREATE_SUSPENDED, &dwId);
    // The thread is still suspended, so its priority is read and changed before any of its own
    // code has run.
    EXPECT_EQ(GetThreadPriority(hThread), THREAD_PRIORITY_NORMAL);
    ASSERT_TRUE(SetThreadPriority(hThread, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(hThread), THREAD_PRIORITY_LOWEST);
    // Works because the id given out by CreateThread is the kernel's own thread id, which the
    // scheduler calls accept.
    EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(dwId)), SCHED_IDLE);
    ResumeThread(hThread);
    // The thread needs both steps: the resume to start at all, and the event to get past its wait.
    SetEvent(hGo);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    DWORD dwPolicy = 0;
    GetExitCodeThread(hThread, &dwPolicy);
    EXPECT_EQ(dwPolicy, static_cast<DWORD>(SCHED_IDLE));
    // After the end the priority is only remembered.
    EXPECT_TRUE(SetThreadPriority(hThread, THREAD_PRIORITY_NORMAL));
    CloseHandle(hThread);
    CloseHandle(hGo);
    // hGo has just been closed, so this checks the answer for a handle that is no longer valid.
    EXPECT_EQ(GetThreadPriority(hGo), THREAD_PRIORITY_ERROR_RETURN);
}

TEST(ThreadTest, CurrentThreadPseudoHandleAndIds) {
    std::set<DWORD> ids;
    // Guards ids, which all four threads insert into.
    std::mutex lock;
    std::thread threads[4];
    for (auto& t : threads) {
        t = std::thread([&] {
            const DWORD dwId = GetCurrentThreadId();
            EXPECT_EQ(GetCurrentThreadId(), dwId);  // stable
            EXPECT_EQ(GetThreadId(GetCurrentThread()), dwId);
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(dwId);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    ids.insert(GetCurrentThreadId());
    // Four threads and this one. A shared id would fall together in the set and make it smaller.
    EXPECT_EQ(ids.size(), 5u);  // distinct among threads alive together
}

TEST(ThreadTest, ADuplicatedCurrentThreadHandleOfAPlainThreadIsSignalledAtItsEnd) {
    HANDLE hThread = nullptr;
    HANDLE hGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread t([&] {
        // The pseudo handle would mean a different thread when used elsewhere, so it is duplicated
        // into a real one that the test's thread can wait on. This has to work for a std::thread
        // as well, which CreateThread did not make.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &hThread, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        WaitForSingleObject(hGo, INFINITE);
    });
    // The handle is stored before the wait on hGo, so one waiter there means that hThread can be
    // read.
    ASSERT_TRUE(WaitUntil([&] { return platform::WaiterCount(hGo) == 1; }));
    ASSERT_NE(hThread, nullptr);
    EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_TIMEOUT);
    SetEvent(hGo);
    t.join();
    EXPECT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    CloseHandle(hThread);
    CloseHandle(hGo);
}

TEST(ThreadTest, BadArgumentsAndHandles) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD dwExit = 0;
    // An event is a valid handle but not a thread, so each of these calls has to check the kind.
    // ResumeThread reports failure as 0xFFFFFFFF because 0 is a valid count.
    EXPECT_FALSE(GetExitCodeThread(hEvent, &dwExit));
    EXPECT_EQ(ResumeThread(hEvent), 0xFFFFFFFFu);
    EXPECT_FALSE(SetThreadPriority(hEvent, THREAD_PRIORITY_LOWEST));
    CloseHandle(hEvent);
}

TEST(ThreadTest, CustomStackSizeIsHonouredEnoughToRun) {
    HANDLE hThread = CreateThread(
        nullptr, 8 * 1024,  // below the floor: raised to a usable size
        [](LPVOID) -> DWORD {
            // Twice the size asked for, so it fits only if the stack was really made larger. Both
            // ends are written to touch the whole span, volatile keeps the writes from being
            // dropped, and their sum 1 + 2 = 3 becomes the exit code.
            volatile char buffer[16 * 1024];
            buffer[0] = 1;
            buffer[sizeof buffer - 1] = 2;
            return static_cast<DWORD>(buffer[0] + buffer[sizeof buffer - 1]);
        },
        nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    DWORD dwExit = 0;
    GetExitCodeThread(hThread, &dwExit);
    EXPECT_EQ(dwExit, 3u);
    CloseHandle(hThread);
}

}  // namespace
