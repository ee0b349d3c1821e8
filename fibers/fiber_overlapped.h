// CFiberOverlapped and the one wait that every overlapped socket request goes through.
//
// Socket requests are started without blocking (server/overlapped_buffer.h); only the wait for
// their completion blocks. That wait is this one function, core::WaitForSocketIo: it returns
// when the socket is ready for the request (or failed), its time-out passed, or the server is
// stopping. In the thread model the default waits in poll on the calling thread. The
// completion-port scheduler installs its own while it runs (FiberWaitForIo,
// fibers/completion_port.h): on a connection fiber it parks the fiber until the socket is
// ready, the deadline passes or the connection is stopped, and runs other fibers meanwhile; off the
// fibers it falls back to the thread wait. So the stream and buffer code is the same in both
// models.
//
// CFiberOverlapped is the record every request carries for that purpose: the OVERLAPPED
// record followed by the fields a completion side fills (done, error, byte count) and the
// abandoned mark set by a waiter that gave up after its time-out. The thread-model wait does
// not use the fields; the fiber wait fills them. A late completion is never taken for a later
// request on the same record: the fiber wait matches every completion against the generation
// of the wait in progress (fibers/fiber_context.h), not against these fields.
//
// No locks; the wait function pointer is set once before any connection runs.
#pragma once

#include "platform/socket.h"
#include "platform/types.h"

struct CFiberOverlapped {
    OVERLAPPED m_Overlapped;
    DWORD m_dwDone;       // 1 once the completion arrived
    DWORD m_dwError;      // 0 or the error of the completion
    DWORD m_dwBytes;      // bytes of the completion
    DWORD m_dwAbandoned;  // the waiter gave up; a later completion is ignored
};

namespace core {

// What a socket request waits for.
enum class SocketIoKind {
    kRead,
    kWrite,
    kReadOrWrite  // a reader that also drives a write still in flight
};

// Waits until socket s is ready for kind (readable or writable; a hang-up or an error counts
// as ready, so that the request itself then reports it), until dwTimeout ms (INFINITE: none)
// pass or until the connection is told to stop (fibers/stop_flag.h). Returns 0 when ready,
// WSAETIMEDOUT after the time-out, WSAECONNABORTED when stopped, or another WinSock code when
// the wait itself failed.
typedef int (*SocketIoWait)(SOCKET s, SocketIoKind kind, DWORD dwTimeout, CFiberOverlapped* pIo);

// The installed wait (the thread-model poll unless a scheduler replaced it).
int WaitForSocketIo(SOCKET s, SocketIoKind kind, DWORD dwTimeout, CFiberOverlapped* pIo);
// Installs pfnWait (NULL: the thread-model wait again); returns the previous one.
SocketIoWait SetSocketIoWait(SocketIoWait pfnWait);

// The thread-model wait: poll in slices, looking at the stop flag between them.
int ThreadWaitForSocketIo(SOCKET s, SocketIoKind kind, DWORD dwTimeout, CFiberOverlapped* pIo);

// Waits until socket a is ready for kindA or socket b for kindB (two different sockets), as
// WaitForSocketIo waits for one: 0 when either is ready, WSAETIMEDOUT, WSAECONNABORTED when
// stopped, or another code. A connection fiber parks on both at once (so one fiber can relay
// both directions of a tunnel); a thread polls both.
typedef int (*SocketPairWait)(SOCKET a, SocketIoKind kindA, SOCKET b, SocketIoKind kindB,
                              DWORD dwTimeout);
int WaitForEitherSocketIo(SOCKET a, SocketIoKind kindA, SOCKET b, SocketIoKind kindB,
                          DWORD dwTimeout);
// Installs pfnWait (NULL: the thread-model wait again); returns the previous one.
SocketPairWait SetSocketPairWait(SocketPairWait pfnWait);
// The thread-model pair wait.
int ThreadWaitForEitherSocketIo(SOCKET a, SocketIoKind kindA, SOCKET b, SocketIoKind kindB,
                                DWORD dwTimeout);

// The wait of a name lookup (a platform::LookupWaitFunction): the lookup's descriptor is
// waited for as a socket read is, so a connection fiber parks while the lookup's helper thread
// works, and a stop ends the wait (the lookup then finishes by itself).
int WaitForLookup(int fd, DWORD dwTimeout);

}  // namespace core
