// CReadWriteLock: the reader/writer lock of a chat service's message list.
//
// Any number of readers share the lock, or one writer holds it alone. It is a standard shared
// lock (std::shared_timed_mutex, so that a stop can give up after a bounded wait); readers that
// arrive while other readers hold it enter at once, also while a writer waits, and a writer
// enters when the last reader has left. The holders that give a hold back on every way out are
// CReadLockHolder and CWriteLockHolder (base/holders.h).
//
// Waiting: a hold is never kept across a socket wait, so a wait for the lock is short. Code on a
// completion-port fiber must still never block its thread: when the lock is taken, a waiter
// calls the installed yield (core::SetLockWaitYield; the completion-port scheduler installs
// core::YieldFiber, fibers/fiber_yield.h), which lets the other fibers of its thread run,
// and tries again. Where the yield does nothing (a worker thread, a test, no scheduler) the
// waiter blocks on the lock itself.
//
// Ownership: the owner of the lock (CChatMessageList) must outlive every hold. No other lock is
// taken here; the yield hook is one atomic pointer.
#pragma once

#include <shared_mutex>

#include "platform/types.h"

namespace core {

// Lets other work of the calling thread run once: TRUE when it did (the caller is a fiber and
// tries again), FALSE when the caller must block its thread instead.
typedef BOOL (*LockWaitYield)();

// Installs pfnYield (NULL: none); returns the previous one.
LockWaitYield SetLockWaitYield(LockWaitYield pfnYield);

}  // namespace core

class CReadWriteLock {
  public:
    CReadWriteLock() = default;
    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;

    // Take a shared or the exclusive hold, waiting up to dwTimeout ms (INFINITE: without end):
    // 0 when the hold is taken, WAIT_TIMEOUT otherwise.
    DWORD AcquireShared(DWORD dwTimeout);
    DWORD AcquireExclusive(DWORD dwTimeout);
    // Give a hold back (only a hold the caller took).
    void ReleaseShared();
    void ReleaseExclusive();

  private:
    std::shared_timed_mutex m_Mutex;
};
