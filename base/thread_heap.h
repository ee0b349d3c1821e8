// The per-thread heap behind the program's global operator new and operator delete.
//
// Each pooled worker and each connection fiber allocates from a private heap (platform/heap),
// so that the many small allocations of a request are uncontended and the worker's heap can be
// dropped in one step when the worker ends. g_hThreadHeap names the heap that operator new uses
// on the calling thread; 0 means the run-time heap (malloc). CThreadHeapScope switches it for
// a scope and puts the old value back on every way out, exceptions included.
//
// Every block records its heap (platform/heap), so operator delete always returns a block to
// the heap that made it, whichever heap is installed when it is freed and on whichever thread.
// What still belongs to the caller: memory that must outlive the thread heap it came from
// (shared configuration, records handed between threads, list entries of shared lists, thread
// parameters) is allocated with the process heap installed, because destroying a heap frees
// its blocks.
//
// Nothing here takes a lock; the operators take the owning heap's lock only for blocks of a
// created heap (platform/heap). The operators are safe during static initialisation and thread
// exit: g_hThreadHeap is a constant-initialised thread-local with no destructor.
#pragma once

#include "platform/types.h"

// The calling thread's heap for operator new, or 0 for the run-time heap. On fibers the
// scheduler saves and restores it around every switch.
extern constinit thread_local HANDLE g_hThreadHeap;

class CThreadHeapScope {
  public:
    // Installs hHeap (0 for the process heap) until the scope ends.
    explicit CThreadHeapScope(HANDLE hHeap = 0) : m_hSavedHeap(g_hThreadHeap) {
        g_hThreadHeap = hHeap;
    }
    ~CThreadHeapScope() { g_hThreadHeap = m_hSavedHeap; }
    CThreadHeapScope(const CThreadHeapScope&) = delete;
    CThreadHeapScope& operator=(const CThreadHeapScope&) = delete;

  private:
    HANDLE m_hSavedHeap;
};
