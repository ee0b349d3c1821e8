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
    return nullptr;
}

DWORD CCountedLock::Lock(DWORD) {
    LONG nSeen = InterlockedCompareExchange(&m_nCount, kHeld, kFree);
    if (nSeen == kFree) {
        return 0;  // it was free: ours without a kernel call
    }
    for (int i = 0; i < kSpins && nSeen == kHeld; ++i) {
        platform::SpinPause();
        nSeen = __atomic_load_n(&m_nCount, __ATOMIC_RELAXED);
        if (nSeen == kFree) {
            nSeen = InterlockedCompareExchange(&m_nCount, kHeld, kFree);
            if (nSeen == kFree) {
                return 0;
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
    return 0;
}

BOOL CCountedLock::TryLock() {
    return InterlockedCompareExchange(&m_nCount, kHeld, kFree) == kFree;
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
