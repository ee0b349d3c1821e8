// Scoped owners that give a kernel object back on every exit path, exceptions included.
//
// - CMutexHolder owns only the duty to release a mutex that its creator keeps: the caller
//   stores the handle right before it waits on the mutex with a time-out of its own, and the
//   holder calls ReleaseMutex at the end of the scope whatever the wait returned. When the wait
//   did not obtain the mutex, that release fails harmlessly (ERROR_NOT_OWNER) and is ignored.
// - CReadLockHolder and CWriteLockHolder own one shared or exclusive hold of a CReadWriteLock
//   (base/read_write_lock.h): Acquire takes it (waiting as the lock's Acquire does), the
//   end of the scope gives it back. A holder made with a lock owns a hold its caller took.
// - CHandleHolder closes a handle it owns (Reset closes it and takes another; a move hands it
//   on, so holders can sit in a vector); CEventHandle and CMutexHandle are the same owner for
//   events and mutexes.
// - CMappedViewHolder owns a mapped view (platform/filemap.h) and unmaps it.
// No holder takes a lock of its own; none is copyable.
#pragma once

#include "platform/types.h"

class CReadWriteLock;

class CMutexHolder {
  public:
    explicit CMutexHolder(HANDLE hMutex = nullptr) : m_hMutex(hMutex) {}
    ~CMutexHolder();
    CMutexHolder(const CMutexHolder&) = delete;
    CMutexHolder& operator=(const CMutexHolder&) = delete;

    HANDLE m_hMutex;  // the mutex to release, or NULL
};

class CReadLockHolder {
  public:
    explicit CReadLockHolder(CReadWriteLock* pLock = nullptr) : m_pLock(pLock) {}
    ~CReadLockHolder() { Release(); }
    CReadLockHolder(const CReadLockHolder&) = delete;
    CReadLockHolder& operator=(const CReadLockHolder&) = delete;

    // Takes a shared hold of pLock (a hold owned before is given back first): 0 when taken,
    // WAIT_TIMEOUT when dwTimeout ms passed first.
    DWORD Acquire(CReadWriteLock* pLock, DWORD dwTimeout);
    void Release();

    CReadWriteLock* m_pLock;  // whose shared hold this scope owns, or NULL
};

class CWriteLockHolder {
  public:
    explicit CWriteLockHolder(CReadWriteLock* pLock = nullptr) : m_pLock(pLock) {}
    ~CWriteLockHolder() { Release(); }
    CWriteLockHolder(const CWriteLockHolder&) = delete;
    CWriteLockHolder& operator=(const CWriteLockHolder&) = delete;

    // As CReadLockHolder::Acquire, for the exclusive hold.
    DWORD Acquire(CReadWriteLock* pLock, DWORD dwTimeout);
    void Release();

    CReadWriteLock* m_pLock;  // whose exclusive hold this scope owns, or NULL
};

class CHandleHolder {
  public:
    explicit CHandleHolder(HANDLE h = nullptr) : m_h(h) {}
    ~CHandleHolder() { Close(); }
    CHandleHolder(const CHandleHolder&) = delete;
    CHandleHolder& operator=(const CHandleHolder&) = delete;
    CHandleHolder(CHandleHolder&& other) noexcept : m_h(other.Detach()) {}
    CHandleHolder& operator=(CHandleHolder&& other) noexcept {
        Reset(other.Detach());
        return *this;
    }

    // Closes the handle held and clears it: TRUE when there was none (no system call),
    // otherwise what CloseHandle returned.
    BOOL Close();
    // Closes the handle held, then owns h.
    void Reset(HANDLE h) {
        if (h != m_h) {
            Close();
            m_h = h;
        }
    }
    // Gives the handle up unclosed (the caller owns it now) and clears the holder.
    HANDLE Detach() {
        const HANDLE h = m_h;
        m_h = nullptr;
        return h;
    }
    // The handle owned, for the calls that use it (a member that holds its handle this way is
    // used as the handle it replaces). Never close it through this: the holder does.
    operator HANDLE() const { return m_h; }

    HANDLE m_h;  // the handle owned, or NULL
};

class CEventHandle : public CHandleHolder {
  public:
    using CHandleHolder::CHandleHolder;
    ~CEventHandle() { Close(); }
};

class CMutexHandle : public CHandleHolder {
  public:
    using CHandleHolder::CHandleHolder;
    ~CMutexHandle() { Close(); }
};

class CMappedViewHolder {
  public:
    CMappedViewHolder() = default;
    ~CMappedViewHolder() { Unmap(); }
    CMappedViewHolder(const CMappedViewHolder&) = delete;
    CMappedViewHolder& operator=(const CMappedViewHolder&) = delete;

    // MapViewOfFile with exactly these arguments; stores the view (NULL on failure) and returns
    // it. A view held before is unmapped first.
    LPVOID Map(HANDLE hMapping, DWORD dwAccess, DWORD dwOffsetHigh, DWORD dwOffsetLow,
               DWORD dwBytes);
    // Unmaps the view held, if any, and clears it.
    void Unmap();

    LPVOID m_pView = nullptr;  // base address of the view, or NULL
};
