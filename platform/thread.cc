// Threads on pthreads.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/errno_codes.h"
#include "platform/heap.h"
#include "platform/sync.h"
#include "platform/wait.h"

namespace platform {
namespace {

constexpr SIZE_T kMinimumStackSize = 64 * 1024;

class ThreadObject : public KernelObject {
  public:
    explicit ThreadObject(bool bSuspended) : m_bSuspended(bSuspended) {}

    bool IsSignalledLocked(DWORD) const override { return m_bExited; }

    // The exit code and the flag change under one hold of the lock, so whoever sees the thread
    // signalled also reads its final code.
    void MarkExited(DWORD dwExitCode) {
        auto lock = ObjectStateLock();
        m_dwExitCode = dwExitCode;
        m_bExited = true;
        WakeWaitersLocked();
    }

    // All of these are guarded by ObjectStateLock.
    DWORD m_dwThreadId = 0;
    bool m_bSuspended;
    bool m_bExited = false;
    DWORD m_dwExitCode = STILL_ACTIVE;
    int m_nPriority = THREAD_PRIORITY_NORMAL;
    std::condition_variable m_Changed;  // thread id known, or resumed
};

// Per thread: its id, and its object until the end is marked.
struct ThreadIdentity {
    ThreadIdentity() : dwThreadId(static_cast<DWORD>(gettid())) {}
    // Runs on the ending thread. Mutexes are abandoned even for a thread without a ThreadObject,
    // and before MarkExited, so a waiter on the thread finds them already given up.
    ~ThreadIdentity() {
        AbandonMutexesOwnedBy(dwThreadId);
        if (pSelf) {
            pSelf->MarkExited(dwExitCode);
            pSelf.reset();
        }
    }
    const DWORD dwThreadId;
    std::shared_ptr<ThreadObject> pSelf;
    DWORD dwExitCode = 0;  // the routine's result, or ExitThread's argument
};

ThreadIdentity& Identity() {
    thread_local ThreadIdentity t_identity;
    return t_identity;
}

struct StartBlock {
    std::shared_ptr<ThreadObject> pThread;
    LPTHREAD_START_ROUTINE pfnStart;
    LPVOID pParameter;
};

// Takes over the StartBlock, publishes the thread id that CreateThread is waiting for, then holds
// the thread back while it is suspended.
void* ThreadTrampoline(void* pArgument) {
    std::unique_ptr<StartBlock> pStart(static_cast<StartBlock*>(pArgument));
    ThreadIdentity& identity = Identity();  // first thread_local of the thread: ends last
    identity.pSelf = pStart->pThread;
    {
        auto lock = ObjectStateLock();
        identity.pSelf->m_dwThreadId = identity.dwThreadId;
        // m_Changed serves both the creator waiting for the id and this thread waiting to be
        // resumed, so both sides notify all and wait on a predicate.
        identity.pSelf->m_Changed.notify_all();
        identity.pSelf->m_Changed.wait(lock, [&] { return !identity.pSelf->m_bSuspended; });
    }
    const LPTHREAD_START_ROUTINE pfnStart = pStart->pfnStart;
    const LPVOID pParameter = pStart->pParameter;
    // The block is freed before the routine runs, so nothing of it remains to be cleaned up if the
    // routine leaves through ExitThread.
    pStart.reset();
    identity.dwExitCode = pfnStart(pParameter);
    return nullptr;  // the end is marked by the identity's destructor
}

// With the state lock: applies a priority to a live thread.
BOOL ApplyPriorityLocked(ThreadObject& thread, int nPriority) {
    // An ended thread's id may be reused by the system, so only the number is recorded. A live
    // thread cannot pass MarkExited while this lock is held, so its id stays its own during the
    // calls below.
    if (!thread.m_bExited) {
        sched_param param{};
        const int nPolicy = nPriority <= THREAD_PRIORITY_LOWEST ? SCHED_IDLE : SCHED_OTHER;
        const int nCurrent = sched_getscheduler(static_cast<pid_t>(thread.m_dwThreadId));
        // If the current policy cannot be read, the -1 matches neither policy, so the change is
        // still tried and its error reported.
        if (nCurrent != nPolicy &&
            sched_setscheduler(static_cast<pid_t>(thread.m_dwThreadId), nPolicy, &param) != 0) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
    }
    thread.m_nPriority = nPriority;
    return TRUE;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE hThread) {
    return LookupObjectAs<ThreadObject>(hThread);
}

}  // namespace

// A thread not started by CreateThread gets its object here on first use; from then on its
// ThreadIdentity marks the end like any other. The id is set without the lock because nobody else
// can see the object yet.
KernelObjectPtr CurrentThreadObject() {
    ThreadIdentity& identity = Identity();
    if (!identity.pSelf) {
        ProcessHeapScope heap;
        auto pThread = std::make_shared<ThreadObject>(false);
        pThread->m_dwThreadId = identity.dwThreadId;
        identity.pSelf = std::move(pThread);
    }
    return identity.pSelf;
}

}  // namespace platform

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::ProcessHeapScope heap;  // the thread object outlives its creator's thread heap
    auto pThread =
        std::make_shared<platform::ThreadObject>((dwCreationFlags & CREATE_SUSPENDED) != 0);
    auto pStart = std::make_unique<platform::StartBlock>(
        platform::StartBlock{pThread, lpStartAddress, lpParameter});

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nothing joins the pthread; its end is seen through the ThreadObject instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize != 0) {
        const SIZE_T nPage = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
        // Zero keeps the default size. With 4096-byte pages, a request of 70000 is rounded up to
        // 18 pages, 73728 bytes, and a request of 1000 is raised to 65536.
        SIZE_T nStack = std::max(dwStackSize, platform::kMinimumStackSize);
        nStack = (nStack + nPage - 1) / nPage * nPage;
        pthread_attr_setstacksize(&attr, nStack);
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, platform::ThreadTrampoline, pStart.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // pthread_create returns its error code rather than setting errno, so rc is what gets
        // translated. The unique_ptr still owns the block here and frees it.
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : platform::Win32ErrorFromErrno(rc));
        return nullptr;
    }
    (void)pStart.release();  // the new thread owns it now

    DWORD dwThreadId;
    {
        auto lock = platform::ObjectStateLock();
        // The handle is given out only once the id is known, so later calls never pass 0 to the
        // scheduler, which would mean the calling thread. This also works for a suspended thread,
        // since the id is published before it waits.
        pThread->m_Changed.wait(lock, [&] { return pThread->m_dwThreadId != 0; });
        dwThreadId = pThread->m_dwThreadId;
    }
    if (lpThreadId != nullptr) {
        *lpThreadId = dwThreadId;
    }
    return platform::RegisterObject(std::move(pThread));
}

