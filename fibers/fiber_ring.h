// CFiberRing: a growable ring buffer of {fiber, context} entries, oldest first.
//
// The fiber scheduler keeps three per completion-port thread: the fibers ready to run, the
// idle connection fibers kept for reuse and the fibers that ended. The capacity is a power of
// two; a push into a full ring rebuilds it with twice the capacity, copying the entries in
// order from the read index, so the ring never refuses an entry and never shrinks.
//
// Ownership: the ring owns its storage, allocated from the process heap (a ring outlives any
// fiber's heap); it does not own the fibers or contexts it names. No locks: a ring belongs to
// one completion-port thread and is touched only by the fibers running on it.
#pragma once

#include <memory>

#include "platform/types.h"

class CFiberContext;

struct CFiberRingEntry {
    LPVOID m_pFiber;
    CFiberContext* m_pContext;
};

class CFiberRing {
  public:
    // A ring with 2^nExponent entries.
    explicit CFiberRing(int nExponent);
    CFiberRing(const CFiberRing&) = delete;
    CFiberRing& operator=(const CFiberRing&) = delete;

    BOOL IsEmpty() const { return m_nRead == m_nWrite; }
    int GetCount() const { return static_cast<int>((m_nWrite - m_nRead) & m_nMask); }
    int GetCapacity() const { return m_nCapacity; }

    void Push(LPVOID pFiber, CFiberContext* pContext);
    // Takes the oldest entry; FALSE when the ring is empty.
    BOOL Pop(CFiberRingEntry* pEntry);
    // The oldest entry, or NULL when the ring is empty.
    const CFiberRingEntry* Peek() const { return IsEmpty() ? nullptr : &m_pEntries[m_nRead]; }
    // The entry nIndex places after the oldest (0 <= nIndex < GetCount()).
    const CFiberRingEntry& At(int nIndex) const { return m_pEntries[(m_nRead + nIndex) & m_nMask]; }

  private:
    void Grow();

    std::unique_ptr<CFiberRingEntry[]> m_pEntries;
    int m_nRead;
    int m_nWrite;
    int m_nCapacity;
    int m_nMask;
    int m_nExponent;
};
