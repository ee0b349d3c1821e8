#include "base/connection_context.h"

namespace core {
namespace {

// The installed context of this thread; NULL means the thread's own. Constant-initialised and
// without a destructor, so it is safe at any time of a thread's life.
constinit thread_local ConnectionContext* t_pCurrent = nullptr;

ConnectionContext& ThreadOwnContext() {
    thread_local ConnectionContext own;
    return own;
}

}  // namespace

ConnectionContext& ConnectionContext::Current() {
    return t_pCurrent ? *t_pCurrent : ThreadOwnContext();
}

ConnectionContext* ConnectionContext::Exchange(ConnectionContext* pContext) {
    ConnectionContext* pPrevious = t_pCurrent;
    t_pCurrent = pContext;
    return pPrevious;
}

bool ConnectionContext::IsHeld(const void* pObject) const {
    for (size_t i = 0; i < m_nHeld; ++i) {
        if (m_held[i] == pObject) {
            return true;
        }
    }
    return false;
}

ConnectionContext::HeldMark::HeldMark(const void* pObject)
    : m_context(Current()), m_bRecorded(m_context.m_nHeld < kMaxHeld) {
    if (m_bRecorded) {
        m_context.m_held[m_context.m_nHeld++] = pObject;
    }
}

ConnectionContext::HeldMark::~HeldMark() {
    // Marks end in reverse order of their making (they live on the stack of one connection).
    if (m_bRecorded) {
        --m_context.m_nHeld;
    }
}

}  // namespace core
