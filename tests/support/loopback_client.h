// LoopbackClient: a plain blocking TCP client on 127.0.0.1 for the server tests.
//
// It connects to a port on the loopback address, sends lines or bytes and reads lines with a
// time-out, so a test can talk to a service instance as a real client does. Every wait is
// bounded: a test that has failed never hangs. One client belongs to one test thread.
#pragma once

#include <string>

#include "platform/socket.h"
#include "platform/types.h"

namespace test_support {

class LoopbackClient {
  public:
    LoopbackClient() = default;
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Connects to 127.0.0.1:nPort; false when the connection is refused.
    bool Connect(UINT nPort);
    bool IsConnected() const { return m_socket != INVALID_SOCKET; }
    // Sends the text followed by CR LF.
    bool SendLine(const std::string& text);
    bool Send(const std::string& bytes);
    // Ends the sending side (the server reads the end of the stream); reading goes on.
    bool ShutdownSend();
    // The next line without its line end; false at the end of the stream, on an error or
    // after dwTimeout ms.
    bool ReadLine(std::string* pLine, DWORD dwTimeout = 10000);
    // The next nBytes bytes (fewer when the stream ends, fails or dwTimeout ms pass).
    std::string ReadExactly(size_t nBytes, DWORD dwTimeout = 10000);
    // Up to nBytes bytes into p: bytes already received first, else what one read of the socket
    // gives (so a large record goes from the socket straight to the caller). The count; 0 at
    // the end of the stream, -1 on an error or after dwTimeout ms.
    int ReadSome(char* p, size_t nBytes, DWORD dwTimeout = 10000);
    // Sends the command and reads the reply line ("" when none came).
    std::string Ask(const std::string& command, DWORD dwTimeout = 10000);
    // True when the server closed the connection (end of stream or reset) within dwTimeout
    // ms; bytes that came before the close are kept for ReadLine and ReadAll.
    bool WaitForClose(DWORD dwTimeout = 10000);
    // Reads everything until the server closes (or dwTimeout ms pass).
    std::string ReadAll(DWORD dwTimeout = 10000);
    void Close();

  private:
    // Reads more bytes into m_pending; 0 at the end, -1 on error or time-out.
    int Fill(DWORD dwTimeout);

    SOCKET m_socket = INVALID_SOCKET;
    std::string m_pending;
};

}  // namespace test_support
