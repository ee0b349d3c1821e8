// Threads: start, identity, priority, exit codes and sleeping.
//
// CreateThread starts a detached pthread that runs the routine and returns a HANDLE to a
// thread object. The object becomes signalled when the thread has ended, so joins with a
// time-out are WaitForSingleObject on the handle; the exit code is the routine's result (or
// ExitThread's argument) and GetExitCodeThread reports STILL_ACTIVE until then. The object
// lives on after the thread ended for as long as a handle names it, and the running thread
// keeps it alive by itself, so closing the handle at once is fine.
//
// The end is marked as late as possible: for a thread made by CreateThread, after the routine
// returned (or ExitThread unwound it) and after the thread's other thread_local objects were
// destroyed, the thread's unnamed mutexes are abandoned and then the object is signalled.
//
// There is no TerminateThread: a thread that must stop is asked to (a stop flag, shutdown() of
// its socket, an event it waits on, the stop hook of platform/wait.h) and the caller keeps what
// the thread uses alive until its handle is signalled.
//
// The lowest priorities (THREAD_PRIORITY_LOWEST and below) run the thread under SCHED_IDLE;
// every other value runs it as an ordinary SCHED_OTHER thread (the value is remembered and
// reported back, but higher ones are not applied). Leaving SCHED_IDLE again needs the
// system's permission (root, or RLIMIT_NICE); without it SetThreadPriority fails with
// ERROR_ACCESS_DENIED. Thread-local storage is C++ thread_local.
#pragma once

#include "platform/handles.h"
#include "platform/types.h"

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpParameter);

#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004u
#endif
#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif
#ifndef THREAD_PRIORITY_IDLE
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#endif
#ifndef THREAD_PRIORITY_ERROR_RETURN
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#endif

// Starts lpStartAddress(lpParameter) on a new thread (with CREATE_SUSPENDED it waits for
// ResumeThread before it runs the routine). dwStackSize 0 takes the default. NULL with the
// last error when the system refuses the thread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);

// Lets a thread made with CREATE_SUSPENDED run. Returns the previous suspend count (1, or 0
// when it was running), or 0xFFFFFFFF for a handle that is not a thread.
DWORD ResumeThread(HANDLE hThread);

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// The kernel's id of the calling thread (gettid); unique among live threads.
DWORD GetCurrentThreadId();
// The id of the thread a handle names, 0 when it is not a thread.
DWORD GetThreadId(HANDLE hThread);

// The pseudo handle of the calling thread; DuplicateHandle makes a real one of it.
HANDLE GetCurrentThread();

BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);

// Ends the calling thread with dwExitCode, unwinding its stack (destructors run).
[[noreturn]] void ExitThread(DWORD dwExitCode);

// Sleep(0) yields the processor; INFINITE never returns.
void Sleep(DWORD dwMilliseconds);

// Alertable: returns WAIT_IO_COMPLETION as soon as the stop hook (platform/wait.h) says stop,
// else 0 after the full time.
DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);

namespace platform {
// The processors the process may run on (its CPU affinity), at least 1: what thread counts
// "per processor" mean.
unsigned UsableProcessorCount();

// The thread object of the calling thread. For threads not started by CreateThread (the main
// thread, std::thread) one is made on first use and signalled when the thread ends.
KernelObjectPtr CurrentThreadObject();

}  // namespace platform
