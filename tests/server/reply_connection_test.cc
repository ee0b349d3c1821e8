// Numbered replies read over a loopback connection.
#include "server/reply_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/loopback_client.h"

namespace {

// A reply connection to a listener whose accepted side the test writes with.
class ReplyConnectionTest : public ::testing::Test {
  protected:
    // One thread can play both sides because the listen queue lets Connect finish before Accept is
    // called. Port 0 lets the system pick a free port, which GetLocalPort then reports.
    void SetUp() override {
        ASSERT_NE(INVALID_SOCKET, m_listener.Create());
        ASSERT_EQ(0, m_listener.Bind(0, htonl(INADDR_LOOPBACK)));
        ASSERT_EQ(0, m_listener.Listen(5));
        m_connection.Create();
        m_connection.m_dwTimeout = 5000;
        ASSERT_EQ(0, m_connection.Connect("127.0.0.1", m_listener.GetLocalPort()));
        const SOCKET s = m_listener.Accept(nullptr);
        ASSERT_NE(INVALID_SOCKET, s);
        m_server.Attach(s);
    }
    // Returns void because the ASSERT macros need it.
    void ServerSends(const std::string& text) {
        ASSERT_EQ(static_cast<int>(text.size()),
                  m_server.Write(text.data(), static_cast<int>(text.size()), FALSE));
    }

    CConnectionStream m_listener;
    CConnectionStream m_server;
    CReplyConnection m_connection;
};

TEST_F(ReplyConnectionTest, RepliesEndAtTheLineWithTheirCode) {
    struct Case {
        std::string text;
        int nCode;
        std::string reply;
    };
    // A line goes on with the reply unless its three digits are followed by a space or it is
    // empty. Line ends inside the reply are kept; the last one is dropped.
    const Case cases[] = {
        {"220 ready\r\n", 220, "220 ready"},
        {"250-first\r\n250 second\r\n", 250, "250-first\r\n250 second"},
        {"no digits\r\n354 go on\r\n", 354, "no digits\r\n354 go on"},
        // Just the three digits continue the reply; an empty line ends it with the last code.
        {"250\r\n\r\n", 1, "250\r\n"},
        {"\r\n", 1, ""},
    };
    // All cases share one connection, so each reply must be consumed exactly: leftover bytes would
    // show up in the next case.
    for (const Case& c : cases) {
        ServerSends(c.text);
        EXPECT_EQ(c.nCode, m_connection.ReadReply()) << c.text;
        EXPECT_EQ(c.nCode, m_connection.m_nReplyCode) << c.text;
        EXPECT_EQ(c.reply, m_connection.m_strReply.Str()) << c.text;
    }
}

TEST_F(ReplyConnectionTest, ALineLongerThanTheBoundIsAnError) {
    const int nLimit = m_connection.m_nMaxLineLength;
    // The digits come without a line end until past the bound, so the length alone makes the read
    // fail.
    ServerSends(std::string(CReplyConnection::MAX_REPLY_LINE + 10, '2') + "\r\n");
    EXPECT_EQ(-1, m_connection.ReadReply());
    EXPECT_EQ(static_cast<DWORD>(WSAEMSGSIZE), GetLastError());
    EXPECT_EQ(nLimit, m_connection.m_nMaxLineLength);  // the stream's own limit is back
}

TEST_F(ReplyConnectionTest, TheEndOfTheStreamEndsAReplyAndAReadErrorGivesMinusOne) {
    // The dash announces another line, but the stream ends instead: the reply ends with code 1 and
    // keeps the text received.
    ServerSends("250-half\r\n");
    m_server.Close();
    EXPECT_EQ(1, m_connection.ReadReply());
    EXPECT_EQ("250-half\r\n", m_connection.m_strReply.Str());
    // Closing the reading side itself turns the next read into an error, which is reported apart
    // from an orderly end.
    m_connection.Close();
    EXPECT_EQ(-1, m_connection.ReadReply());
}

}  // namespace
