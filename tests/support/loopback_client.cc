// The loopback test client.
#include "tests/support/loopback_client.h"

#include <algorithm>
#include <cstring>

#include "platform/time.h"

namespace test_support {

// Talks to a loopback port through one blocking socket and one buffer, m_pending. Fill and
// WaitForClose append received bytes to the buffer, and the reading methods take from its front
// before they turn to the socket, so bytes that arrive together with an earlier answer are not
// lost between calls. Connect comes first; it closes any former connection and drops its unread
// bytes. Waits for incoming data go through WaitReadable, so that recv is called only when it has
// something to report.
bool LoopbackClient::Connect(UINT nPort) {
    Close();
    m_socket = platform::socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket == INVALID_SOCKET) {
        return false;
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (platform::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0) {
        // Drops the socket again, so that IsConnected is false after a refused connection.
        Close();
        return false;
    }
    return true;
}

bool LoopbackClient::Send(const std::string& bytes) {
    size_t nDone = 0;
    while (nDone < bytes.size()) {
        // One send may take only part of the data: of 10 bytes it may accept 4, and the next pass
        // offers the other 6. On false, a first part may already have gone out.
        const int n = platform::send(m_socket, bytes.data() + nDone,
                                     static_cast<int>(bytes.size() - nDone), 0);
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

bool LoopbackClient::SendLine(const std::string& text) {
    return Send(text + "\r\n");
}

int LoopbackClient::Fill(DWORD dwTimeout) {
    // A result other than 1 covers time-out and failure alike. The end of the stream counts as
    // readable and shows up as recv returning 0.
    if (m_socket == INVALID_SOCKET || platform::WaitReadable(m_socket, dwTimeout) != 1) {
        return -1;
    }
    char buffer[65536];
    const int n = platform::recv(m_socket, buffer, sizeof(buffer), 0);
    if (n > 0) {
        m_pending.append(buffer, static_cast<size_t>(n));
    }
    return n < 0 ? -1 : n;
}

// Looks in the buffer before it looks at the clock, so a line already received is returned even
// with a time-out of 0. From "a\r\nb" it returns "a" and keeps "b"; an unfinished line also stays
// buffered when the call fails.
bool LoopbackClient::ReadLine(std::string* pLine, DWORD dwTimeout) {
    const ULONGLONG nStart = GetTickCount64();
    for (;;) {
        const size_t nLf = m_pending.find('\n');
        if (nLf != std::string::npos) {
            std::string line = m_pending.substr(0, nLf);
            m_pending.erase(0, nLf + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            *pLine = line;
            return true;
        }
        // The time-out covers the whole call, not each read: with 10000 ms allowed and 3000 gone,
        // Fill gets 7000. Testing nElapsed first keeps the unsigned subtraction from wrapping.
        const ULONGLONG nElapsed = GetTickCount64() - nStart;
        if (nElapsed >= dwTimeout || Fill(static_cast<DWORD>(dwTimeout - nElapsed)) <= 0) {
            return false;
        }
    }
}

std::string LoopbackClient::ReadExactly(size_t nBytes, DWORD dwTimeout) {
    const ULONGLONG nStart = GetTickCount64();
    while (m_pending.size() < nBytes) {
        const ULONGLONG nElapsed = GetTickCount64() - nStart;
        if (nElapsed >= dwTimeout || Fill(static_cast<DWORD>(dwTimeout - nElapsed)) <= 0) {
            break;
        }
    }
    // substr stops at the end of the buffer, so a short read returns what came; bytes beyond
    // nBytes stay for the next call.
    std::string bytes = m_pending.substr(0, nBytes);
    m_pending.erase(0, bytes.size());
    return bytes;
}

int LoopbackClient::ReadSome(char* p, size_t nBytes, DWORD dwTimeout) {
    // Buffered bytes are returned at once, even if fewer than nBytes, without waiting for the
    // socket to fill up the rest.
    if (!m_pending.empty()) {
        const size_t n = std::min(nBytes, m_pending.size());
        std::memcpy(p, m_pending.data(), n);
        m_pending.erase(0, n);
        return static_cast<int>(n);
    }
    if (m_socket == INVALID_SOCKET || platform::WaitReadable(m_socket, dwTimeout) != 1) {
        return -1;
    }
    const int n = platform::recv(m_socket, p, static_cast<int>(nBytes), 0);
    return n < 0 ? -1 : n;
}

bool LoopbackClient::ShutdownSend() {
    return m_socket != INVALID_SOCKET && platform::shutdown(m_socket, SD_SEND) == 0;
}

// An empty reply line and a failure both give "", so a test that must tell them apart uses
// SendLine and ReadLine.
std::string LoopbackClient::Ask(const std::string& command, DWORD dwTimeout) {
    std::string reply;
    if (!SendLine(command) || !ReadLine(&reply, dwTimeout)) {
        return "";
    }
    return reply;
}

bool LoopbackClient::WaitForClose(DWORD dwTimeout) {
    const ULONGLONG nStart = GetTickCount64();
    for (;;) {
        const ULONGLONG nElapsed = GetTickCount64() - nStart;
        if (nElapsed >= dwTimeout || m_socket == INVALID_SOCKET ||
            platform::WaitReadable(m_socket, static_cast<DWORD>(dwTimeout - nElapsed)) != 1) {
            return false;
        }
        // Unread data would keep the socket readable and hide the end behind it, so it has to be
        // drained into m_pending. The client's own socket stays open after a true result.
        char buffer[4096];
        const int n = platform::recv(m_socket, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return true;  // end of stream or reset
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

std::string LoopbackClient::ReadAll(DWORD dwTimeout) {
    // The result is ignored on purpose of the contract: after a time-out the bytes received so far
    // are returned, and the swap leaves the buffer empty.
    WaitForClose(dwTimeout);
    std::string all;
    all.swap(m_pending);
    return all;
}

void LoopbackClient::Close() {
    if (m_socket != INVALID_SOCKET) {
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    m_pending.clear();
}

}  // namespace test_support
