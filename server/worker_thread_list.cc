// The busy-worker list of an instance.
#include "server/worker_thread_list.h"

#include <memory>

#include "base/event_log.h"
#include "base/thread_heap.h"
#include "platform/handles.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "server/connection_stream.h"

CWorkerThreadList::~CWorkerThreadList() {
    // Workers remove their own entries before the instance can go; what is left is freed.
    CThreadHeapScope heap(0);
    while (!m_Entries.IsEmpty()) {
        delete m_Entries.RemoveHead();
    }
}

POSITION CWorkerThreadList::Add(CConnectionStream* pStream, HANDLE hHeap, BOOL bFiber) {
    // The entry is made before the lock is taken: only its insertion is under it.
    CThreadHeapScope heap(0);
    auto pEntry = std::make_unique<Entry>();
    HANDLE hThread = 0;
    if (!bFiber && !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                    &hThread, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        hThread = 0;
    }
    pEntry->m_hThread.Reset(hThread);
    pEntry->m_dwThreadId = GetCurrentThreadId();
    pEntry->m_socket = pStream->m_socket;
    pEntry->m_hHeap = hHeap;
    pEntry->m_dwStartTick = GetTickCount64();
    pEntry->m_pStream = pStream;
    pEntry->m_bSocketClosed = FALSE;
    CCountedLockHolder lock(&m_Lock);
    const POSITION pos = m_Entries.AddTail(pEntry.get());
    pEntry.release();  // the list's now
    return pos;
}

void CWorkerThreadList::Remove(POSITION pos) {
    Entry* pEntry = nullptr;
    {
        CCountedLockHolder lock(&m_Lock);
        pEntry = m_Entries.GetAt(pos);
        m_Entries.RemoveAt(pos);
    }
    CThreadHeapScope heap(0);
    delete pEntry;  // its thread handle with it
}

void CWorkerThreadList::CloseSockets() {
    CCountedLockHolder lock(&m_Lock);
    for (POSITION pos = m_Entries.GetHeadPosition(); pos != nullptr;) {
        Entry* pEntry = m_Entries.GetNext(pos);
        // Only shut down: the worker closes its own socket, so its number is never reused
        // while another thread still acts on it.
        pEntry->m_pStream->ShutdownSocket();
        pEntry->m_bSocketClosed = TRUE;
    }
}

int CWorkerThreadList::TerminateAll() {
    CCountedLockHolder lock(&m_Lock);
    int nBusy = 0;
    for (POSITION pos = m_Entries.GetHeadPosition(); pos != nullptr;) {
        Entry* pEntry = m_Entries.GetNext(pos);
        pEntry->m_pStream->ShutdownSocket();
        CString strText;
        strText.Format(
            "a connection of thread %u was still running at the stop; it ends by "
            "itself",
            pEntry->m_dwThreadId);
        LogEvent(2, platform::kEventWarning, strText);
        ++nBusy;
    }
    return nBusy;
}

int CWorkerThreadList::GetCount() {
    CCountedLockHolder lock(&m_Lock);
    return static_cast<int>(m_Entries.GetCount());
}
