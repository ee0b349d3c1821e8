// The HTTP service against a hostile client, over 127.0.0.1 in both serving models: slow heads
// and bodies cut at their deadlines while others are served, a declared body that never comes,
// credentials with NUL bytes, the cost of an unknown user, and conditional dates in the three
// forms and from the future.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/dummy_password.h"
#include "server/worker_pool.h"
#include "tests/support/change_counter_scope.h"
#include "tests/support/http_server.h"
#include "tests/support/process_resources.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;
using test_support::WaitUntil;

class HostileClientTest : public test_support::HttpServerTest {
  protected:
    // A connection time-out of one second (1024 ms), so that deadlines pass quickly.
    void UseShortTimeout() { Settings().m_nTimeout = 1; }

    // Sends bytes one at a time, one every 200 ms, while the server keeps the connection; true
    // when the server closed it before all were sent (without a deadline, 50 bytes would keep
    // it for ten seconds with every wait far below the time-out).
    static bool IsCutWhileTrickling(HttpClient& client, const std::string& bytes) {
        for (const char c : bytes) {
            if (!client.Send(std::string(1, c)) || client.WaitForClose(200)) {
                return true;
            }
        }
        return false;
    }

    static std::string Trickle() { return std::string(50, 'a'); }
};

TEST_P(HostileClientTest, SlowHeadIsCutAtItsDeadlineWhileOthersAreServed) {
    UseShortTimeout();
    WriteFile("index.html", "hello");
    Start();
    HttpClient slow;
    ASSERT_TRUE(slow.Connect(Port()));
    ASSERT_TRUE(slow.Send("GET /index.html HTTP/1.0\r\nX-Slow: "));
    // Another client is served while the slow one holds its connection.
    HttpClient normal;
    ASSERT_TRUE(normal.Connect(Port()));
    EXPECT_EQ("hello", normal.Request("GET /index.html HTTP/1.0\r\n\r\n").strBody);
    EXPECT_TRUE(IsCutWhileTrickling(slow, Trickle()));
    // The slow client got no answer: its head never came whole.
    EXPECT_EQ("", slow.Raw().ReadAll(100));
}

TEST_P(HostileClientTest, SlowRequestLineOfAKeptConnectionIsCutToo) {
    UseShortTimeout();
    WriteFile("index.html", "hello");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    EXPECT_EQ(
        200, client.Request("GET /index.html HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n").Status());
    ASSERT_TRUE(client.Send("G"));
    EXPECT_TRUE(IsCutWhileTrickling(client, Trickle()));
}

TEST_P(HostileClientTest, SlowBodyIsCutAtItsDeadline) {
    UseShortTimeout();
    WriteFile("post.html", "%SCRIPT%%form(name)");
    Start();
    HttpClient slow;
    ASSERT_TRUE(slow.Connect(Port()));
    // 100 bytes may take the time-out plus about 0.1 s; one every 200 ms takes 20 s.
    ASSERT_TRUE(
        slow.Send("POST /post.html HTTP/1.0\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: 100\r\n\r\nname="));
    EXPECT_TRUE(IsCutWhileTrickling(slow, Trickle()));
    // A body that comes at once is read as always.
    HttpClient normal;
    ASSERT_TRUE(normal.Connect(Port()));
    EXPECT_EQ("a b", normal
                         .Request("POST /post.html HTTP/1.0\r\n"
                                  "Content-Type: application/x-www-form-urlencoded\r\n"
                                  "Content-Length: 8\r\n\r\nname=a+b")
                         .strBody);
}

TEST_P(HostileClientTest, DeclaredBodyThatNeverComesIsAnsweredFirst) {
    WriteFile("page.html", "%SCRIPT%page");
    const DWORD timeouts[] = {0, 1, 10};
    for (const DWORD nTimeout : timeouts) {
        SCOPED_TRACE(nTimeout);
        Settings().m_nTimeout = nTimeout;
        Start();
        HttpClient client;
        ASSERT_TRUE(client.Connect(Port()));
        ASSERT_TRUE(client.Send("GET /page.html HTTP/1.0\r\nContent-Length: 10\r\n\r\n"));
        // The answer does not wait for the body (nor, without a time-out, for ever).
        const HttpResponse response = client.Read(false, false, 5000);
        EXPECT_EQ(200, response.Status());
        EXPECT_EQ("page", response.strBody);
        if (nTimeout == 1) {
            // The body is waited for within the time-out, then the connection ends.
            EXPECT_TRUE(client.WaitForClose(10000));
        }
        client.Raw().Close();
        StopService();
    }
}

