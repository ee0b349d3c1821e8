// Fibers: CreateFiber, DeleteFiber, ConvertThreadToFiber, ConvertFiberToThread, SwitchToFiber,
// GetCurrentFiber and GetFiberData, over Boost.Context (fcontext).
//
// A fiber is a stack and a saved machine context. Each fiber gets its own stack mapped with
// mmap: at least MIN_FIBER_STACK_SIZE bytes (larger requests are rounded up to whole pages),
// with one inaccessible guard page below it, so that an overflow faults at once instead of
// writing over a neighbour. The pages are only reserved; memory is used for what the fiber
// actually touches. A thread becomes able to switch by ConvertThreadToFiber, which makes a fiber
// object for the thread's own stack (it is never deleted by DeleteFiber; ConvertFiberToThread
// frees it).
//
// Switching saves and restores more than the registers: the C++ run-time's per-thread record
// of the exceptions being handled (so a fiber that switches inside a catch block, and another
// that throws meanwhile, do not end each other's exceptions) belongs to each fiber. Builds with
// AddressSanitizer (PORTOLAN_SANITIZE) announce every switch to it, so it follows the stacks;
// builds with ThreadSanitizer (PORTOLAN_TSAN) give each fiber its own record there and announce
// every switch, which also orders what ran before a switch before what runs after it.
// Everything else that is per thread (errno, the last error, the thread heap ...) is left to
// the caller, which knows what its fibers keep.
//
// Rules:
//  - A fiber runs on the thread that switched to it; it may only be switched to from a fiber
//    of the same thread. Switching a fiber to another thread is not supported: compiled code
//    may keep addresses of thread-local variables across a call.
//  - A fiber's start routine must not return. A fiber whose work is over leaves for good with
//    platform::ExitToFiber, after which its stack may be freed (DeleteFiber) by anyone.
//  - DeleteFiber on a suspended fiber frees its stack without unwinding it: whatever its
//    frames own is lost. Deleting the running fiber is refused.
//
// Without Boost.Context (PORTOLAN_HAVE_FIBERS not defined) every call fails with
// ERROR_CALL_NOT_IMPLEMENTED, which is how callers find out that there are no fibers.
//
// No locks: a fiber object belongs to the thread that runs it.
#pragma once

#include "platform/types.h"

typedef void (*LPFIBER_START_ROUTINE)(LPVOID lpFiberParameter);

// The smallest stack a fiber gets (also the size for dwStackSize 0).
constexpr SIZE_T MIN_FIBER_STACK_SIZE = 256 * 1024;

// A new fiber that will run lpStartAddress(lpParameter) when it is first switched to. NULL with
// the last error: ERROR_INVALID_PARAMETER without a start routine, ERROR_NOT_ENOUGH_MEMORY
// when the stack cannot be mapped, ERROR_CALL_NOT_IMPLEMENTED without fiber support.
LPVOID CreateFiber(SIZE_T dwStackSize, LPFIBER_START_ROUTINE lpStartAddress, LPVOID lpParameter);
// Frees a fiber that is not running (see the rules above). NULL is ignored.
void DeleteFiber(LPVOID lpFiber);
// Makes the calling thread a fiber (its data lpParameter) and returns it; a thread that is one
// already gets its fiber back. NULL with ERROR_CALL_NOT_IMPLEMENTED without fiber support.
LPVOID ConvertThreadToFiber(LPVOID lpParameter);
// Ends ConvertThreadToFiber; only from the thread's own fiber. FALSE otherwise.
BOOL ConvertFiberToThread();
// Suspends the running fiber and resumes lpFiber (a fiber of this thread that is not running).
void SwitchToFiber(LPVOID lpFiber);
// The running fiber of the calling thread, NULL when the thread is not a fiber.
LPVOID GetCurrentFiber();

namespace platform {

// Regions of a thread that a fiber switch must never cross (a registry snapshot or transaction
// is per thread: a fiber switched in would join it). In debug and sanitizer trees SwitchToFiber
// ends the process with a message when the calling thread is inside one; elsewhere the marks
// cost a counter and nothing is checked. Thread-local; no lock.
#if !defined(NDEBUG) || defined(PORTOLAN_SANITIZE) || defined(PORTOLAN_TSAN)
inline constexpr bool kChecksNoSwitchRegions = true;
#else
inline constexpr bool kChecksNoSwitchRegions = false;
#endif
void EnterNoSwitchRegion();
void LeaveNoSwitchRegion();
// How many regions the calling thread is inside.
int NoSwitchRegionDepth();

}  // namespace platform
// The parameter of the running fiber (CreateFiber's lpParameter or ConvertThreadToFiber's).
LPVOID GetFiberData();

namespace platform {

// TRUE when this build has fibers.
BOOL AreFibersAvailable();
// Leaves the running fiber for good and resumes lpFiber; the left fiber never runs again and
// may be deleted as soon as lpFiber runs.
[[noreturn]] void ExitToFiber(LPVOID lpFiber);
// The usable stack size of a fiber (0 for a thread's own fiber).
SIZE_T GetFiberStackSize(LPVOID lpFiber);
// Gives the memory of the stack pages below a suspended fiber's saved stack pointer back to the
// system: nothing there is live while the fiber is switched out, and the pages read as zeros
// when the fiber touches them again. Only from the fiber's own thread, on a fiber that is not
// running. The bytes given back, 0 when there was nothing (or for a thread's own fiber).
SIZE_T TrimFiberStack(LPVOID lpFiber);
// Packs a suspended fiber's stack: its live bytes (from the saved stack pointer to the top)
// are copied into a block of their size, and every page of the stack is given back;
// the next switch to the fiber copies them back first. A fiber that waits long with little on
// its stack then holds the bytes it uses instead of whole pages. Only from the fiber's own
// thread, on a fiber that is not running. The bytes kept; 0 when nothing was packed (a
// thread's own fiber, an ended or running one, one packed already, more than nLimit live
// bytes, or no memory for the copy).
SIZE_T PackFiberStack(LPVOID lpFiber, SIZE_T nLimit);
// The bytes a packed fiber keeps (0 when it is not packed).
SIZE_T GetFiberPackedBytes(LPVOID lpFiber);
// The memory of a fiber's stack that is resident now (tests, diagnostics; 0 for a thread's own
// fiber).
SIZE_T GetFiberResidentBytes(LPVOID lpFiber);

}  // namespace platform
