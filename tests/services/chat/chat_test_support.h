// Shared set-up of the chat tests: chat records on 127.0.0.1, forms of posters and readers, a
// connected socket pair, and a fixture on test_support::LineServiceTest (temporary registry,
// event log, status-block names of its own; it stops and deletes every instance at its end).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/chat_settings.h"
#include "platform/socket.h"
#include "services/chat/chat_form.h"
#include "services/chat/chat_service.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"

namespace chat_test {

// A record on 127.0.0.1, port 0 (the system's choice), no limit, no time-out.
inline CChatSettings ChatRecord(const char* pszName, LONG nLimit = 50) {
    CChatSettings record;
    record.m_nPort = 0;
    record.m_nSecurePort = 0;
    record.m_dwAddress = htonl(INADDR_LOOPBACK);
    record.m_nConnectionLimit = 0;
    record.m_nTimeout = 0;
    record.m_strServiceName = pszName;
    record.m_nMessageLimit = nLimit;
    return record;
}

// The form of a request from pszAddress with these fields.
inline CChatForm Form(const char* pszName, const char* pszText = "",
                      const char* pszAddress = "10.0.0.1", const char* pszRecipients = "") {
    CChatForm form;
    form.Reset();
    form.m_Name = pszName;
    form.m_Text = pszText;
    form.m_strClientAddress = pszAddress;
    form.m_strRecipients = pszRecipients;
    return form;
}

// A connected pair on 127.0.0.1: the server's socket and a client.
class ConnectedPair {
  public:
    ConnectedPair() {
        m_listener = platform::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        platform::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        platform::listen(m_listener, 4);
        int nLength = sizeof(address);
        platform::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &nLength);
        m_client.Connect(ntohs(address.sin_port));
        m_server = platform::accept(m_listener, nullptr, nullptr);
    }
    ~ConnectedPair() {
        if (m_server != INVALID_SOCKET) {
            closesocket(m_server);
        }
        closesocket(m_listener);
    }
    // Hands the server's socket on (to a stream that closes it).
    SOCKET TakeServer() {
        const SOCKET s = m_server;
        m_server = INVALID_SOCKET;
        return s;
    }
    test_support::LoopbackClient& Client() { return m_client; }

  private:
    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_server = INVALID_SOCKET;
    test_support::LoopbackClient m_client;
};

class ChatTest : public test_support::LineServiceTest {
  protected:
    // A new instance from record (in g_ServerInstances; the fixture's end deletes it).
    CChatService* MakeChat(const CChatSettings& record) { return new CChatService(&record); }
};

}  // namespace chat_test
