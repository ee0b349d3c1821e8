// Lending a waiting caller's per-thread values to the thread that works for it.
#include "fibers/caller_locals.h"

#include "base/connection_context.h"
#include "base/thread_heap.h"
#include "base/thread_token.h"
#include "fibers/stop_flag.h"
#include "platform/identity.h"
#include "templates/budget.h"

namespace core {

CallerLocals CallerLocals::Capture() {
    CallerLocals locals;
    locals.m_hHeap = g_hThreadHeap;
    locals.m_hToken = g_hThreadToken;
    locals.m_pConnection = &ConnectionContext::Current();
    locals.m_pBudget = templates::CurrentBudget();
    // Swapping in null is how the current flag is read; the next call puts it straight back, so
    // the caller keeps it.
    locals.m_pStopFlag = ExchangeStopFlag(nullptr);
    ExchangeStopFlag(locals.m_pStopFlag);
    return locals;
}

// Each exchange installs the lent value and returns the old one to save.
CallerLocalsBinding::CallerLocalsBinding(const CallerLocals& locals)
    : m_hSavedHeap(g_hThreadHeap),
      m_hSavedToken(g_hThreadToken),
      m_pSavedConnection(ConnectionContext::Exchange(locals.m_pConnection)),
      m_pSavedBudget(templates::ExchangeCurrentBudget(locals.m_pBudget)),
      m_pSavedStopFlag(ExchangeStopFlag(locals.m_pStopFlag)) {
    g_hThreadToken = locals.m_hToken;
    // A zero token leaves the thread's identity alone; the recorded result makes the destructor
    // revert only an impersonation that took effect.
    if (locals.m_hToken != 0) {
        m_bImpersonated = ImpersonateToken(locals.m_hToken) != FALSE;
    }
    g_hThreadHeap = locals.m_hHeap;
}

CallerLocalsBinding::~CallerLocalsBinding() {
    // The heap is switched last on entry and put back first here, so the other exchanges run with
    // the working thread's own heap.
    g_hThreadHeap = m_hSavedHeap;
    if (m_bImpersonated) {
        RevertToSelf();
    }
    g_hThreadToken = m_hSavedToken;  // the caller's token is not closed here
    ExchangeStopFlag(m_pSavedStopFlag);
    templates::ExchangeCurrentBudget(m_pSavedBudget);
    ConnectionContext::Exchange(m_pSavedConnection);
}

}  // namespace core
