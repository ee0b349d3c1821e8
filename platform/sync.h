// Events, mutexes and semaphores, with the waits and interlocked operations that go with them.
//
// Unnamed objects live in this process. Their state is kept under ObjectStateLock
// (platform/handles.h) and waits on them go through platform/wait.h:
// - events: manual-reset events stay signalled and release every waiter; auto-reset events keep
//   their signal until exactly one waiter takes it; PulseEvent lets through only the waits
//   already in progress (all of them, or one for an auto-reset event) and leaves it reset;
// - mutexes: recursive and owned by a thread; ReleaseMutex by another thread fails with
//   ERROR_NOT_OWNER and changes nothing; a thread that ends while it owns one abandons it, and
//   the next waiter gets it with WAIT_ABANDONED;
// - semaphores: a count between 0 and a maximum; a release past the maximum fails with
//   ERROR_TOO_MANY_POSTS and leaves the count as it was.
// Named mutexes are shared with other processes of the same user (platform/named_mutex.h).
// Named events and semaphores are shared by name within this process only. Opening an
// existing name returns a new handle to it with the last error ERROR_ALREADY_EXISTS.
//
// `platform::EventObject` is public so that other platform objects that become signalled
// (change notifications, child processes) can derive from it and call Set or Reset.
#pragma once

#include "platform/handles.h"
#include "platform/interlocked.h"
#include "platform/types.h"
#include "platform/wait.h"

#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef MUTEX_ALL_ACCESS
#define MUTEX_ALL_ACCESS 0x001F0001u
#endif
#ifndef EVENT_ALL_ACCESS
#define EVENT_ALL_ACCESS 0x001F0003u
#endif

namespace platform {

class EventObject : public KernelObject {
  public:
    EventObject(bool bManualReset, bool bInitialState)
        : m_bManualReset(bManualReset), m_bSignalled(bInitialState) {}

    void Set();
    void Reset();
    void Pulse();

    bool IsSignalledLocked(DWORD dwThreadId) const override;
    bool AcquireLocked(DWORD dwThreadId) override;

  private:
    const bool m_bManualReset;
    bool m_bSignalled;  // guarded by ObjectStateLock
};

// Abandons every unnamed mutex that thread dwThreadId owns: each goes to its next waiter with
// WAIT_ABANDONED. platform/thread.cc calls it when a thread ends, before the thread's handle
// becomes signalled, so a join never sees the thread's mutexes still owned.
void AbandonMutexesOwnedBy(DWORD dwThreadId);

}  // namespace platform

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
BOOL PulseEvent(HANDLE hEvent);

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCSTR lpName);
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);
