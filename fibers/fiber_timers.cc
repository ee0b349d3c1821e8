// The deadline heap of a completion-port thread.
#include "fibers/fiber_timers.h"

#include "base/thread_heap.h"

namespace core {

void FiberTimerHeap::Place(size_t nIndex, FiberTimer* pTimer) {
    m_Timers[nIndex] = pTimer;
    pTimer->m_nIndex = static_cast<int>(nIndex);
}

// Holds pTimer aside and moves later parents down into the gap, writing pTimer once at the end.
// From index 4 the parent is (4 - 1) / 2 = 1. An equal deadline stops the climb.
void FiberTimerHeap::SiftUp(size_t nIndex) {
    FiberTimer* pTimer = m_Timers[nIndex];
    while (nIndex > 0) {
        const size_t nParent = (nIndex - 1) / 2;
        if (m_Timers[nParent]->m_nDeadline <= pTimer->m_nDeadline) {
            break;
        }
        Place(nIndex, m_Timers[nParent]);
        nIndex = nParent;
    }
    Place(nIndex, pTimer);
}

void FiberTimerHeap::SiftDown(size_t nIndex) {
    FiberTimer* pTimer = m_Timers[nIndex];
    const size_t nCount = m_Timers.size();
    for (;;) {
        size_t nChild = 2 * nIndex + 1;
        if (nChild >= nCount) {
            break;
        }
        // The earlier child must move up, since it becomes the parent of the other one.
        if (nChild + 1 < nCount &&
            m_Timers[nChild + 1]->m_nDeadline < m_Timers[nChild]->m_nDeadline) {
            ++nChild;
        }
        if (pTimer->m_nDeadline <= m_Timers[nChild]->m_nDeadline) {
            break;
        }
        Place(nIndex, m_Timers[nChild]);
        nIndex = nChild;
    }
    Place(nIndex, pTimer);
}

void FiberTimerHeap::Insert(FiberTimer* pTimer) {
    // Removal goes by the stored index and never reads this timer's own deadline, so the caller
    // may already have set the new one.
    if (pTimer->IsActive()) {
        Remove(pTimer);
    }
    {
        CThreadHeapScope heap(0);  // the heap's storage outlives every fiber's heap
        m_Timers.push_back(pTimer);
    }
    SiftUp(m_Timers.size() - 1);
}

void FiberTimerHeap::Remove(FiberTimer* pTimer) {
    if (!pTimer->IsActive()) {
        return;
    }
    const size_t nIndex = static_cast<size_t>(pTimer->m_nIndex);
    pTimer->m_nIndex = -1;
    FiberTimer* pLast = m_Timers.back();
    m_Timers.pop_back();
    if (pLast == pTimer) {
        return;
    }
    Place(nIndex, pLast);
    // The last leaf may come from another subtree and be earlier than its new parent. With
    // deadlines 1, 10, 2, 11, 12, 3, 4, removing the 11 at index 3 puts 4 under 10, so it must
    // rise.
    if (nIndex > 0 && m_Timers[(nIndex - 1) / 2]->m_nDeadline > pLast->m_nDeadline) {
        SiftUp(nIndex);
    } else {
        SiftDown(nIndex);
    }
}

FiberTimer* FiberTimerHeap::PopExpired(ULONGLONG nNow) {
    FiberTimer* pTop = Top();
    if (pTop == nullptr || pTop->m_nDeadline > nNow) {
        return nullptr;
    }
    Remove(pTop);
    return pTop;
}

}  // namespace core
