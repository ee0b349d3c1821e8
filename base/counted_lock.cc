// The counted lock: one interlocked word, with the kernel's address wait for the slow path.
#include "base/counted_lock.h"

#include "platform/address_wait.h"
#include "platform/interlocked.h"

namespace {

constexpr LONG kFree = -1;
constexpr LONG kHeld = 0;
constexpr LONG kContended = 1;
// Spins before sleeping: most critical sections are a few hundred instructions long, so a
// waiter that spins briefly usually gets the lock without a system call.
constexpr int kSpins = 100;

}  // namespace

HANDLE CCountedLock::Create() {
    m_nCount = kFree;
    m_nWaiters = 0;
    m_nReaders = 0;
    return nullptr;
}

DWORD CCountedLock::Lock(DWORD) {
    LockWord();
    WaitForReaders();
    return 0;
}

void CCountedLock::WaitForReaders() {
    // The word was taken by a sequentially consistent step before this look, and a reader
    // counts itself before it looks at the word: one of the two sees the other.
    for (int i = 0;; ++i) {
        const LONG nReaders = __atomic_load_n(&m_nReaders, __ATOMIC_SEQ_CST);
        if (nReaders == 0) {
            return;
        }
        if (i < kSpins) {
            platform::SpinPause();
        } else {
            platform::WaitOnAddressValue(&m_nReaders, nReaders);
        }
    }
}

void CCountedLock::LockWord() {
    LONG nSeen = InterlockedCompareExchange(&m_nCount, kHeld, kFree);
    if (nSeen == kFree) {
        return;  // it was free: ours without a kernel call
    }
    for (int i = 0; i < kSpins && nSeen == kHeld; ++i) {
        platform::SpinPause();
        nSeen = __atomic_load_n(&m_nCount, __ATOMIC_RELAXED);
        if (nSeen == kFree) {
            nSeen = InterlockedCompareExchange(&m_nCount, kHeld, kFree);
            if (nSeen == kFree) {
                return;
            }
        }
    }
    // Mark the lock contended so that its release wakes somebody, and sleep until it is free.
    // Taking it through the exchange leaves the mark on, which is right while others wait.
    InterlockedIncrement(&m_nWaiters);
    while (InterlockedExchange(&m_nCount, kContended) != kFree) {
        platform::WaitOnAddressValue(&m_nCount, kContended);
    }
    // The last one counted takes the mark off, so the release makes no wake for nobody. A
    // thread counted meanwhile either is seen by the second look, which puts the mark back, or
    // comes after it and marks the word itself; both are in one total order with these steps.
    // (Only holders and waiters write the word, and this thread holds the lock.)
    if (InterlockedDecrement(&m_nWaiters) == 0 &&
        InterlockedCompareExchange(&m_nCount, kHeld, kContended) == kContended &&
        __atomic_load_n(&m_nWaiters, __ATOMIC_SEQ_CST) != 0) {
        InterlockedCompareExchange(&m_nCount, kContended, kHeld);
    }
}

BOOL CCountedLock::TryLock() {
    if (InterlockedCompareExchange(&m_nCount, kHeld, kFree) != kFree) {
        return FALSE;
    }
    if (__atomic_load_n(&m_nReaders, __ATOMIC_SEQ_CST) != 0) {
        Unlock();  // readers inside: not free at once
        return FALSE;
    }
    return TRUE;
}

void CCountedLock::LockShared() {
    for (;;) {
        InterlockedIncrement(&m_nReaders);
        if (__atomic_load_n(&m_nCount, __ATOMIC_SEQ_CST) == kFree) {
            return;  // no exclusive holder: ours with one interlocked step
        }
        // An exclusive holder is there or waits for the readers inside: step back (waking it
        // when this was the last one it waited for) and wait until it is gone.
        UnlockShared();
        int i = 0;
        for (; i < kSpins && __atomic_load_n(&m_nCount, __ATOMIC_RELAXED) != kFree; ++i) {
            platform::SpinPause();
        }
        if (i == kSpins) {
            // Still held: sleep the exclusive takers' way, which the holder's release wakes.
            LockWord();
            Unlock();
        }
    }
}

void CCountedLock::UnlockShared() {
    if (InterlockedDecrement(&m_nReaders) == 0 &&
        __atomic_load_n(&m_nCount, __ATOMIC_SEQ_CST) != kFree) {
        platform::WakeAllAddressWaiters(&m_nReaders);
    }
}

void CCountedLock::Unlock() {
    if (InterlockedExchange(&m_nCount, kFree) == kContended) {
        platform::WakeOneAddressWaiter(&m_nCount);
    }
}

CCountedLockHolder::CCountedLockHolder(CCountedLock* pLock) : m_pLock(pLock) {
    if (m_pLock != nullptr) {
        m_pLock->Lock(INFINITE);
    }
}

void CCountedLockHolder::Release() {
    if (m_pLock != nullptr) {
        m_pLock->Unlock();
        m_pLock = nullptr;
    }
}
