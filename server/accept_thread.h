// The accept thread of one listener (the thread model), and AcceptThreadProc.
//
// Each listener of a started instance has one accept thread: it accepts connections, waits
// for a connection slot and hands each connection to an idle pooled worker, or to a new one
// (server/worker_pool.h). It ends when the stop shuts the listener down (accept then fails).
// Transient failures of accept (no descriptors or buffers left for a moment) do not end it: it
// pauses briefly and accepts again, so a short shortage never leaves a service deaf.
//
// Ownership: the instance owns its core::AcceptThread objects (std::unique_ptr m_pAcceptThread,
// m_pSecureAcceptThread) and resets them in StopAcceptThread. The thread shares the object's
// state record (std::shared_ptr) and holds a reference to the instance, so neither goes away
// under a thread that has not ended yet. When a pass escapes its guard the thread starts a
// replacement and records it in the same state, so the stop waits for the replacement.
// Locks: the state's thread handle is an atomic; no other lock.
#pragma once

#include <atomic>
#include <memory>

#include "platform/types.h"

class CServerInstance;

namespace core {

class AcceptThread {
  public:
    // Starts the accept thread of pInstance's plain or secure listener; nullptr when the
    // thread cannot be started.
    static AcceptThread* Start(CServerInstance* pInstance, BOOL bSecure);
    ~AcceptThread();
    AcceptThread(const AcceptThread&) = delete;
    AcceptThread& operator=(const AcceptThread&) = delete;

    // Waits up to dwTimeout ms for the thread (and any replacement) to end. TRUE when ended.
    BOOL WaitForEnd(DWORD dwTimeout);

    struct State {
        std::atomic<HANDLE> m_hThread{0};  // the current accept thread
    };

  private:
    AcceptThread() : m_pState(std::make_shared<State>()) {}

    std::shared_ptr<State> m_pState;
};

}  // namespace core

// The parameter record of an accept thread: owning instance and secure flag; made by the
// starter, freed by the thread.
struct CAcceptThreadParameter;

// Thread procedure of one listener; returns the WinSock error that ended the accept loop.
DWORD AcceptThreadProc(LPVOID pParameter);
