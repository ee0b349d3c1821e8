// core::FiberLocals: the per-thread values that belong to the fiber running on the thread.
//
// Many fibers take turns on one completion-port thread, and each must find its own values of
// everything the program keeps per thread: the thread heap (g_hThreadHeap), the logon token
// (g_hThreadToken) and the identity the thread acts as, the connection context
// (core::ConnectionContext), the current expansion budget (templates::CurrentBudget), the
// connection's stop flag (fibers/stop_flag.h), errno and the last error. A fiber saves them
// into its own record when it switches away (Leave) and installs them again when it is
// resumed (Enter). The C++ exception state is switched by platform/fiber itself.
//
// The identity: Enter impersonates the fiber's token again (or returns the thread to the
// server's own identity when the fiber has none) only when the thread acts as another token at
// that moment; *phActing is the caller's record of the token the thread acts as.
//
// No locks: a record belongs to its fiber, and both calls run on the fiber's own thread.
#pragma once

#include <atomic>

#include "platform/types.h"

namespace templates {
class ExpansionBudget;
}

namespace core {

class ConnectionContext;

struct FiberLocals {
    HANDLE m_hHeap = 0;
    HANDLE m_hToken = 0;
    ConnectionContext* m_pConnection = nullptr;
    templates::ExpansionBudget* m_pBudget = nullptr;
    const std::atomic<bool>* m_pStopFlag = nullptr;
    int m_nErrno = 0;
    DWORD m_dwLastError = 0;

    // Takes the thread's values into this record (the thread keeps nothing of them) and notes
    // the identity the thread acts as.
    void Leave(HANDLE* phActing);
    // Installs this record's values on the thread.
    void Enter(HANDLE* phActing) const;
};

}  // namespace core
