// core::WaiterList: the queue of waits of a fiber-aware primitive (core::FiberSemaphore,
// core::GenerationSignal), oldest first, and the wake that resumes a waiting fiber on its own
// thread.
//
// A primitive's waiter record derives from core::ListedWaiter and lives on the waiting fiber's
// or thread's stack; it is linked only while it waits. A fiber's wait records its port thread,
// its fiber and the wait's generation (BeginFiberWait); a thread's wait leaves them empty and
// is woken by the primitive's own means (a condition, an event).
//
// Ownership: the list owns none of its waiters. No lock of its own: the primitive's lock guards
// the list and every record linked into it.
#pragma once

#include "platform/types.h"

class CFiberContext;

namespace core {

class PortThread;

struct ListedWaiter {
    ListedWaiter* m_pNext = nullptr;
    ListedWaiter* m_pPrev = nullptr;
    bool m_bLinked = false;
    // A fiber's wait; all empty for a thread's.
    PortThread* m_pThread = nullptr;
    CFiberContext* m_pFiber = nullptr;
    ULONGLONG m_nGeneration = 0;

    bool IsFiber() const { return m_pFiber != nullptr; }
    // Begins a wait of pThread's running fiber and records it here.
    void BeginFiberWait(PortThread* pThread);
    // Ends the fiber's wait on its own thread: directly when the caller runs there, else
    // through a posted wake on that thread's queue.
    void WakeFiber() const;
};

class WaiterListBase {
  public:
    WaiterListBase() = default;
    WaiterListBase(const WaiterListBase&) = delete;
    WaiterListBase& operator=(const WaiterListBase&) = delete;

    bool IsEmpty() const { return m_pHead == nullptr; }
    int GetCount() const { return m_nCount; }

  protected:
    // Links pWaiter at the end (the newest).
    void Append(ListedWaiter* pWaiter);
    // Unlinks pWaiter; nothing when it is not linked.
    void Remove(ListedWaiter* pWaiter);
    // Unlinks and returns the oldest waiter, NULL when there is none.
    ListedWaiter* PopFront();

  private:
    ListedWaiter* m_pHead = nullptr;
    ListedWaiter* m_pTail = nullptr;
    int m_nCount = 0;
};

// The list of one primitive's waiter records (each a Waiter deriving from ListedWaiter).
template <class Waiter>
class WaiterList : public WaiterListBase {
  public:
    void Append(Waiter* pWaiter) { WaiterListBase::Append(pWaiter); }
    void Remove(Waiter* pWaiter) { WaiterListBase::Remove(pWaiter); }
    Waiter* PopFront() { return static_cast<Waiter*>(WaiterListBase::PopFront()); }
};

}  // namespace core
