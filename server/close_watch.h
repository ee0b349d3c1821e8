// core::CloseWatch: a thread that tells a waiting page when its client closed or sent data.
//
// The chat service's server-push pages wait on an event between pushes; the watch polls the
// connection's socket (poll, never select) for input, hang-up or an error for at most 300
// seconds and pulses the event when one comes, so that a page waiting at that moment wakes and
// looks at its connection. A time-out ends the watch silently.
//
// Ownership: the stream owns its watch (CConnectionStream::StartCloseWatch) and destroys it
// before the socket is closed: the destructor cancels the thread and joins it, so the watch
// never looks at a socket number that was closed (and maybe reused). The watch keeps its own
// handle to the event. The thread and the owner share only an atomic cancel flag.
#pragma once

#include <atomic>

#include "base/holders.h"
#include "platform/socket.h"
#include "platform/types.h"

namespace core {

class CloseWatch {
  public:
    // How long the watch looks at the socket.
    static constexpr DWORD WATCH_TIME = 300000;

    // Starts watching s for hEvent. When the thread cannot be started nothing is watched.
    CloseWatch(SOCKET s, HANDLE hEvent, DWORD dwWatchTime = WATCH_TIME);
    // Cancels and joins the thread.
    ~CloseWatch();
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

    // TRUE once the thread has ended (after a pulse, the time-out or a cancel).
    BOOL HasEnded() const;

  private:
    static DWORD ThreadProc(LPVOID pParameter);
    void Run();

    const SOCKET m_socket;
    CEventHandle m_hEvent;  // our own handle to the caller's event
    const DWORD m_dwWatchTime;
    std::atomic<bool> m_bCancel{false};
    CHandleHolder m_hThread;
};

}  // namespace core
