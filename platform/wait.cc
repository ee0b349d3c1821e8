// The wait engine behind WaitForSingleObject and WaitForMultipleObjects.
#include "platform/wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/heap.h"
#include "platform/thread.h"

namespace platform {

using Clock = std::chrono::steady_clock;

// Tests, blocks and wakes waits on kernel objects. The Win32-style calls at the end funnel into
// WaitForMultipleObjectsEx, which turns handles into references for WaitForObjects; that tries to
// take the objects at once and otherwise sleeps in BlockLocked. When an object changes,
// WakeWaitersLocked runs the same test on behalf of the sleeping thread, so the waker takes the
// objects and the sleeper merely picks up the result. Waiter lists, results and the list of
// alertable waits share one state lock, which functions named ...Locked expect to be held.
struct WaitEngine {
    // With the state lock: takes the objects when the waiter's condition holds now.
    static bool TrySatisfyLocked(Waiter& w) {
        const size_t n = w.m_Objects.size();
        if (w.m_bWaitAll) {
            // Every object is tested before the first is taken, so a wait for all that cannot
            // finish yet leaves none of them acquired.
            for (const KernelObject* pObject : w.m_Objects) {
                if (!pObject->IsSignalledLocked(w.m_dwThreadId)) {
                    return false;
                }
            }
            std::optional<size_t> abandoned;
            for (size_t i = 0; i < n; ++i) {
                // AcquireLocked stands left of && so that it runs for each object even after an
                // abandoned one was found. The lowest abandoned index is reported: if objects 1
                // and 2 of three were abandoned, the result is WAIT_ABANDONED_0 + 1.
                if (w.m_Objects[i]->AcquireLocked(w.m_dwThreadId) && !abandoned) {
                    abandoned = i;
                }
            }
            w.m_dwResult =
                abandoned ? WAIT_ABANDONED_0 + static_cast<DWORD>(*abandoned) : WAIT_OBJECT_0;
            return true;
        }
        for (size_t i = 0; i < n; ++i) {
            if (w.m_Objects[i]->IsSignalledLocked(w.m_dwThreadId)) {
                const bool bAbandoned = w.m_Objects[i]->AcquireLocked(w.m_dwThreadId);
                w.m_dwResult =
                    (bAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
                return true;
            }
        }
        return false;
    }

    static size_t CountLocked(const KernelObject& object) { return object.m_Waiters.size(); }

    static void EnlistLocked(Waiter& w) {
        for (KernelObject* pObject : w.m_Objects) {
            auto& list = pObject->m_Waiters;
            // A wait for any may name one object twice; listing the waiter once keeps WaiterCount
            // counting waits, not handles.
            if (std::find(list.begin(), list.end(), &w) == list.end()) {
                list.push_back(&w);
            }
        }
    }

    static void DelistLocked(Waiter& w) {
        for (KernelObject* pObject : w.m_Objects) {
            auto& list = pObject->m_Waiters;
            list.erase(std::remove(list.begin(), list.end(), &w), list.end());
        }
    }
};

namespace {

std::atomic<bool (*)()> g_pfnStopHook{nullptr};

// Alertable waits currently asleep; guarded by the state lock. Never destroyed (see handles.cc).
std::vector<Waiter*>& AlertableWaiters() {
    static auto* const s_pList = new std::vector<Waiter*>;
    return *s_pList;
}

std::optional<Clock::time_point> DeadlineAfter(DWORD dwMilliseconds) {
    // INFINITE has to be caught here, or it would be added to the clock as an ordinary number of
    // milliseconds.
    if (dwMilliseconds == INFINITE) {
        return std::nullopt;
    }
    return Clock::now() + std::chrono::milliseconds(dwMilliseconds);
}

// Sleeps on w until it is done, the deadline passes or (alertable) the stop hook fires.
// Returns the wait's result. Called with the state lock held in `lock`.
DWORD BlockLocked(std::unique_lock<std::mutex>& lock, Waiter& w,
                  const std::optional<Clock::time_point>& deadline, bool bAlertable) {
    ProcessHeapScope heap;  // the objects' waiter lists outlive every thread heap
    WaitEngine::EnlistLocked(w);
    if (bAlertable) {
        AlertableWaiters().push_back(&w);
    }
    DWORD dwResult = WAIT_TIMEOUT;
    for (;;) {
        // Tested before the stop hook because a finished wait already holds its objects; reporting
        // a stop instead would leave them taken without the caller knowing. The loop also absorbs
        // spurious wake-ups.
        if (w.m_bDone) {
            dwResult = w.m_dwResult;
            break;
        }
        if (bAlertable && IsStopRequested()) {
            dwResult = WAIT_IO_COMPLETION;
            break;
        }
        if (!deadline) {
            w.m_Wake.wait(lock);
        } else if (w.m_Wake.wait_until(lock, *deadline) == std::cv_status::timeout && !w.m_bDone) {
            dwResult = WAIT_TIMEOUT;
            break;
        }
    }
    // The waiter lives on the caller's stack, so no list may still point to it on return. After a
    // satisfied wait the waker has delisted it already and this finds nothing.
    WaitEngine::DelistLocked(w);
    if (bAlertable) {
        auto& list = AlertableWaiters();
        list.erase(std::remove(list.begin(), list.end(), &w), list.end());
    }
    return dwResult;
}

// Any-of wait over a set that includes objects with their own wait: polls in short slices.
DWORD PollAny(const std::vector<KernelObjectPtr>& objects, DWORD dwMilliseconds, bool bAlertable) {
    const auto deadline = DeadlineAfter(dwMilliseconds);
    const DWORD dwThreadId = GetCurrentThreadId();
    auto slice = std::chrono::milliseconds(1);
    for (;;) {
        for (size_t i = 0; i < objects.size(); ++i) {
            const KernelObjectPtr& pObject = objects[i];
            const DWORD index = static_cast<DWORD>(i);
            if (pObject->HasOwnWait()) {
                // A zero time-out makes this a probe, and it runs without the state lock, which is
                // taken per object further down.
                const DWORD dwResult = pObject->WaitOwn(0, false);
                if (dwResult == WAIT_OBJECT_0 || dwResult == WAIT_ABANDONED_0) {
                    return dwResult + index;
                }
                if (dwResult == WAIT_FAILED) {
                    return WAIT_FAILED;
                }
                continue;
            }
            auto lock = ObjectStateLock();
            if (pObject->IsSignalledLocked(dwThreadId)) {
                const bool bAbandoned = pObject->AcquireLocked(dwThreadId);
                return (bAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + index;
            }
        }
        if (bAlertable) {
            auto lock = ObjectStateLock();
            if (IsStopRequested()) {
                return WAIT_IO_COMPLETION;
            }
        }
        Clock::duration pause = slice;
        if (deadline) {
            const auto now = Clock::now();
            if (now >= *deadline) {
                return WAIT_TIMEOUT;
            }
            // The last pause is cut to the time left. With a 5 ms limit the pauses are about 1, 2
            // and 2 ms, followed by one last look at the objects before WAIT_TIMEOUT.
            pause = std::min<Clock::duration>(pause, *deadline - now);
        }
        std::this_thread::sleep_for(pause);
        slice = std::min(slice * 2, std::chrono::milliseconds(10));
    }
}

DWORD WaitForObjects(const std::vector<KernelObjectPtr>& objects, bool bWaitAll,
                     DWORD dwMilliseconds, bool bAlertable) {
    const bool bAnyOwnWait = std::any_of(objects.begin(), objects.end(),
                                         [](const KernelObjectPtr& p) { return p->HasOwnWait(); });
    if (bAnyOwnWait) {
        if (objects.size() == 1) {
            return objects[0]->WaitOwn(dwMilliseconds, bAlertable);
        }
        if (bWaitAll) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return WAIT_FAILED;
        }
        return PollAny(objects, dwMilliseconds, bAlertable);
    }

    Waiter w;
    w.m_dwThreadId = GetCurrentThreadId();
    w.m_bWaitAll = bWaitAll;
    for (const KernelObjectPtr& pObject : objects) {
        w.m_Objects.push_back(pObject.get());
    }
    const auto deadline = DeadlineAfter(dwMilliseconds);
    auto lock = ObjectStateLock();
    // A requested stop wins even over objects that are signalled already, and none of them is
    // taken.
    if (bAlertable && IsStopRequested()) {
        return WAIT_IO_COMPLETION;
    }
    if (WaitEngine::TrySatisfyLocked(w)) {
        return w.m_dwResult;
    }
    if (dwMilliseconds == 0) {
        return WAIT_TIMEOUT;
    }
    return BlockLocked(lock, w, deadline, bAlertable);
}

}  // namespace

// Serves waiters in the order they enlisted. After a success i stays put, because delisting moves
// the next waiter into that slot. A waiter satisfied earlier may have used up the signal, so each
// one is tested afresh.
void KernelObject::WakeWaitersLocked() {
    size_t i = 0;
    while (i < m_Waiters.size()) {
        Waiter* pWaiter = m_Waiters[i];
        if (WaitEngine::TrySatisfyLocked(*pWaiter)) {
            WaitEngine::DelistLocked(*pWaiter);  // removes it from m_Waiters[i] too
            pWaiter->m_bDone = true;
            // Notifying under the lock keeps the waiter alive: its thread needs the lock to leave
            // BlockLocked.
            pWaiter->m_Wake.notify_one();
        } else {
            ++i;
        }
    }
}

size_t WaiterCount(HANDLE hObject) {
    const KernelObjectPtr pObject = LookupObject(hObject);
    if (!pObject) {
        return 0;
    }
    auto lock = ObjectStateLock();
    return WaitEngine::CountLocked(*pObject);
}

bool IsStopRequested() {
    bool (*const pfnHook)() = g_pfnStopHook.load(std::memory_order_acquire);
    return pfnHook != nullptr && pfnHook();
}

void SetStopFlagHook(bool (*pfnStopRequested)()) {
    g_pfnStopHook.store(pfnStopRequested, std::memory_order_release);
}

// Set the stop flag before calling this. Since waits check the hook and fall asleep under the same
// lock, each one either sees the flag or is already listed here.
void WakeAlertableWaits() {
    auto lock = ObjectStateLock();
    for (Waiter* pWaiter : AlertableWaiters()) {
        pWaiter->m_Wake.notify_one();
    }
}

// The waiter has no objects, so m_bDone stays false and just the deadline or the stop hook can end
// the sleep.
DWORD WaitForStopOrTimeout(DWORD dwMilliseconds) {
    Waiter w;
    w.m_dwThreadId = GetCurrentThreadId();
    const auto deadline = DeadlineAfter(dwMilliseconds);
    auto lock = ObjectStateLock();
    if (IsStopRequested()) {
        return WAIT_IO_COMPLETION;
    }
    if (dwMilliseconds == 0) {
        return WAIT_TIMEOUT;
    }
    return BlockLocked(lock, w, deadline, true);
}

}  // namespace platform

DWORD WaitForSingleObjectEx(HANDLE hObject, DWORD dwMilliseconds, BOOL bAlertable) {
    return WaitForMultipleObjectsEx(1, &hObject, FALSE, dwMilliseconds, bAlertable);
}

DWORD WaitForSingleObject(HANDLE hObject, DWORD dwMilliseconds) {
    return WaitForMultipleObjectsEx(1, &hObject, FALSE, dwMilliseconds, FALSE);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                               DWORD dwMilliseconds, BOOL bAlertable) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Declared before any lock is taken, so the references are dropped after it is released
    // and an object whose last handle was closed meanwhile is destroyed outside the lock.
    std::vector<platform::KernelObjectPtr> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        platform::KernelObjectPtr pObject = platform::LookupObject(lpHandles[i]);
        // One bad handle fails the whole call before any object is taken.
        if (!pObject || !pObject->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Compares objects rather than handle values, so two handles to one object count as a
        // duplicate. A wait for any accepts duplicates and reports the lower index.
        if (bWaitAll && std::find(objects.begin(), objects.end(), pObject) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);  // the same object twice in a wait for all
            return WAIT_FAILED;
        }
        objects.push_back(std::move(pObject));
    }
    return platform::WaitForObjects(objects, bWaitAll != FALSE, dwMilliseconds,
                                    bAlertable != FALSE);
}
