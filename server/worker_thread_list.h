// CWorkerThreadList: the busy pooled workers of one service instance.
//
// While a worker serves a connection of an instance it is entered here, so that the
// instance's stop can reach it: CloseSockets shuts every busy connection's socket down (which
// wakes every wait on it, the worker then closes the socket itself), and TerminateAll, which
// cannot end a thread, reports the connections still running after the stop's waits. A worker
// removes its own entry when its connection is over, before its socket number can be reused.
//
// Ownership: the entries are the list's, allocated from the process heap (workers of any heap
// add and remove them); each holds a duplicate of its worker's thread handle, closed with the
// entry. The streams named by the entries belong to their workers and outlive the entries.
// Locks: m_Lock guards the entries; it is never held together with g_IdleWorkerLock.
#pragma once

#include "base/counted_lock.h"
#include "base/holders.h"
#include "platform/collections.h"
#include "platform/socket.h"
#include "platform/types.h"

class CConnectionStream;

class CWorkerThreadList {
  public:
    struct Entry {
        CHandleHolder m_hThread;  // duplicate of the worker's thread handle, or 0 (a fiber's)
        DWORD m_dwThreadId;       // the thread that serves the connection
        SOCKET m_socket;          // the socket the worker serves
        HANDLE m_hHeap;           // the worker's private heap
        ULONGLONG m_dwStartTick;  // when it took the connection
        CConnectionStream* m_pStream;
        BOOL m_bSocketClosed;  // shut down by the stop
    };

    CWorkerThreadList() = default;
    ~CWorkerThreadList();
    CWorkerThreadList(const CWorkerThreadList&) = delete;
    CWorkerThreadList& operator=(const CWorkerThreadList&) = delete;

    // Enters the calling worker, serving pStream with hHeap as its heap; the position to
    // remove it with. A connection fiber (bFiber) keeps no duplicate of its thread's handle:
    // its port thread serves many connections at once, and a handle each costs memory.
    POSITION Add(CConnectionStream* pStream, HANDLE hHeap, BOOL bFiber = FALSE);
    void Remove(POSITION pos);
    // Shuts the socket of every busy worker down (both directions).
    void CloseSockets();
    // Reports every connection still running (an event each) and shuts its socket down
    // again; returns how many there were. The entries stay until their workers remove them.
    int TerminateAll();
    int GetCount();

  private:
    CList<Entry*, Entry*> m_Entries;
    CCountedLock m_Lock;
};
