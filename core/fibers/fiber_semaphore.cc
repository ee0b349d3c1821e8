// The fiber-aware semaphore of the completion-port model's connection limit.
#include "core/fibers/fiber_semaphore.h"

#include <chrono>

#include "core/fibers/fiber_context.h"
#include "core/fibers/fiber_scheduler.h"
#include "core/fibers/port_thread.h"
#include "platform/socket.h"

namespace core {

// Hands out a bounded number of units to fibers and plain threads alike, in the order they queued.
// Acquire picks the way to wait: a running fiber parks on its port thread, while other callers
// block on a condition variable. Both queue a Waiter that lives on their own stack; Release or
// Close unlinks it, records the outcome and wakes its owner under m_Lock. Link, Unlink, Finish and
// SettleWithoutWaiting expect that lock to be held already.
FiberSemaphore::FiberSemaphore(LONG nInitial, LONG nMaximum)
    : m_nCount(nInitial), m_nMaximum(nMaximum) {}

FiberSemaphore::~FiberSemaphore() {
    Close();
}

void FiberSemaphore::Link(Waiter* pWaiter) {
    pWaiter->m_pPrev = m_pTail;
    pWaiter->m_pNext = nullptr;
    if (m_pTail != nullptr) {
        m_pTail->m_pNext = pWaiter;
    } else {
        m_pHead = pWaiter;
    }
    m_pTail = pWaiter;
    ++m_nWaiters;
}

// Works at any position in the list, since a waiter that times out may leave from the middle.
void FiberSemaphore::Unlink(Waiter* pWaiter) {
    if (pWaiter->m_pPrev != nullptr) {
        pWaiter->m_pPrev->m_pNext = pWaiter->m_pNext;
    } else {
        m_pHead = pWaiter->m_pNext;
    }
    if (pWaiter->m_pNext != nullptr) {
        pWaiter->m_pNext->m_pPrev = pWaiter->m_pPrev;
    } else {
        m_pTail = pWaiter->m_pPrev;
    }
    pWaiter->m_pNext = pWaiter->m_pPrev = nullptr;
    --m_nWaiters;
}

// The caller has already unlinked the waiter. Holding m_Lock keeps the waiter's stack frame valid
// here, because its owner must take the lock again before it can return.
void FiberSemaphore::Finish(Waiter* pWaiter, Waiter::Outcome outcome) {
    pWaiter->m_outcome = outcome;
    if (pWaiter->m_pFiber == nullptr) {
        pWaiter->m_Condition.notify_one();
        return;
    }
    // The waiting fiber is resumed on its own thread only.
    PortThread* pThread = pWaiter->m_pThread;
    if (PortThread::Current() == pThread) {
        pThread->Wake(pWaiter->m_pFiber, pWaiter->m_nGeneration, 0);
    } else {
        pThread->GetScheduler()->PostWake(pWaiter->m_pFiber, pWaiter->m_nGeneration);
    }
}

BOOL FiberSemaphore::Acquire(DWORD dwTimeout) {
    PortThread* pThread = PortThread::Current();
    if (pThread != nullptr && pThread->GetRunning() != nullptr) {
        return AcquireOnFiber(pThread, dwTimeout);
    }
    return AcquireOnThread(dwTimeout);
}

// Returns true when the answer is known at once, with the result in pbAcquired; false means the
// caller must queue.
bool FiberSemaphore::SettleWithoutWaiting(DWORD dwTimeout, BOOL* pbAcquired) {
    if (m_bClosed) {
        *pbAcquired = FALSE;
        return true;
    }
    // A unit is taken only while nobody queues, so a newcomer cannot overtake a waiter.
    if (m_nCount > 0 && m_pHead == nullptr) {
        --m_nCount;
        *pbAcquired = TRUE;
        return true;
    }
    if (dwTimeout == 0) {
        *pbAcquired = FALSE;
        return true;
    }
    return false;
}

BOOL FiberSemaphore::AcquireOnFiber(PortThread* pThread, DWORD dwTimeout) {
    Waiter waiter;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        BOOL bSettled = FALSE;
        if (SettleWithoutWaiting(dwTimeout, &bSettled)) {
            return bSettled;
        }
        waiter.m_pThread = pThread;
        waiter.m_pFiber = pThread->GetRunning();
        waiter.m_nGeneration = pThread->BeginWait();
        Link(&waiter);
    }
    // Nothing else runs on this thread before the fiber has parked, so a wake from here or
    // from another thread finds the wait begun.
    pThread->Park(dwTimeout);
    // The recorded outcome decides, not what Park returned: a release may grant the unit just as
    // the time-out fires, and reporting failure then would lose that unit.
    std::lock_guard<std::mutex> lock(m_Lock);
    if (waiter.m_outcome == Waiter::kWaiting) {
        Unlink(&waiter);  // time-out or stop: a release that comes later goes to the next one
        return FALSE;
    }
    return waiter.m_outcome == Waiter::kGranted;
}

BOOL FiberSemaphore::AcquireOnThread(DWORD dwTimeout) {
    Waiter waiter;
    std::unique_lock<std::mutex> lock(m_Lock);
    BOOL bSettled = FALSE;
    if (SettleWithoutWaiting(dwTimeout, &bSettled)) {
        return bSettled;
    }
    Link(&waiter);
    // Checked under the lock after each wake-up, so a spurious one does not end the wait.
    const auto isOver = [&] { return waiter.m_outcome != Waiter::kWaiting; };
    if (dwTimeout == INFINITE) {
        waiter.m_Condition.wait(lock, isOver);
    } else {
        waiter.m_Condition.wait_for(lock, std::chrono::milliseconds(dwTimeout), isOver);
    }
    if (waiter.m_outcome == Waiter::kWaiting) {
        Unlink(&waiter);
        return FALSE;
    }
    return waiter.m_outcome == Waiter::kGranted;
}

BOOL FiberSemaphore::Release(LONG nCount) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bClosed || nCount < 1) {
        return FALSE;
    }
    // Units handed to waiters never pass through the count, so only the rest is checked.
    LONG nLeft = nCount;
    int nHanded = 0;
    for (Waiter* p = m_pHead; p != nullptr && nHanded < nLeft; p = p->m_pNext) {
        ++nHanded;
    }
    // With a count of 0, a maximum of 3 and one waiter, releasing 5 would leave 4, so the call is
    // refused before anything has changed; with two waiters the remaining 3 fit.
    if (m_nCount + (nLeft - nHanded) > m_nMaximum) {
        return FALSE;
    }
    while (nLeft > 0 && m_pHead != nullptr) {
        Waiter* pWaiter = m_pHead;
        Unlink(pWaiter);
        Finish(pWaiter, Waiter::kGranted);
        --nLeft;
    }
    m_nCount += nLeft;
    return TRUE;
}

void FiberSemaphore::Close() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bClosed = true;
    while (m_pHead != nullptr) {
        Waiter* pWaiter = m_pHead;
        Unlink(pWaiter);
        Finish(pWaiter, Waiter::kClosed);
    }
}

void FiberSemaphore::Reopen(LONG nInitial, LONG nMaximum) {
    // Close takes m_Lock itself, so it must run before the lock below. Between the two, the
    // semaphore stays closed and acquires fail.
    Close();
    std::lock_guard<std::mutex> lock(m_Lock);
    m_nCount = nInitial;
    m_nMaximum = nMaximum;
    m_bClosed = false;
}

LONG FiberSemaphore::GetCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nCount;
}

int FiberSemaphore::GetWaiterCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nWaiters;
}

}  // namespace core
