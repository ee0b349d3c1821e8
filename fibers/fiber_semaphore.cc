// The fiber-aware semaphore of the completion-port model's connection limit.
#include "fibers/fiber_semaphore.h"

#include <algorithm>
#include <chrono>

#include "fibers/fiber_context.h"
#include "fibers/port_thread.h"
#include "platform/socket.h"

namespace core {

FiberSemaphore::FiberSemaphore(LONG nInitial, LONG nMaximum)
    : m_nCount(nInitial), m_nMaximum(nMaximum) {}

FiberSemaphore::~FiberSemaphore() {
    Close();
}

void FiberSemaphore::Finish(Waiter* pWaiter, Waiter::Outcome outcome) {
    pWaiter->m_outcome = outcome;
    if (pWaiter->IsFiber()) {
        pWaiter->WakeFiber();
    } else {
        pWaiter->m_Condition.notify_one();
    }
}

BOOL FiberSemaphore::Acquire(DWORD dwTimeout) {
    PortThread* pThread = PortThread::Current();
    if (pThread != nullptr && pThread->GetRunning() != nullptr) {
        return AcquireOnFiber(pThread, dwTimeout);
    }
    return AcquireOnThread(dwTimeout);
}

bool FiberSemaphore::SettleWithoutWaiting(DWORD dwTimeout, BOOL* pbAcquired) {
    if (m_bClosed) {
        *pbAcquired = FALSE;
        return true;
    }
    if (m_nCount > 0 && m_Waiters.IsEmpty()) {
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
    // The releasing thread writes the outcome into this frame: never a private wait.
    const SharedStackWait shared;
    Waiter waiter;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        BOOL bSettled = FALSE;
        if (SettleWithoutWaiting(dwTimeout, &bSettled)) {
            return bSettled;
        }
        waiter.BeginFiberWait(pThread);
        m_Waiters.Append(&waiter);
    }
    // Nothing else runs on this thread before the fiber has parked, so a wake from here or
    // from another thread finds the wait begun.
    pThread->Park(dwTimeout);
    std::lock_guard<std::mutex> lock(m_Lock);
    if (waiter.m_outcome == Waiter::kWaiting) {
        // Time-out or stop: a release that comes later goes to the next one.
        m_Waiters.Remove(&waiter);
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
    m_Waiters.Append(&waiter);
    const auto isOver = [&] { return waiter.m_outcome != Waiter::kWaiting; };
    if (dwTimeout == INFINITE) {
        waiter.m_Condition.wait(lock, isOver);
    } else {
        waiter.m_Condition.wait_for(lock, std::chrono::milliseconds(dwTimeout), isOver);
    }
    if (waiter.m_outcome == Waiter::kWaiting) {
        m_Waiters.Remove(&waiter);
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
    const LONG nHanded = std::min<LONG>(nLeft, m_Waiters.GetCount());
    if (m_nCount + (nLeft - nHanded) > m_nMaximum) {
        return FALSE;
    }
    while (nLeft > 0 && !m_Waiters.IsEmpty()) {
        Finish(m_Waiters.PopFront(), Waiter::kGranted);
        --nLeft;
    }
    m_nCount += nLeft;
    return TRUE;
}

void FiberSemaphore::Close() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bClosed = true;
    while (!m_Waiters.IsEmpty()) {
        Finish(m_Waiters.PopFront(), Waiter::kClosed);
    }
}

void FiberSemaphore::Reopen(LONG nInitial, LONG nMaximum) {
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
    return m_Waiters.GetCount();
}

}  // namespace core