TEST_P(HostileClientTest, DeclaredBodyOfAKeptConnectionIsDiscardedAfterTheAnswer) {
    WriteFile("page.html", "%SCRIPT%page");
    Start();
    HttpClient client;
    ASSERT_TRUE(client.Connect(Port()));
    const HttpResponse first = client.Request(
        "GET /page.html HTTP/1.0\r\nConnection: Keep-Alive\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ("page", first.strBody);
    // The body comes after the answer; the next request follows it on the same connection.
    const HttpResponse second = client.Request("0123456789GET /page.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ("HTTP/1.0 200 OK", second.strStatusLine);
    EXPECT_EQ("page", second.strBody);
}

// ---- resources after a burst ---------------------------------------------------------------

// Restores the pooled workers' idle time-out at the end of a test.
class WorkerIdleTimeoutScope {
  public:
    explicit WorkerIdleTimeoutScope(DWORD dwTimeout) : m_dwSaved(core::GetWorkerIdleTimeout()) {
        core::SetWorkerIdleTimeout(dwTimeout);
    }
    ~WorkerIdleTimeoutScope() { core::SetWorkerIdleTimeout(m_dwSaved); }

  private:
    DWORD m_dwSaved;
};

TEST_P(HostileClientTest, DescriptorsAndMemoryComeBackAfterABurst) {
    const WorkerIdleTimeoutScope idle(200);
    const test_support::ChangeCounterScope counter;
    WriteFile("index.html", "hello");
    Start();
    EXPECT_EQ("hello", Get("GET /index.html HTTP/1.0\r\n\r\n").strBody);
    const int nIdleDescriptors = test_support::CountDescriptorsOn(m_registry.DatabasePath());
    const size_t nIdleResident = test_support::ResidentBytes();

    // 2,000 connections, 200 open at once; in the thread model a worker serves each, and more
    // than a hundred workers come and go.
    constexpr int kAtOnce = 200;
    for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<HttpClient>> clients;
        for (int i = 0; i < kAtOnce; ++i) {
            clients.push_back(std::make_unique<HttpClient>());
            ASSERT_TRUE(clients.back()->Connect(Port()));
        }
        for (auto& client : clients) {
            ASSERT_TRUE(client->Send("GET /index.html HTTP/1.0\r\n\r\n"));
        }
        for (auto& client : clients) {
            EXPECT_EQ("hello", client->Read().strBody);
        }
    }
    // Once the workers have timed out and ended, what they held is back.
    EXPECT_TRUE(WaitUntil([&] {
        return test_support::CountDescriptorsOn(m_registry.DatabasePath()) <= nIdleDescriptors + 20;
    })) << test_support::CountDescriptorsOn(m_registry.DatabasePath())
        << " descriptors, idle " << nIdleDescriptors;
#if !defined(PORTOLAN_SANITIZE) && !defined(PORTOLAN_TSAN)
    // (The sanitizers keep freed memory in quarantine: resident memory says nothing there.)
    constexpr size_t kMargin = 20u << 20;
    EXPECT_TRUE(WaitUntil([&] { return test_support::ResidentBytes() <= nIdleResident + kMargin; }))
        << (test_support::ResidentBytes() >> 20) << " MB resident, idle " << (nIdleResident >> 20)
        << " MB";
#else
    static_cast<void>(nIdleResident);
#endif
}

// ---- credentials ----------------------------------------------------------------------------

TEST_P(HostileClientTest, CredentialsWithNulOrLineEndsAreRefused) {
    WriteFile("index.html", "x");
    Settings().m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    Settings().m_Users.SetAt("alice", "secret");
    Start();
    const struct {
        const char* name;
        const char* encoded;
        int nStatus;
    } cases[] = {
        {"alice:secret", "YWxpY2U6c2VjcmV0", 200},
        {"alice:secret NUL xyz", "YWxpY2U6c2VjcmV0AHh5eg==", 401},
        {"alice:secret CR LF X", "YWxpY2U6c2VjcmV0DQpY", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.nStatus, Get(std::string("GET /index.html HTTP/1.0\r\nAuthorization: Basic ") +
                                 c.encoded + "\r\n\r\n")
                                 .Status());
    }
}

TEST_P(HostileClientTest, UnknownUserIsCheckedAgainstTheDummyHash) {
    WriteFile("index.html", "x");
    Settings().m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    Settings().m_Users.SetAt("alice", "secret");
    Start();
    const unsigned long long nBefore = config::DummyPasswordChecks();
    // mallory:secret
    EXPECT_EQ(401,
              Get("GET /index.html HTTP/1.0\r\nAuthorization: Basic bWFsbG9yeTpzZWNyZXQ=\r\n\r\n")
                  .Status());
    EXPECT_EQ(1u, config::DummyPasswordChecks() - nBefore);
    // alice:secret is accepted without it.
    EXPECT_EQ(
        200,
        Get("GET /index.html HTTP/1.0\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n").Status());
    EXPECT_EQ(1u, config::DummyPasswordChecks() - nBefore);
}

// ---- conditional dates ----------------------------------------------------------------------

TEST_P(HostileClientTest, IfModifiedSinceInEveryFormAndFromTheFuture) {
    WriteFile("index.html", "hello");
    // Last written on 1 January 2020, 00:00:00 GMT.
    std::filesystem::last_write_time(
        DocumentRoot() + "/index.html",
        std::filesystem::file_time_type::clock::from_sys(
            std::chrono::sys_seconds(std::chrono::seconds(1577836800))));
    Start();
    const struct {
        const char* date;
        int nStatus;
    } cases[] = {
        {"Thu, 02 Jan 2020 00:00:00 GMT", 304},
        {"Thursday, 02-Jan-20 00:00:00 GMT", 304},
        {"Thu Jan  2 00:00:00 2020", 304},
        {"Wed, 01 Jan 2020 00:00:00 GMT", 304},
        {"Tue Dec 31 23:59:59 2019", 200},
        // Later than the server's clock: ignored.
        {"Fri, 31 Dec 2100 00:00:00 GMT", 200},
        {"Fri Dec 31 00:00:00 2100", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        const HttpResponse response = Get(std::string("GET /index.html HTTP/1.0\r\n") +
                                          "If-Modified-Since: " + c.date + "\r\n\r\n");
        EXPECT_EQ(c.nStatus, response.Status());
        EXPECT_EQ(c.nStatus == 200 ? "hello" : "", response.strBody);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, HostileClientTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
