// core::CallerLocals: the per-thread values of a waiting caller, lent to the thread that works
// for it.
//
// When a connection's code hands a blocking job to another thread (the database thread, a
// helper thread) and waits for it, the job must run as if the caller ran it: allocate from the
// caller's heap, act as the caller's account (so a template that reads files does so as the
// page's user), see the caller's connection context, expansion budget and stop flag. Capture
// takes these values from the calling thread or fiber without taking them away from it;
// CallerLocalsBinding installs them on the working thread for a scope and puts the working
// thread's own values back at the end (returning it to the server's identity when it
// impersonated). The token stays the caller's: the binding never closes it.
//
// The caller must wait, and must not touch what it lent, until the binding has ended. No lock
// is taken.
#pragma once

#include <atomic>

#include "platform/types.h"

namespace templates {
class ExpansionBudget;
}

namespace core {

class ConnectionContext;

struct CallerLocals {
    HANDLE m_hHeap = 0;
    HANDLE m_hToken = 0;
    ConnectionContext* m_pConnection = nullptr;
    templates::ExpansionBudget* m_pBudget = nullptr;
    const std::atomic<bool>* m_pStopFlag = nullptr;

    // The calling thread's (or running fiber's) values.
    static CallerLocals Capture();
};

class CallerLocalsBinding {
  public:
    explicit CallerLocalsBinding(const CallerLocals& locals);
    ~CallerLocalsBinding();
    CallerLocalsBinding(const CallerLocalsBinding&) = delete;
    CallerLocalsBinding& operator=(const CallerLocalsBinding&) = delete;

  private:
    HANDLE m_hSavedHeap;
    HANDLE m_hSavedToken;
    ConnectionContext* m_pSavedConnection;
    templates::ExpansionBudget* m_pSavedBudget;
    const std::atomic<bool>* m_pSavedStopFlag;
    bool m_bImpersonated = false;
};

}  // namespace core
