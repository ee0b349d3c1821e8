// The waiter queue of the fiber-aware primitives and the wake of a waiting fiber.
#include "fibers/waiter_list.h"

#include "fibers/fiber_scheduler.h"
#include "fibers/port_thread.h"

namespace core {

void ListedWaiter::BeginFiberWait(PortThread* pThread) {
    m_pThread = pThread;
    m_pFiber = pThread->GetRunning();
    // The generation ties a wake to this one wait; WakeFiber hands it back together with the
    // fiber.
    m_nGeneration = pThread->BeginWait();
}

// Only for a record filled by BeginFiberWait: both branches go through m_pThread, which a thread's
// wait leaves null.
void ListedWaiter::WakeFiber() const {
    if (PortThread::Current() == m_pThread) {
        m_pThread->Wake(m_pFiber, m_nGeneration, 0);
    } else {
        m_pThread->GetScheduler()->PostWake(m_pFiber, m_nGeneration);
    }
}

// The waiter must not be linked already; nothing here checks it, and a second append would
// overwrite its links and count it twice.
void WaiterListBase::Append(ListedWaiter* pWaiter) {
    pWaiter->m_pPrev = m_pTail;
    pWaiter->m_pNext = nullptr;
    if (m_pTail != nullptr) {
        m_pTail->m_pNext = pWaiter;
    } else {
        m_pHead = pWaiter;
    }
    m_pTail = pWaiter;
    pWaiter->m_bLinked = true;
    ++m_nCount;
}

void WaiterListBase::Remove(ListedWaiter* pWaiter) {
    // The flag decides, since a sole waiter has null neighbours too. A waiter already taken by
    // PopFront can therefore be removed again without effect.
    if (!pWaiter->m_bLinked) {
        return;
    }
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
    pWaiter->m_bLinked = false;
    --m_nCount;
}

ListedWaiter* WaiterListBase::PopFront() {
    ListedWaiter* const pWaiter = m_pHead;
    if (pWaiter != nullptr) {
        Remove(pWaiter);
    }
    return pWaiter;
}

}  // namespace core
