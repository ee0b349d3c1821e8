// The server's small exclusive lock and its scoped holder.
//
// CCountedLock guards every shared object that worker threads and fibers touch (the event log,
// the registry-backed tables, the caches, the worker lists). It is an interlocked counter that
// starts at -1 (free) and an auto-reset event: taking a free lock or giving back one that
// nobody waits for is one interlocked instruction and no kernel call; a thread that finds it
// held waits on the event, and each release that sees a waiter sets the event once, which lets
// exactly one waiter through. A release that comes between a waiter's increment and its wait
// is not lost, because the event keeps its signal until a waiter takes it.
//
// The lock records no owner, so it is not re-entrant: a thread that takes it twice waits for
// itself. Code that takes two such locks takes them in the order its own module states.
// A lock is embedded by value in the object it guards and must be free when that object is
// destroyed. Copying an object copies what it guards, never the state of its lock: a copied
// lock is a new, free lock, and assigning to a lock leaves it as it was.
//
// CCountedLockHolder takes a lock for one scope and gives it back exactly once: at the end of
// the scope, or earlier through Release.
#pragma once

#include "platform/types.h"

class CCountedLock {
  public:
    CCountedLock() { Create(); }
    CCountedLock(const CCountedLock&) { Create(); }
    CCountedLock& operator=(const CCountedLock&) { return *this; }
    ~CCountedLock();

    // Makes the event (once; a second call keeps it), marks the lock free and returns the event.
    HANDLE Create();

    // Takes the lock. Every caller passes INFINITE and the wait is always infinite: the
    // counter cannot take back a waiter that gave up. Returns 0 once the caller holds it.
    DWORD Lock(DWORD dwTimeout);

    // Gives the lock back (the two steps that CCountedLockHolder and the inline hot paths make).
    void Unlock();

    LONG volatile m_nCount = -1;  // -1 free, 0 held, n > 0 held with n threads waiting
    HANDLE m_hEvent = nullptr;    // auto-reset, non-signalled at creation

  private:
    // The event, made now when its creation failed before. NULL only while the system refuses.
    HANDLE EnsureEvent();
};

class CCountedLockHolder {
  public:
    explicit CCountedLockHolder(CCountedLock* pLock);
    ~CCountedLockHolder() { Release(); }
    CCountedLockHolder(const CCountedLockHolder&) = delete;
    CCountedLockHolder& operator=(const CCountedLockHolder&) = delete;

    // Gives the lock back now; the end of the scope then does nothing.
    void Release();

    CCountedLock* m_pLock;  // NULL once released
};
