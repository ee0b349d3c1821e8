// LoopbackPair: one TCP connection on 127.0.0.1, both ends in the test.
//
// The constructor listens on a port the system picks, connects a LoopbackClient to it and
// accepts: Server() is the accepted socket (the server's end, for the code under test),
// Client() the peer. The pair owns both and closes them at its end; TakeServer hands the
// server's socket to an owner of its own (a stream that closes it). The listener is closed as
// soon as the connection is made. One pair belongs to one test thread; no locks.
#pragma once

#include "platform/socket.h"
#include "tests/support/loopback_client.h"

namespace test_support {

// A socket listening on 127.0.0.1 at a port the system picked (*pnPort); INVALID_SOCKET when
// that failed. The caller closes it.
SOCKET ListenOnLoopback(UINT* pnPort, int nBacklog = 16);
// A loopback port nobody listens on just now (the system picked it for a listener that is
// closed again), for a server a test starts on it; 0 when none could be had.
UINT FreeLoopbackPort();

class LoopbackPair {
  public:
    LoopbackPair();
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    // Both ends are there (a test asserts it when it cannot go on without).
    bool IsConnected() const { return m_server != INVALID_SOCKET && m_client.IsConnected(); }
    SOCKET Server() const { return m_server; }
    // The server's socket, no longer the pair's to close.
    SOCKET TakeServer();
    LoopbackClient& Client() { return m_client; }

  private:
    SOCKET m_server = INVALID_SOCKET;
    LoopbackClient m_client;
};

}  // namespace test_support
