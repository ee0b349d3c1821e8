// core::ConnectionLock: a mutual-exclusion lock owned by a connection, whose waits never block a
// completion-port thread.
//
// Template pages take locks by name around work that must not interleave between requests
// (appends to one data file, counters that change together). Such a lock belongs to the
// connection being served (core::ConnectionContext), not to the OS thread: in the
// completion-port model many connection fibers share one thread, so a thread-owned mutex would
// let a second connection on the same thread walk in, and a kernel wait would put every fiber
// of the thread to sleep. Here the owner is the connection's context: the same connection
// re-enters (the lock counts its depth), any other connection waits, also one on the same port
// thread. A fiber's wait parks it (core::FiberSemaphore), a thread's blocks.
//
// A wait ends when the lock is taken, when its time-out passes, or when the waiting connection
// is told to stop (core::IsStopRequested, looked at every 250 ms on a thread; a parked fiber is
// woken by the stop itself). Release must be called by the owning connection once for every
// successful Acquire; ConnectionLockHolder does it on every way out.
//
// Locks: the semaphore's own short lock only. The lock must outlive its holders.
#pragma once

#include <atomic>

#include "fibers/fiber_semaphore.h"
#include "platform/types.h"

namespace core {

class ConnectionContext;

class ConnectionLock {
  public:
    enum class Result { kAcquired, kTimedOut, kStopped };

    ConnectionLock() = default;
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

    // Takes the lock for the calling connection, waiting up to dwTimeout ms (INFINITE: no end).
    Result Acquire(DWORD dwTimeout);
    // Gives one level back; the last one frees the lock for the next waiter.
    void Release();

    // TRUE while the calling connection holds the lock.
    bool IsHeldByCaller() const;
    // How many connections wait for the lock now (for tests and diagnostics).
    int GetWaiterCount() { return m_Semaphore.GetWaiterCount(); }

  private:
    FiberSemaphore m_Semaphore{1, 1};
    std::atomic<const ConnectionContext*> m_pOwner{nullptr};
    int m_nDepth = 0;  // touched by the owner only
};

// Holds a ConnectionLock taken by Acquire for a scope.
class ConnectionLockHolder {
  public:
    ConnectionLockHolder(ConnectionLock& lock, DWORD dwTimeout)
        : m_lock(lock), m_result(lock.Acquire(dwTimeout)) {}
    ~ConnectionLockHolder() {
        if (m_result == ConnectionLock::Result::kAcquired) {
            m_lock.Release();
        }
    }
    ConnectionLockHolder(const ConnectionLockHolder&) = delete;
    ConnectionLockHolder& operator=(const ConnectionLockHolder&) = delete;

    ConnectionLock::Result GetResult() const { return m_result; }
    bool IsAcquired() const { return m_result == ConnectionLock::Result::kAcquired; }

  private:
    ConnectionLock& m_lock;
    ConnectionLock::Result m_result;
};

}  // namespace core
