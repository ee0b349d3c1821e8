// core::FiberSemaphore: a counting semaphore whose waits never block a completion-port thread.
//
// The connection limit of an instance in the completion-port model: a connection fiber that
// finds no free slot joins the semaphore's queue of waiters and parks with its deadline; its
// thread runs other fibers meanwhile. A release hands the unit straight to the oldest waiter
// and wakes it (on its own thread: directly when the releaser runs there, else through a
// posted wake on that thread's queue). A waiter whose deadline passes leaves the queue and gets
// FALSE, unless a release reached it first, in which case it keeps the unit. Close wakes every
// waiter with FALSE and makes later waits fail at once, as closing the instance's semaphore
// does at its stop.
//
// Off the completion-port fibers (a worker thread, a test) a wait blocks the calling thread on
// a condition variable with the same queue and the same rules.
//
// Ownership: waiters are records on the waiting fiber's or thread's stack, linked into the
// queue only while they wait. Locks: m_Lock guards the count and the queue; it is never held
// while a fiber switches or a thread sleeps, and it is taken after any lock of the caller.
// The semaphore must outlive its waiters (an instance's outlives its connections).
#pragma once

#include <condition_variable>
#include <mutex>

#include "fibers/waiter_list.h"
#include "platform/types.h"

namespace core {

class PortThread;

class FiberSemaphore {
  public:
    FiberSemaphore(LONG nInitial, LONG nMaximum);
    ~FiberSemaphore();
    FiberSemaphore(const FiberSemaphore&) = delete;
    FiberSemaphore& operator=(const FiberSemaphore&) = delete;

    // Takes one unit, waiting up to dwTimeout ms (INFINITE: without end). FALSE after the
    // time-out, after Close, or when the waiting fiber's connection was stopped.
    BOOL Acquire(DWORD dwTimeout);
    // Gives nCount units back (to waiters first). FALSE, changing nothing, when the count would
    // pass the maximum, or after Close.
    BOOL Release(LONG nCount = 1);
    // Every waiter gives up; every later Acquire and Release fails.
    void Close();
    // Opens a closed semaphore again with a new count and maximum (an instance's next start).
    void Reopen(LONG nInitial, LONG nMaximum);

    LONG GetCount();
    int GetWaiterCount();

  private:
    // A fiber's wait, or else the thread's, ended through m_Condition.
    struct Waiter : ListedWaiter {
        enum Outcome { kWaiting, kGranted, kClosed };
        Outcome m_outcome = kWaiting;
        std::condition_variable m_Condition;
    };

    // Ends pWaiter's wait with outcome (m_Lock held); a fiber is woken on its own thread.
    static void Finish(Waiter* pWaiter, Waiter::Outcome outcome);
    // The part of an acquire that needs no wait (m_Lock held): true, with the answer in
    // *pbAcquired, when the semaphore is closed, a count is free and nobody queues before it,
    // or dwTimeout is 0; false when the caller must queue and wait.
    bool SettleWithoutWaiting(DWORD dwTimeout, BOOL* pbAcquired);
    BOOL AcquireOnFiber(PortThread* pThread, DWORD dwTimeout);
    BOOL AcquireOnThread(DWORD dwTimeout);

    std::mutex m_Lock;
    LONG m_nCount;
    LONG m_nMaximum;
    bool m_bClosed = false;
    WaiterList<Waiter> m_Waiters;
};

}  // namespace core