// Suspension is a flag, not a count: the first resume of a thread created suspended returns 1, and
// further ones return 0.
DWORD ResumeThread(HANDLE hThread) {
    const auto pThread = platform::LookupThread(hThread);
    if (!pThread) {
        return 0xFFFFFFFFu;
    }
    auto lock = platform::ObjectStateLock();
    const DWORD dwPrevious = pThread->m_bSuspended ? 1 : 0;
    pThread->m_bSuspended = false;
    pThread->m_Changed.notify_all();
    return dwPrevious;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    const auto pThread = platform::LookupThread(hThread);
    if (!pThread || lpExitCode == nullptr) {
        return FALSE;
    }
    auto lock = platform::ObjectStateLock();
    *lpExitCode = pThread->m_dwExitCode;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return platform::Identity().dwThreadId;
}

DWORD GetThreadId(HANDLE hThread) {
    const auto pThread = platform::LookupThread(hThread);
    if (!pThread) {
        return 0;
    }
    auto lock = platform::ObjectStateLock();
    return pThread->m_dwThreadId;
}

HANDLE GetCurrentThread() {
    // A fixed value, the same in each thread; nothing is registered for it.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    const auto pThread = platform::LookupThread(hThread);
    if (!pThread) {
        return FALSE;
    }
    auto lock = platform::ObjectStateLock();
    return platform::ApplyPriorityLocked(*pThread, nPriority);
}

int GetThreadPriority(HANDLE hThread) {
    const auto pThread = platform::LookupThread(hThread);
    if (!pThread) {
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    auto lock = platform::ObjectStateLock();
    return pThread->m_nPriority;
}

void ExitThread(DWORD dwExitCode) {
    // The code must be stored first: pthread_exit runs the thread_local destructors, and
    // ThreadIdentity's passes this value to MarkExited.
    platform::Identity().dwExitCode = dwExitCode;
    pthread_exit(nullptr);
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        // pause returns after a handled signal, so it is called again.
        for (;;) {
            pause();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
    if (!bAlertable) {
        Sleep(dwMilliseconds);
        return 0;
    }
    return platform::WaitForStopOrTimeout(dwMilliseconds) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION
                                                                                : 0;
}

namespace platform {

unsigned UsableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on: a process limited to 2 of 16 gets 2. If the
    // mask cannot be read, the hardware count is used, raised to 1 because it may be reported as
    // 0.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int nCount = CPU_COUNT(&set);
        if (nCount > 0) {
            return static_cast<unsigned>(nCount);
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace platform
