// The pooled workers: threads that run accepted connections, shared by all instances.
//
// An accept thread hands each connection to the oldest idle worker (g_IdleWorkers) or, when
// none waits, starts a new one (core::StartWorker). A worker runs the connection on its own
// private heap (256 KB initially, growable), then waits up to 60 seconds in the idle queue for
// the next connection of any instance and ends when none comes (at once while the server
// stops, so that no worker outlives a stop). While it serves a connection it
// is entered in that instance's busy list (server/worker_thread_list.h).
//
// Ownership: a worker's record, job and stream are allocated from the process heap and belong
// to the worker, which frees them when it ends; everything its connections allocated goes with
// its private heap. The process keeps the handles of the workers it started so that a stop can
// wait for them to end (WaitForWorkersToEnd).
//
// Locks: g_IdleWorkerLock guards g_IdleWorkers and the hand-over of a connection to an idle
// record; it is never held together with a busy list's lock. A worker's wake event is
// manual-reset: reset under the lock before the record is queued, set (by the accept thread or
// the stop) after the record left the queue, so a set event always means the record is out.
#pragma once

#include <memory>

#include "base/counted_lock.h"
#include "base/holders.h"
#include "platform/collections.h"
#include "platform/socket.h"
#include "platform/types.h"
#include "server/connection_job.h"
#include "server/connection_stream.h"

// Freed with the process heap current (the members go in reverse order: the job first, as
// its instance reference may be the last one, then the stream, whose socket closes with it).
class CWorkerRecord {
  public:
    CHandleHolder m_hThread;
    CEventHandle m_hWakeEvent;  // manual-reset
    std::unique_ptr<CConnectionStream> m_pStream;
    std::unique_ptr<CConnectionJob> m_pJob;
};

// The idle workers' records, oldest first, and their lock.
extern CPtrList g_IdleWorkers;
extern CCountedLock g_IdleWorkerLock;

// Thread procedure of one pooled worker (its CWorkerRecord); returns 67.
DWORD WorkerThreadProc(LPVOID pRecord);

namespace core {

// The exit code of a worker that ended by itself.
constexpr DWORD WORKER_EXIT_CODE = 67;
// The size a worker's heap starts with.
constexpr SIZE_T WORKER_HEAP_SIZE = 256 * 1024;
// How long an idle worker waits for its next connection.
constexpr DWORD WORKER_IDLE_TIMEOUT = 60000;

// Hands the accepted socket s of pInstance to an idle worker or a new one. Throws the class
// library's memory exception when no worker can be made (the socket is closed then).
void DispatchConnection(CServerInstance* pInstance, SOCKET s, SOCKET listenSocket,
                        DWORD dwClientAddress, BOOL bSecure);

// Takes every idle worker out of the queue and wakes it without a connection (it ends).
void ReleaseIdleWorkers();
// Waits up to dwTimeout ms for every worker the process started to end. TRUE when none runs.
BOOL WaitForWorkersToEnd(DWORD dwTimeout);
// The number of workers that have not ended yet.
int GetLiveWorkerCount();
// The idle wait (WORKER_IDLE_TIMEOUT unless changed: tests make it short).
DWORD GetWorkerIdleTimeout();
void SetWorkerIdleTimeout(DWORD dwTimeout);

}  // namespace core
