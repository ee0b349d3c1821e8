// The split of decoded Basic credentials, and logons that leave the other connections of their
// port thread served.
#include "http/auth.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "base/thread_token.h"
#include "tests/support/http_server.h"
#include "tests/support/wait_until.h"

namespace {

// Checks how decoded credentials are divided and which of them are refused, then runs a server
// whose logon call is held at a gate. The gate is a global shared by the test and the replacement
// logon function. The test waits until a logon has reached it, has a second request answered, and
// only then opens it, so a logon that held up the single port thread would leave the second
// request without an answer.
TEST(AuthTest, SplitsUserAndPassword) {
    // Leading colons are skipped and the password ends at the next colon, so "alice:se:cret" gives
    // the password "se". A missing part comes out empty.
    struct {
        const char* decoded;
        const char* user;
        const char* password;
    } const cases[] = {
        {"alice:secret", "alice", "secret"},
        {"alice:se:cret", "alice", "se"},
        {"alice", "alice", ""},
        {"alice:", "alice", ""},
        {"::alice:secret", "alice", "secret"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoded);
        CString user;
        CString password;
        http::SplitCredentials(c.decoded, user, password);
        EXPECT_STREQ(c.user, user);
        EXPECT_STREQ(c.password, password);
    }
}

TEST(AuthTest, CredentialsWithNulOrLineEndsAreRefused) {
    // The NUL cases need explicit lengths, 16 and 13 characters: made from a bare literal, the
    // string would end at the NUL and the rest would go unchecked. The call below passes the size
    // along for the same reason.
    const struct {
        std::string decoded;
        bool bClean;
    } cases[] = {
        {"alice:secret", true},
        {std::string("alice:secret\0xyz", 16), false},
        {std::string("alice\0:secret", 13), false},
        {"alice:sec\rret", false},
        {"alice:secret\n", false},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoded);
        EXPECT_EQ(c.bClean, http::AreCredentialsClean(
                                CString(c.decoded.data(), static_cast<int>(c.decoded.size()))));
    }
}

// A logon the test holds: it waits until the gate opens, then fails as a wrong password does.
struct LogonGate {
    // Guards nCalls and bOpen, which the server's thread and the test both use.
    std::mutex lock;
    std::condition_variable opened;
    int nCalls = 0;
    bool bOpen = false;
};

// Global because the logon hook is a plain function pointer and carries no context.
LogonGate g_LogonGate;

BOOL GatedLogon(LPCSTR, LPCSTR, LPCSTR, DWORD, DWORD, HANDLE* phToken) {
    std::unique_lock<std::mutex> lock(g_LogonGate.lock);
    ++g_LogonGate.nCalls;
    // The wait gives up the lock while it sleeps, so the test can read the count and open the
    // gate. The condition also covers a gate opened before the wait began.
    g_LogonGate.opened.wait(lock, [] { return g_LogonGate.bOpen; });
    *phToken = 0;
    SetLastError(ERROR_LOGON_FAILURE);
    return FALSE;
}

class LogonServerTest : public test_support::HttpServerTest {
  protected:
    LogonServerTest() : m_pfnSavedLogon(g_pfnLogonUser) {
        SetPortThreads(1);  // every connection fiber on one thread
        // The gate outlives the fixture and the test runs once per server model; left open by the
        // first run, it would hold nothing in the second.
        g_LogonGate.nCalls = 0;
        g_LogonGate.bOpen = false;
    }
    ~LogonServerTest() override { g_pfnLogonUser = m_pfnSavedLogon; }

    const LogonUserFunction m_pfnSavedLogon;
};

TEST_P(LogonServerTest, OtherConnectionsAreAnsweredWhileALogonWaits) {
    Settings().m_bLogonAsUser = TRUE;
    WriteFile("plain.txt", "plain");
    Start();
    g_pfnLogonUser = &GatedLogon;
    test_support::HttpClient waiting;
    ASSERT_TRUE(waiting.Connect(Port()));
    ASSERT_TRUE(
        waiting.Send("GET /plain.txt HTTP/1.0\r\n"
                     "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n"));  // alice:wrong
    // Until the logon is inside the gate, an answer to the second request would prove nothing.
    ASSERT_TRUE(test_support::WaitUntil([] {
        std::lock_guard<std::mutex> lock(g_LogonGate.lock);
        return g_LogonGate.nCalls > 0;
    }));
    EXPECT_EQ("plain", Get("GET /plain.txt HTTP/1.0\r\n\r\n").strBody);
    {
        std::lock_guard<std::mutex> lock(g_LogonGate.lock);
        g_LogonGate.bOpen = true;
    }
    g_LogonGate.opened.notify_all();
    // The failed logon leaves the request anonymous: a file without rules is served.
    const test_support::HttpResponse response = waiting.Read();
    EXPECT_EQ(200, response.Status());
    EXPECT_EQ("plain", response.strBody);
}

INSTANTIATE_TEST_SUITE_P(Models, LogonServerTest,
                         ::testing::Values(test_support::ServerModel::kThreads,
                                           test_support::ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
