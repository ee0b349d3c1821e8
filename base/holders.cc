// Scoped owners of mutexes, handles and mapped views.
#include "base/holders.h"

#include "base/read_write_lock.h"
#include "platform/filemap.h"
#include "platform/handles.h"
#include "platform/sync.h"

CMutexHolder::~CMutexHolder() {
    if (m_hMutex != nullptr) {
        ReleaseMutex(m_hMutex);  // fails harmlessly when the wait did not obtain it
        m_hMutex = nullptr;
    }
}

DWORD CReadLockHolder::Acquire(CReadWriteLock* pLock, DWORD dwTimeout) {
    Release();
    const DWORD dwResult = pLock->AcquireShared(dwTimeout);
    // m_pLock is set only on success, so after a time-out the holder is empty and its destructor
    // releases nothing; the earlier hold is gone either way.
    if (dwResult == 0) {
        m_pLock = pLock;
    }
    return dwResult;
}

void CReadLockHolder::Release() {
    if (m_pLock != nullptr) {
        m_pLock->ReleaseShared();
        m_pLock = nullptr;
    }
}

DWORD CWriteLockHolder::Acquire(CReadWriteLock* pLock, DWORD dwTimeout) {
    // Giving the old hold back first matters when pLock is the same lock: the exclusive request
    // would otherwise wait for this holder's own hold.
    Release();
    const DWORD dwResult = pLock->AcquireExclusive(dwTimeout);
    if (dwResult == 0) {
        m_pLock = pLock;
    }
    return dwResult;
}

void CWriteLockHolder::Release() {
    if (m_pLock != nullptr) {
        m_pLock->ReleaseExclusive();
        m_pLock = nullptr;
    }
}

BOOL CHandleHolder::Close() {
    if (m_h == nullptr) {
        return TRUE;
    }
    const BOOL bResult = CloseHandle(m_h);
    // Cleared even when CloseHandle fails, so the destructor does not close the same value again.
    m_h = nullptr;
    return bResult;
}

LPVOID CMappedViewHolder::Map(HANDLE hMapping, DWORD dwAccess, DWORD dwOffsetHigh,
                              DWORD dwOffsetLow, DWORD dwBytes) {
    // The old view goes first, so pointers into it are invalid after this call even when the new
    // mapping fails.
    Unmap();
    m_pView = MapViewOfFile(hMapping, dwAccess, dwOffsetHigh, dwOffsetLow, dwBytes);
    return m_pView;
}

void CMappedViewHolder::Unmap() {
    if (m_pView != nullptr) {
        UnmapViewOfFile(m_pView);
        m_pView = nullptr;
    }
}
