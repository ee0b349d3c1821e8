// The server's small exclusive lock and its scoped holder.
//
// CCountedLock guards every shared object that worker threads and fibers touch (the event log,
// the registry-backed tables, the caches, the worker lists). It is one interlocked word:
// -1 free, 0 held, 1 held with threads waiting or about to wait. Taking a free lock is one
// compare-and-swap and giving back one that nobody waits for is one exchange, with no kernel
// call. A thread that finds the lock held spins briefly, then counts itself in m_nWaiters and
// sleeps on the word itself; a release that saw the mark wakes one of them. The last waiter to
// get the lock takes the mark off (nobody else counted), so after a burst of contention the
// releases make no kernel calls for nobody.
//
// A release does not hand the lock to the thread it wakes: the lock is free at once, and a
// thread that is already running may take it first (the woken one then waits again). Handing
// it over would make every later taker queue behind a sleeping thread whenever the lock is
// contended, so that a hot lock runs at the speed of context switches.
//
// The lock records no owner, so it is not re-entrant: a thread that takes it twice waits for
// itself. Code that takes two such locks takes them in the order its own module states.
// A lock is embedded by value in the object it guards and must be free when that object is
// destroyed. Copying an object copies what it guards, never the state of its lock: a copied
// lock is a new, free lock, and assigning to a lock leaves it as it was.
//
// Shared holds: code that only reads what a lock guards may take it shared (LockShared), so
// readers do not queue behind each other. A shared hold is one interlocked step on m_nReaders
// each way while no exclusive holder is there. An exclusive taker first takes the word as above,
// so readers arriving after it step back and wait, then waits for the readers inside to leave
// (spinning briefly, then sleeping on m_nReaders; the last reader out wakes it). Writers thus
// never starve. Both kinds of hold are short and never kept across a wait of any other kind,
// so a fiber that waits for one blocks its port thread only as long as a holder's few steps.
// A thread must not take a lock shared while it holds it (either way): that waits for itself.
//
// CCountedLockHolder takes a lock for one scope and gives it back exactly once: at the end of
// the scope, or earlier through Release. CCountedSharedHolder does the same for a shared hold.
#pragma once

#include "platform/types.h"

class CCountedLock {
  public:
    CCountedLock() { Create(); }
    CCountedLock(const CCountedLock&) { Create(); }
    CCountedLock& operator=(const CCountedLock&) { return *this; }
    ~CCountedLock() = default;

    // Marks the lock free. The lock needs no kernel object, so there is no handle to return:
    // the result is always NULL (no caller uses it).
    HANDLE Create();

    // Takes the lock. Every caller passes INFINITE and the wait is always infinite. Returns 0
    // once the caller holds it.
    DWORD Lock(DWORD dwTimeout);

    // Takes the lock only when it is free at once (no holder of either kind); TRUE when the
    // caller now holds it.
    BOOL TryLock();

    // Gives the lock back (what CCountedLockHolder and the inline hot paths do).
    void Unlock();

    // Takes a shared hold: waits while an exclusive holder is there or about to be.
    void LockShared();
    // Gives a shared hold back; the last one out wakes an exclusive taker waiting for it.
    void UnlockShared();

    LONG volatile m_nCount = -1;   // -1 free, 0 held, 1 held with threads waiting
    LONG volatile m_nWaiters = 0;  // threads in the sleeping part of Lock
    LONG volatile m_nReaders = 0;  // shared holds, and readers about to step back

  private:
    // Takes the word (exclusive against other takers of the word only).
    void LockWord();
    // With the word held: until no reader is inside.
    void WaitForReaders();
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

class CCountedSharedHolder {
  public:
    explicit CCountedSharedHolder(CCountedLock* pLock) : m_pLock(pLock) {
        if (m_pLock != nullptr) {
            m_pLock->LockShared();
        }
    }
    ~CCountedSharedHolder() { Release(); }
    CCountedSharedHolder(const CCountedSharedHolder&) = delete;
    CCountedSharedHolder& operator=(const CCountedSharedHolder&) = delete;

    // Gives the hold back now; the end of the scope then does nothing.
    void Release() {
        if (m_pLock != nullptr) {
            m_pLock->UnlockShared();
            m_pLock = nullptr;
        }
    }

    CCountedLock* m_pLock;  // NULL once released
};
