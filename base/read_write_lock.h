// CReadWriteLock: the reader/writer lock of a chat service's message list.
//
// Any number of readers share the lock, or one writer holds it alone. Readers that arrive while
// other readers hold it enter at once, also while a writer waits, and a writer enters when the
// last reader has left. A wait may be bounded (so that a stop can give up). The holders that give
// a hold back on every way out are CReadLockHolder and CWriteLockHolder (base/holders.h).
//
// It is two counts (readers, a writer) under a std::mutex, with one condition variable for the
// threads that block. It is not built on a system reader/writer lock: the bounded wait of one
// (pthread_rwlock_clockwrlock, which std::shared_timed_mutex::try_lock_for calls) is a call the
// thread sanitizer does not see, so a stop that got the lock only after a wait looked to it as
// if it touched the list unlocked. Every call made here is one the sanitizer follows.
//
// Waiting: a hold is never kept across a socket wait, so a wait for the lock is short. Code on a
// completion-port fiber must still never block its thread: when the lock is taken, a waiter
// calls the installed yield (core::SetLockWaitYield; the completion-port scheduler installs
// core::YieldFiber, fibers/fiber_yield.h), which lets the other fibers of its thread run,
// and tries again. Where the yield does nothing (a worker thread, a test, no scheduler, a port
// thread that ends) the waiter blocks on the condition variable.
//
// Ownership: the owner of the lock (CChatMessageList) must outlive every hold. m_Mutex is held
// only to read or change the counts (never across a yield or a wait of the caller's); the yield
// hook is one atomic pointer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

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
    typedef std::chrono::steady_clock Clock;
    enum class Side { kShared, kExclusive };

    DWORD Acquire(Side side, DWORD dwTimeout);
    // m_Mutex held: TRUE when side may enter now; Take enters it.
    BOOL CanTake(Side side) const;
    void Take(Side side);
    // One try without a wait.
    BOOL TryTake(Side side);
    // Blocks until side may enter (up to deadline when bTimed) and enters it: FALSE on time-out.
    BOOL WaitAndTake(Side side, BOOL bTimed, Clock::time_point deadline);

    std::mutex m_Mutex;                  // guards the three counts
    std::condition_variable m_Released;  // signalled when a release may let a blocked one in
    LONG m_nReaders = 0;                 // shared holds
    bool m_bWriter = false;              // the exclusive hold is taken
    LONG m_nBlocked = 0;                 // threads waiting on m_Released
};
