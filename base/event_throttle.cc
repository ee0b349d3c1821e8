/*
 * Counts events in fixed windows without a lock. The caller whose compare-exchange moves the
 * window start zeroes the count and collects the number left out; then each caller takes its place
 * with one atomic increment.
 */
#include "base/event_throttle.h"

namespace core {

bool EventThrottle::Admit(ULONGLONG nNow, int* pnLeftOut, int nPerMinute) {
    *pnLeftOut = 0;
    ULONGLONG nStart = m_nWindowStart.load(std::memory_order_acquire);
    // A start of 0 means no window is open, so a tick of 0 is stored as 1.
    if ((nStart == 0 || nNow - nStart >= kWindowMs) &&
        m_nWindowStart.compare_exchange_strong(nStart, nNow != 0 ? nNow : 1,
                                               std::memory_order_acq_rel)) {
        m_nInWindow.store(0, std::memory_order_release);
        *pnLeftOut = m_nLeftOut.exchange(0, std::memory_order_acq_rel);
    }
    // fetch_add returns the count before the increment: with nPerMinute 5, results 0 to 4 pass and
    // 5 is left out.
    if (m_nInWindow.fetch_add(1, std::memory_order_acq_rel) < nPerMinute) {
        return true;
    }
    m_nLeftOut.fetch_add(1, std::memory_order_acq_rel);
    return false;
}

void EventThrottle::Reset() {
    m_nWindowStart.store(0, std::memory_order_release);
    m_nInWindow.store(0, std::memory_order_release);
    m_nLeftOut.store(0, std::memory_order_release);
}

}  // namespace core
