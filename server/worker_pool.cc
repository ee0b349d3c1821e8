// Pooled workers: a private heap each, one connection after another, 60 seconds idle at most.
#include "server/worker_pool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "base/event_log.h"
#include "base/holders.h"
#include "base/thread_heap.h"
#include "fibers/stop_flag.h"
#include "platform/exceptions.h"
#include "platform/handles.h"
#include "platform/heap.h"
#include "platform/identity.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "server/connection_stream.h"
#include "server/server_instance.h"

CPtrList g_IdleWorkers;
CCountedLock g_IdleWorkerLock;

namespace core {
namespace {

std::atomic<DWORD> g_dwIdleTimeout{WORKER_IDLE_TIMEOUT};

// The handles of the workers the process started, so that a stop can wait for them.
std::mutex& WorkerHandlesLock() {
    static std::mutex* const s_pLock = new std::mutex;
    return *s_pLock;
}
std::vector<CHandleHolder>& WorkerHandles() {
    static std::vector<CHandleHolder>* const s_pHandles = new std::vector<CHandleHolder>;
    return *s_pHandles;
}

// Copies a handle; an empty holder when the system refuses.
CHandleHolder DuplicateOf(HANDLE h) {
    HANDLE hCopy = 0;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &hCopy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        hCopy = 0;
    }
    return CHandleHolder(hCopy);
}

// Drops the handles of workers that have ended; the caller holds WorkerHandlesLock.
void PruneEndedWorkersLocked() {
    std::vector<CHandleHolder>& handles = WorkerHandles();
    for (size_t i = 0; i < handles.size();) {
        if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
            handles[i] = std::move(handles.back());  // closes the ended worker's handle
            handles.pop_back();
        } else {
            ++i;
        }
    }
}

void RememberWorker(HANDLE hThread) {
    CHandleHolder copy = DuplicateOf(hThread);
    if (copy == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(WorkerHandlesLock());
    PruneEndedWorkersLocked();
    WorkerHandles().push_back(std::move(copy));
}

// Frees a worker's record with its job, stream (the socket closes with it) and handles.
void FreeRecord(CWorkerRecord* pRecord) {
    CThreadHeapScope heap(0);
    delete pRecord;
}

// A record that no thread owns yet; freeing it closes the connection.
struct RecordDeleter {
    void operator()(CWorkerRecord* pRecord) const { FreeRecord(pRecord); }
};
using OwnedRecord = std::unique_ptr<CWorkerRecord, RecordDeleter>;

enum class Wake { kConnection, kEnd };

// After the wake event was found set: a connection when the job names an instance.
Wake WokenWith(const CWorkerRecord* pRecord) {
    return pRecord->m_pJob->m_pInstance ? Wake::kConnection : Wake::kEnd;
}

// Queues the worker as idle and waits for its next connection. A worker that finishes its
// connection while the server stops ends instead: the stop may have released the idle workers
// already, and would otherwise leave this one waiting out its idle time.
Wake WaitForNextConnection(CWorkerRecord* pRecord) {
    {
        CCountedLockHolder lock(&g_IdleWorkerLock);
        // A connection that outlasted the stop's first wait ends while the server stops: its
        // worker would queue after the stop released the idle ones and stay for its whole idle
        // time. The flag is raised before that release, which takes this lock: looked at under
        // it, the flag is either seen here or the release finds this record queued.
        if (IsServerStopping()) {
            return Wake::kEnd;
        }
        CThreadHeapScope heap(0);
        ResetEvent(pRecord->m_hWakeEvent);
        g_IdleWorkers.AddTail(pRecord);
    }
    if (WaitForSingleObject(pRecord->m_hWakeEvent, g_dwIdleTimeout.load()) == WAIT_OBJECT_0) {
        return WokenWith(pRecord);
    }
    // Timed out: an accept thread may have taken the record just now.
    CCountedLockHolder lock(&g_IdleWorkerLock);
    if (WaitForSingleObject(pRecord->m_hWakeEvent, 0) == WAIT_OBJECT_0) {
        return WokenWith(pRecord);
    }
    CThreadHeapScope heap(0);
    const POSITION pos = g_IdleWorkers.Find(pRecord);
    if (pos != nullptr) {
        g_IdleWorkers.RemoveAt(pos);
    }
    return Wake::kEnd;
}

}  // namespace

DWORD GetWorkerIdleTimeout() {
    return g_dwIdleTimeout.load();
}

void SetWorkerIdleTimeout(DWORD dwTimeout) {
    g_dwIdleTimeout.store(dwTimeout);
}

