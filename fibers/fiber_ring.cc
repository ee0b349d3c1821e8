// The scheduler's ring buffers.
#include "fibers/fiber_ring.h"

#include "base/thread_heap.h"

// Equal indexes mean an empty ring, so one slot stays unused: a capacity of 8 holds 7 entries.
// Push grows the storage before that last slot would be filled, then writes at m_nWrite, while Pop
// reads at m_nRead. Both indexes wrap by masking, which needs the power-of-two capacity.
CFiberRing::CFiberRing(int nExponent)
    : m_nRead(0),
      m_nWrite(0),
      m_nCapacity(1 << nExponent),
      m_nMask((1 << nExponent) - 1),
      m_nExponent(nExponent) {
    CThreadHeapScope heap(0);
    m_pEntries.reset(new CFiberRingEntry[static_cast<size_t>(m_nCapacity)]);
}

void CFiberRing::Push(LPVOID pFiber, CFiberContext* pContext) {
    if (((m_nWrite + 1) & m_nMask) == m_nRead) {
        Grow();
    }
    m_pEntries[m_nWrite] = CFiberRingEntry{pFiber, pContext};
    m_nWrite = (m_nWrite + 1) & m_nMask;
}

BOOL CFiberRing::Pop(CFiberRingEntry* pEntry) {
    if (IsEmpty()) {
        return FALSE;
    }
    *pEntry = m_pEntries[m_nRead];
    m_nRead = (m_nRead + 1) & m_nMask;
    return TRUE;
}

void CFiberRing::Grow() {
    const int nCount = GetCount();
    const int nCapacity = m_nCapacity * 2;
    std::unique_ptr<CFiberRingEntry[]> pEntries;
    {
        CThreadHeapScope heap(0);
        pEntries.reset(new CFiberRingEntry[static_cast<size_t>(nCapacity)]);
    }
    // With capacity 4, read 3 and write 2, the entries at 3, 0 and 1 move to 0, 1 and 2, and the
    // indexes become 0 and 3.
    for (int i = 0; i < nCount; ++i) {
        pEntries[i] = m_pEntries[(m_nRead + i) & m_nMask];
    }
    {
        CThreadHeapScope heap(0);  // the old storage came from the process heap as well
        m_pEntries = std::move(pEntries);
    }
    m_nRead = 0;
    m_nWrite = nCount;
    m_nCapacity = nCapacity;
    m_nMask = nCapacity - 1;
    ++m_nExponent;
}
