// The completion-port model's entry points: whether it can run, starting and stopping its
// scheduler, the fiber wait of socket requests, and the listener side used by the instances.
//
// The model runs when fibers and our completion port exist (ResolveFiberFunctions and
// ResolveCompletionPortFunctions find out), the worker-thread setting is not 0 and the
// site asks for it (m_bUseCompletionPort). StartFiberScheduler makes the port, starts the
// completion-port threads (fibers/port_thread.h) and the fiber reaper
// (fibers/fiber_reaper.h), and installs FiberWaitForIo as the socket wait of every overlapped
// request (fibers/fiber_overlapped.h): on a connection fiber the request's wait parks the
// fiber until its socket is ready, its deadline passes or its connection is told to stop, and the
// thread runs other fibers meanwhile; anywhere else the thread model's wait runs.
// StopFiberScheduler ends the fibers and the threads and removes the wait again.
//
// The instance side: AssociateListener registers a started instance's listener with the port
// (the instance keeps the returned key as its m_pAcceptKey), PostAcceptRequests posts its
// m_nPendingAccepts accept requests, CloseListenerKey aborts them and frees the key before
// the listener closes. RunOnFiber runs a function on a fiber of a port thread (tests, tools).
//
// Everything here runs on the window thread (start, stop, instance Start/Stop), except
// FiberWaitForIo (any thread; fiber or not) and RunOnFiber (any thread).
#pragma once

#include "fibers/fiber_overlapped.h"
#include "platform/socket.h"
#include "platform/types.h"

class CFiberContext;
class CServerInstance;

namespace platform {
class CompletionPort;
}

typedef void (*FiberProcedure)(CFiberContext* pContext);

// Whether this system has fibers, and our completion port with its accepts.
extern BOOL g_bFibersAvailable;
extern BOOL g_bCompletionPortAvailable;
// The one completion port while the scheduler runs, else NULL.
extern platform::CompletionPort* g_hCompletionPort;
// The fiber procedure given to StartFiberScheduler.
extern FiberProcedure g_pfnFiberProc;

// Probe the fiber and completion-port functions once (idempotent).
void ResolveFiberFunctions();
void ResolveCompletionPortFunctions();

// Starts nThreads completion-port threads (each with a dequeue wait of nThreads x 15000 ms)
// and the fiber reaper. FALSE (with an event logged) when the port or a thread cannot be made.
BOOL StartFiberScheduler(int nThreads, int nConcurrency, FiberProcedure pfnProc);
// Ends every fiber and thread of the scheduler and closes the port; nothing when not running.
void StopFiberScheduler();
BOOL IsFiberSchedulerRunning();
// The thread procedure of a completion-port thread (its parameter: the scheduler's record).
DWORD CompletionPortThreadProc(LPVOID pParameter);

// The socket wait of an overlapped request (see above): 0 when s is ready for kind,
// WSAETIMEDOUT after dwTimeout ms (INFINITE: none), WSAECONNABORTED when the connection is
// stopped, or the WinSock error of a socket that cannot be watched. On a fiber the outcome is
// also left in pIo: done (1 when ready), error, byte count (the ready poll events) and
// abandoned (1 when the wait gave up).
int FiberWaitForIo(SOCKET s, core::SocketIoKind kind, DWORD dwTimeout, CFiberOverlapped* pIo);
// The pair wait (core::WaitForEitherSocketIo): a connection fiber parks on both sockets at once.
int FiberWaitForEitherIo(SOCKET a, core::SocketIoKind kindA, SOCKET b, core::SocketIoKind kindB,
                         DWORD dwTimeout);

namespace core {

struct PortListenerKey;

// The number of completion-port threads and their dequeue wait (0 when not running).
int GetPortThreadCount();
DWORD GetPortThreadWait();

// Registers the instance's plain or secure listener with the port; NULL (and an event) when
// the scheduler does not run or the socket cannot be watched.
PortListenerKey* AssociateListener(CServerInstance* pInstance, BOOL bSecure);
// Posts nCount accept requests for the listener (kind 5, to any thread).
BOOL PostAcceptRequests(PortListenerKey* pKey, int nCount);
// Aborts the listener's accepts (no thread accepts on it afterwards) and frees the key.
void CloseListenerKey(PortListenerKey* pKey);
// Accept requests pending on the listener (tests).
int GetPendingAcceptCount(PortListenerKey* pKey);

// Runs pfnTask(pParameter) on a new fiber of a port thread (nThread, or any when -1). FALSE
// when the scheduler does not run.
BOOL RunOnFiber(void (*pfnTask)(void*), void* pParameter, int nThread = -1);

}  // namespace core
