// The connected loopback pair.
#include "tests/support/loopback_pair.h"

namespace test_support {

// Makes listeners on system-chosen loopback ports and builds a connected socket pair from one.
// Binding to port 0 leaves the choice to the system, and getsockname then reads the chosen port
// back; *pnPort stays 0 on failure.
SOCKET ListenOnLoopback(UINT* pnPort, int nBacklog) {
    *pnPort = 0;
    const SOCKET listener = platform::socket(AF_INET, SOCK_STREAM, 0);
    if (listener == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int nLength = sizeof(address);
    if (platform::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        platform::listen(listener, nBacklog) != 0 ||
        platform::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
        closesocket(listener);
        return INVALID_SOCKET;
    }
    *pnPort = ntohs(address.sin_port);
    return listener;
}

UINT FreeLoopbackPort() {
    UINT nPort = 0;
    const SOCKET listener = ListenOnLoopback(&nPort, 1);
    if (listener != INVALID_SOCKET) {
        closesocket(listener);
    }
    return nPort;
}

LoopbackPair::LoopbackPair() {
    UINT nPort = 0;
    const SOCKET listener = ListenOnLoopback(&nPort, 1);
    if (listener == INVALID_SOCKET) {
        return;
    }
    // Connecting before accepting works on one thread, because the system completes the handshake
    // for a listening socket and queues the connection. If either step fails, m_server stays
    // INVALID_SOCKET.
    if (m_client.Connect(nPort)) {
        m_server = platform::accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
}

LoopbackPair::~LoopbackPair() {
    if (m_server != INVALID_SOCKET) {
        closesocket(m_server);
    }
}

SOCKET LoopbackPair::TakeServer() {
    // Forgetting the socket here keeps the destructor from closing it a second time.
    const SOCKET s = m_server;
    m_server = INVALID_SOCKET;
    return s;
}

}  // namespace test_support
