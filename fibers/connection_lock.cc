// The connection-owned lock of the template language's named locks.
#include "fibers/connection_lock.h"

#include <algorithm>

#include "base/connection_context.h"
#include "fibers/stop_flag.h"
#include "platform/time.h"

namespace core {
namespace {

// How long one wait lasts before the stop flag is looked at again.
constexpr DWORD kStopCheckSlice = 250;

}  // namespace

ConnectionLock::Result ConnectionLock::Acquire(DWORD dwTimeout) {
    const ConnectionContext* pCaller = &ConnectionContext::Current();
    // Only the caller stores its own address here, so a match cannot change under it. Re-entry
    // also skips the stop check below, so a holder can still nest during a stop.
    if (m_pOwner.load(std::memory_order_acquire) == pCaller) {
        ++m_nDepth;
        return Result::kAcquired;
    }
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (IsStopRequested()) {
            return Result::kStopped;
        }
        DWORD slice = kStopCheckSlice;
        if (dwTimeout != INFINITE) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            if (elapsed >= dwTimeout) {
                return Result::kTimedOut;
            }
            // The last slice is cut to the time left: a time-out of 600 ms waits 250, 250 and then
            // about 100.
            slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, dwTimeout - elapsed));
        }
        if (m_Semaphore.Acquire(slice)) {
            m_pOwner.store(pCaller, std::memory_order_release);
            m_nDepth = 1;
            return Result::kAcquired;
        }
    }
}

void ConnectionLock::Release() {
    // A call by a non-owner is ignored, and at depth 2 only the count drops.
    if (!IsHeldByCaller() || --m_nDepth > 0) {
        return;
    }
    // Cleared before the semaphore is released; afterwards it could wipe out the next owner's
    // entry.
    m_pOwner.store(nullptr, std::memory_order_release);
    m_Semaphore.Release();
}

bool ConnectionLock::IsHeldByCaller() const {
    return m_pOwner.load(std::memory_order_acquire) == &ConnectionContext::Current();
}

}  // namespace core
