/*
 * Turns a relative time into one absolute tick and cuts waits to what is left of it; tick 0 stands
 * for no deadline throughout.
 */
#include "server/read_deadline.h"

#include <algorithm>

#include "platform/time.h"

namespace core {

void ReadDeadline::SetIn(ULONGLONG nMs) {
    // Never 0, which means "none".
    m_nAt = std::max<ULONGLONG>(GetTickCount64() + nMs, 1);
}

void ReadDeadline::LimitTo(ULONGLONG nMs) {
    const ULONGLONG nAt = std::max<ULONGLONG>(GetTickCount64() + nMs, 1);
    if (m_nAt == 0 || nAt < m_nAt) {
        m_nAt = nAt;
    }
}

bool ReadDeadline::HasPassed() const {
    return m_nAt != 0 && GetTickCount64() >= m_nAt;
}

DWORD ReadDeadline::Cap(DWORD dwTimeout) const {
    if (m_nAt == 0) {
        return dwTimeout;
    }
    const ULONGLONG nNow = GetTickCount64();
    if (nNow >= m_nAt) {
        return 0;
    }
    const ULONGLONG nLeft = m_nAt - nNow;
    if (dwTimeout == INFINITE || nLeft < dwTimeout) {
        // A very distant deadline is cut to INFINITE - 1, so narrowing cannot wrap it or make the
        // wait endless.
        return static_cast<DWORD>(std::min<ULONGLONG>(nLeft, INFINITE - 1));
    }
    return dwTimeout;
}

}  // namespace core