void DispatchConnection(CServerInstance* pInstance, SOCKET s, SOCKET listenSocket,
                        DWORD dwClientAddress, BOOL bSecure) {
    CThreadHeapScope heap(0);
    {
        CCountedLockHolder lock(&g_IdleWorkerLock);
        if (!g_IdleWorkers.IsEmpty()) {
            auto* pRecord = static_cast<CWorkerRecord*>(g_IdleWorkers.RemoveHead());
            CConnectionJob* pJob = pRecord->m_pJob.get();
            pJob->m_pInstance.reset(pInstance);
            pJob->m_ListenSocket = listenSocket;
            pJob->m_dwClientAddress = dwClientAddress;
            pJob->m_dwReserved = 0;
            pJob->m_bSecure = bSecure;
            pRecord->m_pStream->m_dwTimeout = pInstance->TimeoutMilliseconds();
            pRecord->m_pStream->Attach(s);
            SetEvent(pRecord->m_hWakeEvent);
            return;
        }
    }
    // No idle worker: a new one. Until its thread runs, the record is ours to free, and
    // freeing it closes the connection.
    OwnedRecord pRecord;
    try {
        pRecord.reset(new CWorkerRecord);
        pRecord->m_pJob = std::make_unique<CConnectionJob>();
        pRecord->m_pStream = std::make_unique<CConnectionStream>();
    } catch (...) {
        closesocket(s);
        throw;
    }
    pRecord->m_pStream->Attach(s);
    pRecord->m_hWakeEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    const HANDLE hThread =
        pRecord->m_hWakeEvent == 0
            ? 0
            : CreateThread(nullptr, 0, &WorkerThreadProc, pRecord.get(), CREATE_SUSPENDED, nullptr);
    if (hThread == 0) {
        AfxThrowMemoryException();
    }
    CWorkerRecord* const pStarted = pRecord.release();  // the thread's from now on
    pStarted->m_hThread.Reset(hThread);
    pStarted->m_pJob->m_pInstance.reset(pInstance);
    pStarted->m_pJob->m_ListenSocket = listenSocket;
    pStarted->m_pJob->m_dwClientAddress = dwClientAddress;
    pStarted->m_pJob->m_bSecure = bSecure;
    pStarted->m_pStream->m_dwTimeout = pInstance->TimeoutMilliseconds();
    RememberWorker(hThread);
    ResumeThread(hThread);
}

void ReleaseIdleWorkers() {
    CCountedLockHolder lock(&g_IdleWorkerLock);
    CThreadHeapScope heap(0);
    while (!g_IdleWorkers.IsEmpty()) {
        auto* pRecord = static_cast<CWorkerRecord*>(g_IdleWorkers.RemoveHead());
        pRecord->m_pJob->m_pInstance.reset();
        SetEvent(pRecord->m_hWakeEvent);
    }
}

BOOL WaitForWorkersToEnd(DWORD dwTimeout) {
    std::vector<CHandleHolder> handles;
    {
        std::lock_guard<std::mutex> lock(WorkerHandlesLock());
        PruneEndedWorkersLocked();
        for (const CHandleHolder& h : WorkerHandles()) {
            CHandleHolder copy = DuplicateOf(h);
            if (copy != 0) {
                handles.push_back(std::move(copy));
            }
        }
    }
    const ULONGLONG nStart = GetTickCount64();
    BOOL bAllEnded = TRUE;
    for (const CHandleHolder& h : handles) {
        const ULONGLONG nElapsed = GetTickCount64() - nStart;
        const DWORD dwLeft = nElapsed >= dwTimeout ? 0 : static_cast<DWORD>(dwTimeout - nElapsed);
        if (WaitForSingleObject(h, dwLeft) != WAIT_OBJECT_0) {
            bAllEnded = FALSE;
        }
    }
    std::lock_guard<std::mutex> lock(WorkerHandlesLock());
    PruneEndedWorkersLocked();
    return bAllEnded;
}

int GetLiveWorkerCount() {
    std::lock_guard<std::mutex> lock(WorkerHandlesLock());
    PruneEndedWorkersLocked();
    return static_cast<int>(WorkerHandles().size());
}

}  // namespace core

DWORD WorkerThreadProc(LPVOID pParameter) {
    platform::DropInheritedIdentity();  // connections start as the server
    auto* pRecord = static_cast<CWorkerRecord*>(pParameter);
    const HANDLE hHeap =
        HeapCreate(HEAP_NO_SERIALIZE | HEAP_REUSE_SMALL_BLOCKS, core::WORKER_HEAP_SIZE, 0);
    BOOL bSlotHeld = pRecord->m_pJob->m_pInstance ? TRUE : FALSE;
    try {
        if (hHeap == 0) {
            AfxThrowMemoryException();
        }
        g_hThreadHeap = hHeap;
        std::srand(static_cast<unsigned>(GetTickCount64()));
        while (pRecord->m_pJob->m_pInstance) {
            CServerInstance* pInstance = pRecord->m_pJob->m_pInstance.get();
            pRecord->m_pStream->m_dwClientAddress = pRecord->m_pJob->m_dwClientAddress;
            const POSITION pos = pInstance->m_Workers.Add(pRecord->m_pStream.get(), hHeap);
            pInstance->RunConnection(pRecord->m_pStream.get(), pRecord->m_pJob.get());
            pInstance->m_Workers.Remove(pos);
            pInstance->ReleaseConnectionSlot();
            bSlotHeld = FALSE;
            {
                CThreadHeapScope heap(0);
                pRecord->m_pJob->m_pInstance.reset();  // may be the instance's last reference
            }
            platform::TrimHeap(hHeap);  // an idle worker keeps no spare blocks
            if (core::WaitForNextConnection(pRecord) != core::Wake::kConnection) {
                break;
            }
            bSlotHeld = TRUE;
        }
    } catch (CException* e) {
        e->Delete();
        LogEvent(2, platform::kEventWarning, "a pooled worker ended by an exception");
    } catch (...) {
        LogEvent(2, platform::kEventWarning, "a pooled worker ended by an exception");
    }
    // A connection handed over but never run still holds its slot.
    if (bSlotHeld && pRecord->m_pJob->m_pInstance) {
        pRecord->m_pJob->m_pInstance->ReleaseConnectionSlot();
    }
    g_hThreadHeap = 0;
    if (hHeap != 0) {
        HeapDestroy(hHeap);
    }
    core::FreeRecord(pRecord);
    return core::WORKER_EXIT_CODE;
}
