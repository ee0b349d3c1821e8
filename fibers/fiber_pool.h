// The connection fibers of the completion-port model: their procedure, their pool and how they
// are made and deleted.
//
// ConnectionFiberProc is the procedure of every connection fiber: it makes the fiber's private
// heap (256 KB initially, growable, reserved and used as the connections need it), then serves
// one accepted connection after another: it waits for a connection slot of the instance
// (CServerInstance::AcquireConnectionSlot, which in this model waits on a fiber-aware semaphore,
// so the port thread runs other fibers meanwhile), enters the connection in the instance's
// busy list (so the stop can shut its socket down), runs it (CServerInstance::RunConnection),
// releases the slot and goes back to its thread's pool (FiberReturnToPool). It resumes when the
// thread gives it a new connection, or ends when the reaper or the stop tells it to quit. A
// connection refused a slot is closed without an answer.
//
// NewFiberContext makes a context with a new fiber, stream and job on the calling port thread;
// core::DeleteFiberContext frees all of it, the fiber's heap included. Both run on the owner
// thread with the process heap installed for the records.
//
// The idle lifetime (60 seconds) is how long a fiber waits in the pool before the reaper may
// delete it; tests shorten it.
#pragma once

#include "platform/types.h"

class CFiberContext;
class CServerInstance;

// A new context for a connection of pInstance (plain or secure listener) on the calling
// completion-port thread; throws the class library's memory exception when the fiber or the
// records cannot be made.
CFiberContext* NewFiberContext(CServerInstance* pInstance, BOOL bSecure);
// The procedure of every connection fiber.
void ConnectionFiberProc(CFiberContext* pContext);
// Parks the running connection fiber in its thread's pool (state 3, deadline now + the idle
// lifetime) and runs the next ready fiber.
void FiberReturnToPool();
// Ends the running fiber for good (state 4); its thread deletes it.
[[noreturn]] void FiberExit();

namespace core {

constexpr SIZE_T FIBER_HEAP_SIZE = 256 * 1024;
constexpr DWORD FIBER_IDLE_LIFETIME = 60000;

DWORD GetFiberIdleLifetime();
void SetFiberIdleLifetime(DWORD dwLifetime);

// A context for a task fiber that runs pfnTask(pParameter) once (core::RunOnFiber).
CFiberContext* NewTaskContext(void (*pfnTask)(void*), void* pParameter);
// Frees the context, its fiber (which must not be running), its stream, job and heap.
void DeleteFiberContext(CFiberContext* pContext);

}  // namespace core
