// Kernel objects and the handle table.
//
// Every HANDLE the platform hands out names an entry of one process-wide table that maps the
// handle value to a reference-counted `platform::KernelObject`. A call that uses a handle looks
// it up and keeps its own reference for as long as it runs, so closing a handle while another
// thread waits on it, or closing it twice, never reaches a freed or a different object. Handle
// values count upwards from 0x40000000 in steps of 4 and are never handed out twice in the
// life of the process; they stay clear of file-descriptor numbers, NULL and the pseudo handles.
//
// Waitable objects keep their signal state under one process-wide lock (`ObjectStateLock`),
// which the wait functions of platform/wait.h take too; an object changes its state with that
// lock held and then calls `WakeWaitersLocked`, which lets through every waiter the new state
// satisfies. Objects that wait in their own way (the cross-process mutexes) override `WaitOwn`.
// The table itself has its own reader/writer locks (one per shard of handle values), never held
// while an object is touched.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace platform {

struct Waiter;

// The lock that guards the signal state of every waitable object of this process.
std::unique_lock<std::mutex> ObjectStateLock();

class KernelObject {
  public:
    KernelObject() = default;
    virtual ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // FALSE for objects that cannot be waited on (file mappings): waits on them fail.
    virtual bool IsWaitable() const { return true; }

    // Objects whose waits bypass the shared state return true and implement WaitOwn.
    virtual bool HasOwnWait() const { return false; }
    // Waits up to dwMilliseconds (INFINITE allowed) and returns WAIT_OBJECT_0, WAIT_ABANDONED,
    // WAIT_TIMEOUT, WAIT_FAILED or, for an alertable wait that the stop flag ended,
    // WAIT_IO_COMPLETION. Called without any lock held.
    virtual DWORD WaitOwn(DWORD dwMilliseconds, bool bAlertable);

    // With ObjectStateLock held: would a wait by thread dwThreadId be satisfied now?
    virtual bool IsSignalledLocked(DWORD dwThreadId) const;
    // With ObjectStateLock held, right after IsSignalledLocked returned true: takes the object
    // for the waiter (resets an auto-reset event, counts a semaphore down, owns a mutex).
    // Returns true when the waiter receives an abandoned mutex.
    virtual bool AcquireLocked(DWORD dwThreadId);

    // The file descriptor behind the object, for calls that work on one (mappings of a file,
    // sendfile); -1 when there is none. The descriptor stays owned by the object.
    virtual int NativeDescriptor() const { return -1; }

  protected:
    // With ObjectStateLock held: lets through, oldest first, every waiter on this object that
    // the current state satisfies. Call after every change that may signal the object.
    void WakeWaitersLocked();

  private:
    friend struct WaitEngine;
    std::vector<Waiter*> m_Waiters;  // guarded by ObjectStateLock
};

typedef std::shared_ptr<KernelObject> KernelObjectPtr;

// Enters pObject in the table and returns its new handle (never NULL).
HANDLE RegisterObject(KernelObjectPtr pObject);
// The object a handle names, or nullptr (with ERROR_INVALID_HANDLE set) when it names none.
KernelObjectPtr LookupObject(HANDLE hObject);

// The object a handle names when it is of type T, else nullptr with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> LookupObjectAs(HANDLE hObject) {
    std::shared_ptr<T> pTyped = std::dynamic_pointer_cast<T>(LookupObject(hObject));
    if (!pTyped) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return pTyped;
}

// Number of live handles in the table (for tests and diagnostics).
size_t HandleCount();

}  // namespace platform

// Options of DuplicateHandle.
#ifndef DUPLICATE_CLOSE_SOURCE
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#endif
#ifndef DUPLICATE_SAME_ACCESS
#define DUPLICATE_SAME_ACCESS 0x00000002
#endif

// The pseudo handle of the calling process (the only process DuplicateHandle accepts).
HANDLE GetCurrentProcess();

// Removes the handle from the table. The object lives on while other handles or running calls
// still refer to it. FALSE with ERROR_INVALID_HANDLE for a value that names nothing; the
// pseudo handles of the current process and thread close successfully and stay valid.
BOOL CloseHandle(HANDLE hObject);

// Makes a second handle to the same object, within the current process only. The pseudo
// handle of the current thread becomes a real handle when the thread was made by CreateThread.
BOOL DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess,
                     LPHANDLE lpTarget, DWORD dwDesiredAccess, BOOL bInheritHandle,
                     DWORD dwOptions);
