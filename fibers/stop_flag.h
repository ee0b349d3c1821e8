// The stop flags that reach a connection blocked anywhere but on its own socket.
//
// A stopping instance first waits for its connections, then shuts their sockets down, which
// ends every wait on those sockets. A connection blocked elsewhere (an event, a sleep, a child
// program, a long template) is reached through its instance's abort flag: the calling thread
// (or fiber) names the flag of the connection it serves (StopFlagBinding, installed by
// CServerInstance::RunConnection), and every blocking wait of ours looks at it:
//  - the socket waits of fibers/fiber_overlapped.h end with WSAECONNABORTED;
//  - the alertable waits of platform/wait.h end with WAIT_IO_COMPLETION (the process-wide stop
//    hook answers for the calling thread);
//  - the template budget ends an expansion at its next step. That check is process-wide: it
//    sees the server flag, raised when the first instance of a stop starts aborting its
//    connections and lowered when the stop is over.
// InstallStopHooks connects the last two once; RaiseAbort wakes the sleeping waits so that
// they look again.
//
// The flags are atomics; the binding is per thread (a fiber scheduler exchanges it on every
// switch, as it does for the fiber's heap). No locks.
#pragma once

#include <atomic>

namespace core {

// Makes pFlag the calling thread's connection flag for the scope (NULL: none).
class StopFlagBinding {
  public:
    explicit StopFlagBinding(const std::atomic<bool>* pFlag);
    ~StopFlagBinding();
    StopFlagBinding(const StopFlagBinding&) = delete;
    StopFlagBinding& operator=(const StopFlagBinding&) = delete;

  private:
    const std::atomic<bool>* m_pPrevious;
};

// The flag bound on this thread, or NULL; for a fiber scheduler's switch.
const std::atomic<bool>* ExchangeStopFlag(const std::atomic<bool>* pFlag);

// TRUE when the calling thread's connection is to stop.
bool IsStopRequested();

// Connects the platform's alertable waits and the template budget to these flags. Idempotent.
void InstallStopHooks();

// Sets *pFlag and the server flag, then wakes every alertable wait so that it looks again.
void RaiseAbort(std::atomic<bool>* pFlag);
// Lowers the server flag (the end of a stop, or a start).
void ClearServerStop();
// The server flag that the template budget sees.
bool IsServerStopping();

}  // namespace core
