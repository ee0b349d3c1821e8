// The message list's reader/writer lock, with the yield of a fiber that finds it taken.
#include "base/read_write_lock.h"

#include <atomic>

namespace core {
namespace {

std::atomic<LockWaitYield> g_pfnLockWaitYield{nullptr};

}  // namespace

LockWaitYield SetLockWaitYield(LockWaitYield pfnYield) {
    return g_pfnLockWaitYield.exchange(pfnYield, std::memory_order_acq_rel);
}

}  // namespace core

BOOL CReadWriteLock::CanTake(Side side) const {
    return !m_bWriter && (side == Side::kShared || m_nReaders == 0);
}

void CReadWriteLock::Take(Side side) {
    if (side == Side::kShared) {
        ++m_nReaders;
    } else {
        m_bWriter = true;
    }
}

BOOL CReadWriteLock::TryTake(Side side) {
    const std::lock_guard<std::mutex> guard(m_Mutex);
    if (!CanTake(side)) {
        return FALSE;
    }
    Take(side);
    return TRUE;
}

BOOL CReadWriteLock::WaitAndTake(Side side, BOOL bTimed, Clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(m_Mutex);
    const auto canTake = [&] { return CanTake(side); };
    ++m_nBlocked;
    const bool bCan = bTimed ? m_Released.wait_until(guard, deadline, canTake)
                             : (m_Released.wait(guard, canTake), true);
    --m_nBlocked;
    if (bCan) {
        Take(side);
    }
    return bCan ? TRUE : FALSE;
}

// The one acquire road of both sides: a try, then yields while the caller is a fiber, then a
// blocking wait (a fiber whose thread ends yields no more: the holder, which never waits while it
// holds, lets go soon).
DWORD CReadWriteLock::Acquire(Side side, DWORD dwTimeout) {
    if (TryTake(side)) {
        return 0;
    }
    if (dwTimeout == 0) {
        return WAIT_TIMEOUT;
    }
    const BOOL bTimed = dwTimeout != INFINITE;
    const Clock::time_point deadline =
        bTimed ? Clock::now() + std::chrono::milliseconds(dwTimeout) : Clock::time_point();
    const core::LockWaitYield pfnYield = core::g_pfnLockWaitYield.load(std::memory_order_acquire);
    while (pfnYield != nullptr && pfnYield()) {
        if (TryTake(side)) {
            return 0;
        }
        if (bTimed && Clock::now() >= deadline) {
            return WAIT_TIMEOUT;
        }
    }
    return WaitAndTake(side, bTimed, deadline) ? 0 : WAIT_TIMEOUT;
}

DWORD CReadWriteLock::AcquireShared(DWORD dwTimeout) {
    return Acquire(Side::kShared, dwTimeout);
}

DWORD CReadWriteLock::AcquireExclusive(DWORD dwTimeout) {
    return Acquire(Side::kExclusive, dwTimeout);
}

// The wake is sent under m_Mutex: a waiter that takes the hold may give it back and let its
// owner destroy the lock the moment m_Mutex is free.
void CReadWriteLock::ReleaseShared() {
    const std::lock_guard<std::mutex> guard(m_Mutex);
    if (--m_nReaders == 0 && m_nBlocked > 0) {
        m_Released.notify_all();
    }
}

void CReadWriteLock::ReleaseExclusive() {
    const std::lock_guard<std::mutex> guard(m_Mutex);
    m_bWriter = false;
    if (m_nBlocked > 0) {
        m_Released.notify_all();
    }
}
