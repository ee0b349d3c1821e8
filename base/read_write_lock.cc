// The message list's reader/writer lock, with the yield of a fiber that finds it taken.
#include "base/read_write_lock.h"

#include <atomic>
#include <chrono>

#include "platform/time.h"

namespace core {
namespace {

std::atomic<LockWaitYield> g_pfnLockWaitYield{nullptr};

// How long one blocking try lasts when a fiber cannot yield (its thread is ending).
constexpr std::chrono::milliseconds kBlockedSlice(1);

// The one acquire road of both sides: a try, then yields while the caller is a fiber, then a
// blocking wait. tryLock() tries once; tryLockFor(d) waits up to d; lock() waits without end.
template <class TryLock, class TryLockFor, class Lock>
DWORD AcquireHold(DWORD dwTimeout, TryLock tryLock, TryLockFor tryLockFor, Lock lock) {
    if (tryLock()) {
        return 0;
    }
    if (dwTimeout == 0) {
        return WAIT_TIMEOUT;
    }
    const bool bTimed = dwTimeout != INFINITE;
    const ULONGLONG nDeadline = bTimed ? GetTickCount64() + dwTimeout : 0;
    const auto isPast = [&] { return bTimed && GetTickCount64() >= nDeadline; };
    const LockWaitYield pfnYield = g_pfnLockWaitYield.load(std::memory_order_acquire);
    if (pfnYield != nullptr) {
        bool bYielded = false;
        while (pfnYield()) {
            bYielded = true;
            if (tryLock()) {
                return 0;
            }
            if (isPast()) {
                return WAIT_TIMEOUT;
            }
        }
        if (bYielded) {
            // A fiber whose thread ends: no more yields; short blocking tries until the holder,
            // which never waits while it holds, lets go.
            while (!tryLockFor(kBlockedSlice)) {
                if (isPast()) {
                    return WAIT_TIMEOUT;
                }
            }
            return 0;
        }
    }
    if (!bTimed) {
        lock();
        return 0;
    }
    const ULONGLONG nNow = GetTickCount64();
    const auto left = std::chrono::milliseconds(nDeadline > nNow ? nDeadline - nNow : 0);
    return tryLockFor(left) ? 0 : WAIT_TIMEOUT;
}

}  // namespace

LockWaitYield SetLockWaitYield(LockWaitYield pfnYield) {
    return g_pfnLockWaitYield.exchange(pfnYield, std::memory_order_acq_rel);
}

}  // namespace core

DWORD CReadWriteLock::AcquireShared(DWORD dwTimeout) {
    return core::AcquireHold(
        dwTimeout, [this] { return m_Mutex.try_lock_shared(); },
        [this](std::chrono::milliseconds d) { return m_Mutex.try_lock_shared_for(d); },
        [this] { m_Mutex.lock_shared(); });
}

DWORD CReadWriteLock::AcquireExclusive(DWORD dwTimeout) {
    return core::AcquireHold(
        dwTimeout, [this] { return m_Mutex.try_lock(); },
        [this](std::chrono::milliseconds d) { return m_Mutex.try_lock_for(d); },
        [this] { m_Mutex.lock(); });
}

void CReadWriteLock::ReleaseShared() {
    m_Mutex.unlock_shared();
}

void CReadWriteLock::ReleaseExclusive() {
    m_Mutex.unlock();
}
