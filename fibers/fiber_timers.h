// core::FiberTimerHeap: the deadlines of the waiting fibers of one completion-port thread.
//
// A fiber that waits with a time-out puts its timer (embedded in its context) here; the
// thread sleeps at most until the earliest deadline and wakes the fibers whose deadline has
// passed. A wait that ends early (its I/O completed) takes its timer out again, so the heap
// holds exactly the waits in progress and never fills up with stale entries. A binary min-heap
// whose nodes know their own index: insert, remove and pop are O(log n).
//
// Ownership: the heap only points at the timers; each timer belongs to its fiber's context and
// must be removed before that context goes. No locks: one heap per thread, touched only there.
#pragma once

#include <vector>

#include "platform/types.h"

namespace core {

struct FiberTimer {
    ULONGLONG m_nDeadline = 0;  // 64-bit tick
    int m_nIndex = -1;          // position in the heap, -1 when not in it
    void* m_pOwner = nullptr;   // what the timer belongs to (the user's)
    BOOL IsActive() const { return m_nIndex >= 0; }
};

class FiberTimerHeap {
  public:
    void Insert(FiberTimer* pTimer);
    void Remove(FiberTimer* pTimer);  // a timer not in the heap is ignored
    // The earliest timer, or NULL.
    FiberTimer* Top() const { return m_Timers.empty() ? nullptr : m_Timers.front(); }
    // Takes the earliest timer out when its deadline is at or before nNow; NULL otherwise.
    FiberTimer* PopExpired(ULONGLONG nNow);
    size_t GetCount() const { return m_Timers.size(); }

  private:
    void Place(size_t nIndex, FiberTimer* pTimer);
    void SiftUp(size_t nIndex);
    void SiftDown(size_t nIndex);

    std::vector<FiberTimer*> m_Timers;
};

}  // namespace core
