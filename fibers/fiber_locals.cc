// Saving and restoring a fiber's per-thread values around a switch.
#include "fibers/fiber_locals.h"

#include <errno.h>

#include "base/connection_context.h"
#include "base/thread_heap.h"
#include "base/thread_token.h"
#include "fibers/stop_flag.h"
#include "platform/identity.h"
#include "templates/budget.h"

namespace core {

void FiberLocals::Leave(HANDLE* phActing) {
    m_nErrno = errno;
    m_dwLastError = GetLastError();
    m_hHeap = g_hThreadHeap;
    g_hThreadHeap = 0;  // the switch itself allocates from the process heap
    m_hToken = g_hThreadToken;
    g_hThreadToken = 0;    // still the fiber's: not closed
    *phActing = m_hToken;  // a fiber's identity follows its token
    m_pConnection = ConnectionContext::Exchange(nullptr);
    m_pBudget = templates::ExchangeCurrentBudget(nullptr);
    m_pStopFlag = ExchangeStopFlag(nullptr);
}

void FiberLocals::Enter(HANDLE* phActing) const {
    ExchangeStopFlag(m_pStopFlag);
    templates::ExchangeCurrentBudget(m_pBudget);
    ConnectionContext::Exchange(m_pConnection);
    g_hThreadToken = m_hToken;
    if (*phActing != m_hToken) {
        if (m_hToken != 0) {
            ImpersonateToken(m_hToken);
        } else {
            RevertToSelf();
        }
        *phActing = m_hToken;
    }
    g_hThreadHeap = m_hHeap;
    SetLastError(m_dwLastError);
    errno = m_nErrno;
}

}  // namespace core
