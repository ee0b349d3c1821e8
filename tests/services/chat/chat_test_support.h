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
#include "tests/support/loopback_pair.h"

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

class ChatTest : public test_support::LineServiceTest {
  protected:
    // A new instance from record (in g_ServerInstances; the fixture's end deletes it).
    CChatService* MakeChat(const CChatSettings& record) { return new CChatService(&record); }
};

}  // namespace chat_test
