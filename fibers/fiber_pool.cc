// Connection fibers: their procedure, their making and deleting, the pool's idle lifetime.
#include "fibers/fiber_pool.h"

#include <atomic>
#include <memory>

#include "base/thread_heap.h"
#include "fibers/fiber_context.h"
#include "fibers/port_thread.h"
#include "platform/exceptions.h"
#include "platform/fiber.h"
#include "platform/heap.h"
#include "server/connection_job.h"
#include "server/connection_stream.h"
#include "server/server_instance.h"

namespace core {
namespace {

std::atomic<DWORD> g_dwIdleLifetime{FIBER_IDLE_LIFETIME};

// A context with its fiber, on the calling port thread (process heap installed by the caller).
std::unique_ptr<CFiberContext> MakeContext() {
    auto pContext = std::make_unique<CFiberContext>();
    pContext->m_pThread = PortThread::Current();
    pContext->m_Locals.m_pConnection = &pContext->m_Connection;
    pContext->m_Timer.m_pOwner = pContext.get();
    pContext->m_Wait.m_pContext = pContext.get();
    pContext->m_pFiber = CreateFiber(0, &PortThread::FiberEntry, pContext.get());
    if (pContext->m_pFiber == nullptr) {
        AfxThrowMemoryException();
    }
    return pContext;
}

// One accepted connection on the running fiber, from the slot to its end.
void ServeAccepted(CFiberContext* pContext, CServerInstance* pInstance) {
    CConnectionStream* pStream = pContext->m_pStream;
    if (!pInstance->AcquireConnectionSlot()) {
        pStream->Close();  // refused without an answer
        pStream->Reset();
        return;
    }
    CConnectionSlotHolder slot(pInstance);
    POSITION pos = nullptr;
    {
        CThreadHeapScope heap(0);
        pos = pInstance->m_Workers.Add(pStream, pContext->m_hHeap, TRUE);
    }
    pInstance->RunConnection(pStream, pContext->m_pJob);
    CThreadHeapScope heap(0);
    pInstance->m_Workers.Remove(pos);
}

}  // namespace

DWORD GetFiberIdleLifetime() {
    return g_dwIdleLifetime.load(std::memory_order_relaxed);
}

void SetFiberIdleLifetime(DWORD dwLifetime) {
    g_dwIdleLifetime.store(dwLifetime, std::memory_order_relaxed);
}

CFiberContext* NewTaskContext(void (*pfnTask)(void*), void* pParameter) {
    CThreadHeapScope heap(0);
    std::unique_ptr<CFiberContext> pContext = MakeContext();
    pContext->m_pfnTask = pfnTask;
    pContext->m_pTaskParameter = pParameter;
    return pContext.release();
}

void DeleteFiberContext(CFiberContext* pContext) {
    if (pContext == nullptr) {
        return;
    }
    CThreadHeapScope heap(0);
    DeleteFiber(pContext->m_pFiber);
    delete pContext->m_pStream;
    delete pContext->m_pJob;  // its instance reference may be the last one
    if (pContext->m_hHeap != 0) {
        HeapDestroy(pContext->m_hHeap);
    }
    delete pContext;
}

}  // namespace core

CFiberContext* NewFiberContext(CServerInstance* pInstance, BOOL bSecure) {
    CThreadHeapScope heap(0);
    std::unique_ptr<CFiberContext> pContext = core::MakeContext();
    auto pStream = std::make_unique<CConnectionStream>();
    auto pJob = std::make_unique<CConnectionJob>();
    pJob->m_pInstance = core::InstanceRef(pInstance);
    pJob->m_ListenSocket = (bSecure ? pInstance->m_SecureListener : pInstance->m_Listener).m_socket;
    pJob->m_bSecure = bSecure;
    pContext->m_pStream = pStream.release();
    pContext->m_pJob = pJob.release();
    return pContext.release();
}

void ConnectionFiberProc(CFiberContext* pContext) {
    // Only this fiber installs its heap (or a helper it lent its values to while it waits), so the
    // heap may keep the request's small blocks for reuse without a lock.
    const HANDLE hHeap = HeapCreate(HEAP_REUSE_SMALL_BLOCKS, core::FIBER_HEAP_SIZE, 0);
    if (hHeap == 0) {
        AfxThrowMemoryException();
    }
    pContext->m_hHeap = hHeap;
    g_hThreadHeap = hHeap;
    while (!pContext->m_bQuit) {
        CServerInstance* pInstance = pContext->m_pJob->m_pInstance.get();
        if (pInstance != nullptr) {
            core::ServeAccepted(pContext, pInstance);
        }
        {
            CThreadHeapScope heap(0);
            pContext->m_pJob->m_pInstance.reset();  // may be the instance's last reference
        }
        platform::TrimHeap(hHeap);  // a pooled fiber keeps no spare blocks
        FiberReturnToPool();        // resumes with the next connection, or to quit
    }
    g_hThreadHeap = 0;
    pContext->m_hHeap = 0;
    HeapDestroy(hHeap);
}

void FiberReturnToPool() {
    core::PortThread::Current()->ReturnToPool();
}

void FiberExit() {
    core::PortThread::Current()->ExitFiber();
}
