// CProxyService end to end on 127.0.0.1, in both serving models: a raw client talks to the
// proxy, which talks to the test's own origin (a thread that records each request and answers
// from a script).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/event_throttle.h"
#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "platform/socket.h"
#include "server/server_control.h"
#include "services/proxy/proxy_service.h"
#include "services/proxy/proxy_startup.h"
#include "templates/handler_scope.h"
#include "tests/services/proxy/proxy_test_settings.h"
#include "tests/support/http_server.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/throwing_value.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;

// One connection at a time; each request is read to its empty line (and a body by its
// Content-Length), recorded, and answered by the handler's bytes; then the connection closes.
class Origin {
  public:
    using Handler = std::function<std::string(const std::string& head)>;

    Origin() {
        m_listener = proxy_test::LoopbackListener(&m_nPort);
        m_thread = std::thread([this] { Run(); });
    }
    ~Origin() {
        m_bStop = true;
        platform::shutdown(m_listener, SD_BOTH);
        closesocket(m_listener);
        m_thread.join();
    }
    UINT Port() const { return m_nPort; }
    void SetHandler(Handler handler) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handler = std::move(handler);
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

  private:
    void Run() {
        while (!m_bStop) {
            if (platform::WaitReadable(m_listener, 100) != 1) {
                continue;
            }
            SOCKET s = accept(m_listener, nullptr, nullptr);
            if (s == INVALID_SOCKET) {
                continue;
            }
            std::string data;
            char buffer[65536];
            size_t nHeadEnd = std::string::npos;
            size_t nWant = 0;
            while (!m_bStop) {
                if (nHeadEnd != std::string::npos && data.size() >= nWant) {
                    break;
                }
                if (platform::WaitReadable(s, 5000) != 1) {
                    break;
                }
                const int n = platform::recv(s, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                data.append(buffer, static_cast<size_t>(n));
                if (nHeadEnd == std::string::npos) {
                    nHeadEnd = data.find("\r\n\r\n");
                    if (nHeadEnd != std::string::npos) {
                        nWant = nHeadEnd + 4;
                        const size_t nLength = data.find("Content-Length: ");
                        if (nLength != std::string::npos && nLength < nHeadEnd) {
                            nWant += std::stoull(data.substr(nLength + 16));
                        }
                    }
                }
            }
            Handler handler;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(data);
                handler = m_handler;
            }
            const std::string answer = handler ? handler(data) : "HTTP/1.0 200 OK\r\n\r\nok";
            size_t nSent = 0;
            while (nSent < answer.size()) {
                const int n = platform::send(s, answer.data() + nSent,
                                             static_cast<int>(answer.size() - nSent), 0);
                if (n <= 0) {
                    break;
                }
                nSent += static_cast<size_t>(n);
            }
            platform::shutdown(s, SD_SEND);
            closesocket(s);
        }
    }

    SOCKET m_listener;
    UINT m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock;
    Handler m_handler;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// An origin that reads a request's head, then sends head at once and trickle a byte every
// nPaceMs, until it is through or the test ends.
class TricklingOrigin {
  public:
    TricklingOrigin(std::string head, std::string trickle, int nPaceMs)
        : m_strHead(std::move(head)), m_strTrickle(std::move(trickle)), m_nPaceMs(nPaceMs) {
        m_listener = proxy_test::LoopbackListener(&m_nPort);
        m_thread = std::thread([this] { Run(); });
    }
    ~TricklingOrigin() {
        m_bStop = true;
        platform::shutdown(m_listener, SD_BOTH);
        closesocket(m_listener);
        m_thread.join();
    }
    UINT Port() const { return m_nPort; }

  private:
    void Run() {
        if (platform::WaitReadable(m_listener, 20000) != 1) {
            return;
        }
        const SOCKET s = accept(m_listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            return;
        }
        std::string request;
        char buffer[4096];
        while (!m_bStop && request.find("\r\n\r\n") == std::string::npos &&
               platform::WaitReadable(s, 5000) == 1) {
            const int n = platform::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        bool bOpen =
            platform::send(s, m_strHead.data(), static_cast<int>(m_strHead.size()), 0) >= 0;
        for (size_t i = 0; bOpen && !m_bStop && i < m_strTrickle.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_nPaceMs));
            bOpen = platform::send(s, &m_strTrickle[i], 1, MSG_NOSIGNAL) == 1;
        }
        closesocket(s);
    }

    std::string m_strHead;
    std::string m_strTrickle;
    int m_nPaceMs;
    SOCKET m_listener;
    UINT m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Sends text a byte every nPaceMs until the peer closes (true) or all of it went (false).
bool TrickleUntilClosed(test_support::LoopbackClient& client, const std::string& text,
                        DWORD nPaceMs) {
    for (char c : text) {
        if (!client.Send(std::string(1, c)) || client.WaitForClose(nPaceMs)) {
            return true;
        }
    }
    return false;
}

class ProxyServiceTest : public test_support::LineServiceTest,
                         public ::testing::WithParamInterface<ServerModel> {
  protected:
    ProxyServiceTest() {
        proxy_test::PrepareLoopbackProxy(&m_settings, Directory(), m_origin.Port());
        m_settings.m_Variables.SetText("proxy_name", "Test proxy");
    }
    ~ProxyServiceTest() override {
        StopServerInstances();
        DeleteServerInstances();
    }
    void Start() {
        if (GetParam() == ServerModel::kCompletionPort) {
            ResolveFiberFunctions();
            ResolveCompletionPortFunctions();
            if (!IsFiberSchedulerRunning()) {
                ASSERT_TRUE(StartFiberScheduler(1, 0, &ConnectionFiberProc));
            }
            m_settings.m_bUseCompletionPort = TRUE;
        }
        m_pService = new CProxyService(&m_settings);
        ASSERT_EQ(0, m_pService->Start(0));
        m_nPort = m_pService->GetListenPort(FALSE);
    }
    HttpResponse Ask(const std::string& request, bool bHead = false) {
        HttpClient client;
        EXPECT_TRUE(client.Connect(m_nPort));
        HttpResponse response = client.Request(request, bHead);
        client.WaitForClose();
        return response;
    }
    std::string OriginUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(m_origin.Port()) + path;
    }
    std::string Get(const std::string& path, const std::string& extra = "") {
        return "GET " + OriginUrl(path) + " HTTP/1.0\r\n" + extra + "\r\n";
    }
    std::vector<std::string> LogLines() {
        m_pService->FlushLog();
        std::ifstream file(Directory() + "/access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    Origin m_origin;
    CProxySettings m_settings;
    CProxyService* m_pService = nullptr;
    UINT m_nPort = 0;
};

TEST_P(ProxyServiceTest, RefusalsTable) {
    m_settings.m_BlockList.AddTail(CString("http://blocked.example/*"));
    m_settings.m_BlockList.AddTail(CString("http://both.example/*"));
    m_settings.m_BlockExceptionList.AddTail(CString("http://both.example/*"));
    Start();
    const struct {
        std::string request;
        int status;
        const char* text;
    } cases[] = {
        {"GET http://h/\r\n\r\n", 501, "protocol version"},
        {"GET http://blocked.example/x HTTP/1.0\r\n\r\n", 501, "does not serve"},
        {"GET http://blocked.example:80/x HTTP/1.0\r\n\r\n", 501, "does not serve"},
        {"GET /bare HTTP/1.0\r\n\r\n", 501, "absolute http"},
        {"PUT " + OriginUrl("/") + " HTTP/1.0\r\n\r\n", 501, "method PUT"},
        {"P<b>T " + OriginUrl("/") + " HTTP/1.0\r\n\r\n", 501, "P&lt;B&gt;T"},
        {"GET http://h:0/ HTTP/1.0\r\n\r\n", 501, "absolute http"},
        {"GET http://h:70000/ HTTP/1.0\r\n\r\n", 501, "absolute http"},
        {"GET http://h/" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n", 400, "read"},
        {"CONNECT 127.0.0.1:1 HTTP/1.0\r\n\r\n", 501, "does not serve"},
    };
    for (const auto& c : cases) {
        const HttpResponse response = Ask(c.request);
        EXPECT_EQ(response.Status(), c.status) << c.request.substr(0, 60);
        EXPECT_NE(response.strBody.find(c.text), std::string::npos)
            << c.request.substr(0, 60) << ": " << response.strBody;
    }
    // The exception lets its URL through, to the origin.
    const HttpResponse allowed =
        Ask("GET http://both.example:" + std::to_string(1) + "/ HTTP/1.0\r\n\r\n");
    EXPECT_NE(allowed.Status(), 501);
    const HttpResponse head = Ask("HEAD /bare HTTP/1.0\r\n\r\n", true);
    EXPECT_EQ(head.Status(), 501);
}

// A handler that fails unexpectedly (here the refusal page of an unknown method) sends
// nothing: the client sees the connection close, the access log a 500 and the event log one
// event naming the proxy's handler and what it threw.
TEST_P(ProxyServiceTest, AFailingHandlerSendsNothingAndLogsOneEvent) {
    Start();
    m_pService->m_Variables.SetValue("proxy_name",
                                     new test_support::ThrowingValue("no name for the page"));
    test_support::LoopbackClient client;
    ASSERT_TRUE(client.Connect(m_nPort));
    ASSERT_TRUE(client.Send("BREW " + OriginUrl("/") + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(client.ReadAll(10000), "");
    EXPECT_NE(EventLogText().find("Unexpected exception in a request handler: the proxy request "
                                  "handler failed: no name for the page"),
              std::string::npos)
        << EventLogText();
    const auto lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"BREW " + OriginUrl("/") + " HTTP/1.0\" 500 "), std::string::npos)
        << lines.back();
}

TEST_P(ProxyServiceTest, LoginRequiredAndLowerCaseMethod) {
    m_settings.m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    m_settings.m_Users.SetAt("alice", "secret");
    Start();
    const HttpResponse anonymous = Ask(Get("/a"));
    EXPECT_EQ(anonymous.Status(), 407);
    EXPECT_NE(anonymous.Header("Proxy-Authenticate").find("Basic realm="), std::string::npos);
    const HttpResponse wrong = Ask(Get("/a", "Proxy-Authorization: Basic YWxpY2U6d3Jvbmc=\r\n"));
    EXPECT_EQ(wrong.Status(), 407);
    const HttpResponse right =
        Ask("get " + OriginUrl("/a") +
            " HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n");
    EXPECT_EQ(right.Status(), 200);
    const auto requests = m_origin.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos);
    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[2].find(" - alice ["), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("\"GET " + OriginUrl("/a") + " HTTP/1.0\" 200 2"), std::string::npos)
        << lines[2];
}

TEST_P(ProxyServiceTest, ABasicPairWithANulIsRefusedWhole) {
    m_settings.m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    m_settings.m_Users.SetAt("alice", "secret");
    Start();
    // "alice:secret\0junk": the NUL must not cut the password short.
    EXPECT_EQ(Ask(Get("/a", "Proxy-Authorization: Basic YWxpY2U6c2VjcmV0AGp1bms=\r\n")).Status(),
              407);
    EXPECT_EQ(Ask(Get("/a", "Proxy-Authorization: basic YWxpY2U6c2VjcmV0\r\n")).Status(), 200);
}

// A slow client or a slow origin is cut by the deadlines of a request, whatever each byte's
// pace: the head within the time-out from its first byte, a body within the time-out plus a
// second per KB, an origin's head and body alike.
TEST_P(ProxyServiceTest, SlowClientsAndSlowOriginsAreCutByTheirDeadlines) {
    m_settings.m_nTimeout = 1;
    Start();
    {
        test_support::LoopbackClient client;
        ASSERT_TRUE(client.Connect(m_nPort));
        EXPECT_TRUE(TrickleUntilClosed(client, Get("/slow-head") + std::string(50, 'x'), 200));
    }
    {
        test_support::LoopbackClient client;
        ASSERT_TRUE(client.Connect(m_nPort));
        ASSERT_TRUE(client.Send("POST " + OriginUrl("/slow-body") +
                                " HTTP/1.0\r\nContent-Length: 100\r\n\r\n"));
        EXPECT_TRUE(TrickleUntilClosed(client, std::string(100, 'b'), 200));
    }
    const auto origin = [&](const std::string& head, const std::string& trickle) {
        TricklingOrigin slow(head, trickle, 200);
        HttpClient client;
        EXPECT_TRUE(client.Connect(m_nPort));
        EXPECT_TRUE(client.Send("GET http://127.0.0.1:" + std::to_string(slow.Port()) +
                                "/ HTTP/1.0\r\n\r\n"));
        EXPECT_TRUE(client.Raw().WaitForClose(15000));
        return client.Raw().ReadAll(100);
    };
    // A head that never ends: 504 once its deadline passed.
    const std::string head = origin("", "HTTP/1.0 200 OK\r\nX-Slow: " + std::string(200, 's'));
    EXPECT_EQ(head.rfind("HTTP/1.0 504", 0), 0u) << head;
    // A body that trickles: cut short of its length.
    const std::string body =
        origin("HTTP/1.0 200 OK\r\nContent-Length: 200\r\n\r\n", std::string(200, 'd'));
    EXPECT_EQ(body.rfind("HTTP/1.0 200", 0), 0u) << body;
    EXPECT_LT(body.size() - body.find("\r\n\r\n") - 4, 200u) << body;
    // So is one without a length.
    const std::string open = origin("HTTP/1.0 200 OK\r\n\r\n", std::string(200, 'd'));
    EXPECT_LT(open.size() - open.find("\r\n\r\n") - 4, 200u) << open;
}

// A connection without a request line is noted in the event log, a few a minute however many
// come (a port scan).
TEST_P(ProxyServiceTest, EmptyRequestsAreNotedWithinTheirRateLimit) {
    Start();
    for (int i = 0; i < 20; ++i) {
        test_support::LoopbackClient client;
        ASSERT_TRUE(client.Connect(m_nPort));
        client.Close();
    }
    ASSERT_TRUE(test_support::WaitUntil([&] { return LogLines().size() == 20u; }));
    const std::string events = EventLogText();
    int nNoted = 0;
    for (size_t at = events.find("no request line"); at != std::string::npos;
         at = events.find("no request line", at + 1)) {
        ++nNoted;
    }
    EXPECT_GE(nNoted, 1);
    EXPECT_LE(nNoted, core::EventThrottle::kPerMinute);
}

TEST_P(ProxyServiceTest, WhatTheOriginGets) {
    Start();
    const HttpResponse response =
        Ask(Get("/p",
                "Host: wrong\r\nAccept: a/b\r\nAccept: c/d\r\nUser-Agent: UA/1\r\n"
                "Proxy-Connection: keep-alive\r\nConnection: X-Drop\r\nX-Drop: 1\r\n"
                "X-Keep: 2\r\n"));
    EXPECT_EQ(response.Status(), 200);
    const auto requests = m_origin.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& r = requests[0];
    EXPECT_EQ(r.rfind("GET /p HTTP/1.0\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("Host: 127.0.0.1:" + std::to_string(m_origin.Port()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(r.find("wrong"), std::string::npos);
    EXPECT_EQ(r.find("a/b"), std::string::npos);
    EXPECT_NE(r.find("Accept: */*\r\n"), std::string::npos);
    EXPECT_NE(r.find("User-Agent: UA/1 via Portolan-Proxy/1.0"), std::string::npos) << r;
    EXPECT_EQ(r.find("Proxy-Connection"), std::string::npos);
    EXPECT_EQ(r.find("X-Drop"), std::string::npos);
    EXPECT_NE(r.find("X-Keep: 2"), std::string::npos);
}

TEST_P(ProxyServiceTest, AGetWithoutUserAgentStillNamesTheProxy) {
    Start();
    EXPECT_EQ(Ask(Get("/n")).Status(), 200);
    EXPECT_NE(m_origin.Requests().back().find("\r\nUser-Agent:  via Portolan-Proxy/1.0\r\n"),
              std::string::npos)
        << m_origin.Requests().back();
}

TEST_P(ProxyServiceTest, StoreRevalidateAndServeTheCopy) {
    Start();
    std::atomic<int> nCalls{0};
    m_origin.SetHandler([&](const std::string& head) {
        ++nCalls;
        if (head.find("If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT") != std::string::npos) {
            return std::string("HTTP/1.0 304 Not Modified\r\n\r\n");
        }
        return std::string(
            "HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
            "Content-Length: 11\r\n\r\nhello world");
    });
    const HttpResponse first = Ask(Get("/doc"));
    EXPECT_EQ(first.Status(), 200);
    EXPECT_EQ(first.strBody, "hello world");
    const HttpResponse second = Ask(Get("/doc"));
    EXPECT_EQ(second.Status(), 200);
    EXPECT_EQ(second.strBody, "hello world");
    const HttpResponse head = Ask("HEAD " + OriginUrl("/doc") + " HTTP/1.0\r\n\r\n", true);
    EXPECT_EQ(head.Status(), 200);
    const auto requests = m_origin.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].find("If-Modified-Since"), std::string::npos);
    // A HEAD for a URL with a cache file goes as GET, revalidating the copy.
    EXPECT_EQ(requests[2].rfind("GET ", 0), 0u) << requests[2];
    EXPECT_NE(requests[2].find("If-Modified-Since"), std::string::npos);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\" 304 11"), std::string::npos) << lines[1];
}

TEST_P(ProxyServiceTest, AHeadFetchesAsGetAndItsAnswerRefreshesTheCopy) {
    Start();
    std::string answer =
        "HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
        "Content-Length: 2\r\n\r\nv1";
    m_origin.SetHandler([&](const std::string& head) {
        return head.find("If-Modified-Since: Tue") != std::string::npos
                   ? std::string("HTTP/1.0 304 Not Modified\r\n\r\n")
                   : answer;
    });
    test_support::LoopbackClient client;
    ASSERT_TRUE(client.Connect(m_nPort));
    ASSERT_TRUE(client.Send("HEAD " + OriginUrl("/h") + " HTTP/1.0\r\n\r\n"));
    const std::string first = client.ReadAll();
    EXPECT_EQ(first.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << first;
    EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), "");  // the head only
    EXPECT_EQ(m_origin.Requests().back().rfind("GET /h ", 0), 0u);
    // The next HEAD's GET gets a newer 200: it refreshes the copy the GET after it serves.
    answer =
        "HTTP/1.0 200 OK\r\nLast-Modified: Tue, 02 Jan 2024 00:00:00 GMT\r\n"
        "Content-Length: 2\r\n\r\nv2";
    EXPECT_EQ(Ask("HEAD " + OriginUrl("/h") + " HTTP/1.0\r\n\r\n", true).Status(), 200);
    const HttpResponse served = Ask(Get("/h"));
    EXPECT_EQ(served.strBody, "v2");
    EXPECT_NE(m_origin.Requests().back().find("If-Modified-Since: Tue"), std::string::npos);
}

// The proxy speaks for itself: its own version with the origin's code and reason, no hop-by-hop
// or internal lines, "Connection: close"; a stored copy keeps its Date and gets an Age.
TEST_P(ProxyServiceTest, HeadsAreTheProxysOwn) {
    Start();
    m_origin.SetHandler([](const std::string& head) {
        if (head.find("If-Modified-Since") != std::string::npos) {
            return std::string(
                "HTTP/1.1 304 Not Modified\r\nDate: Wed, 03 Jan 2024 00:00:00 GMT\r\n\r\n");
        }
        return std::string(
            "HTTP/1.1 200 Fine Thanks\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
            "Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nContent-Length: 5\r\n\r\nhello");
    });
    const auto headOf = [&](const std::string& request) {
        test_support::LoopbackClient client;
        EXPECT_TRUE(client.Connect(m_nPort));
        EXPECT_TRUE(client.Send(request));
        const std::string all = client.ReadAll();
        return all.substr(0, all.find("\r\n\r\n") + 4);
    };
    const std::string fresh = headOf(Get("/own"));
    EXPECT_EQ(fresh.rfind("HTTP/1.0 200 Fine Thanks\r\n", 0), 0u) << fresh;
    EXPECT_NE(fresh.find("\r\nConnection: close\r\n"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("keep-alive"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("Keep-Alive"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("X-Cache-Url"), std::string::npos) << fresh;
    const std::string stored = headOf(Get("/own"));
    EXPECT_EQ(stored.rfind("HTTP/1.0 200 Fine Thanks\r\n", 0), 0u) << stored;
    EXPECT_NE(stored.find("\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"), std::string::npos)
        << stored;
    EXPECT_NE(stored.find("\r\nAge: "), std::string::npos) << stored;
    EXPECT_NE(stored.find("\r\nConnection: close\r\n"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("X-Cache-Url"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Keep-Alive"), std::string::npos) << stored;
    const std::string refused = headOf("PUT " + OriginUrl("/") + " HTTP/1.0\r\n\r\n");
    EXPECT_NE(refused.find("\r\nConnection: close\r\n"), std::string::npos) << refused;
}

TEST_P(ProxyServiceTest, AnswersThatAreNotStored) {
    Start();
    const struct {
        std::string path;
        std::string answer;
        std::string requestExtra;
    } cases[] = {
        {"/cookie",
         "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nSet-Cookie: a=b\r\n\r\nx", ""},
        {"/private",
         "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nCache-Control: "
         "private\r\n\r\nx",
         ""},
        {"/nostore",
         "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nCache-Control: "
         "no-store\r\n\r\nx",
         ""},
        {"/missing", "HTTP/1.0 404 Not Found\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\nnope",
         ""},
        {"/short",
         "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nContent-Length: "
         "100\r\n\r\nshort",
         ""},
        {"/pragma", "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\nx",
         "Pragma: no-cache\r\n"},
        {"/auth", "HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\nx",
         "Authorization: Basic eDp5\r\n"},
    };
    for (const auto& c : cases) {
        m_origin.SetHandler([&](const std::string&) { return c.answer; });
        Ask(Get(c.path, c.requestExtra));
        Ask(Get(c.path, c.requestExtra));
        const auto requests = m_origin.Requests();
        EXPECT_EQ(requests.back().find("If-Modified-Since"), std::string::npos) << c.path;
    }
    const std::filesystem::path host =
        Directory() + "/cache/127.0.0.1." + std::to_string(m_origin.Port());
    for (const auto& c : cases) {
        EXPECT_FALSE(std::filesystem::exists(host.string() + c.path)) << c.path;
    }
}

TEST_P(ProxyServiceTest, DotSegmentsAndPlantedLinksWriteNothingOutside) {
    const std::filesystem::path outside = Directory() + "/outside";
    std::filesystem::create_directories(outside);
    const std::string hostDir = Directory() + "/cache/127.0.0.1." + std::to_string(m_origin.Port());
    std::filesystem::create_directories(hostDir);
    std::filesystem::create_directory_symlink(outside, hostDir + "/link");
    Start();
    m_origin.SetHandler([](const std::string&) {
        return std::string("HTTP/1.0 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\nbody");
    });
    for (const std::string path : {"/a/../../../outside/x", "/link/x", "/link/"}) {
        const HttpResponse response = Ask(Get(path));
        EXPECT_EQ(response.Status(), 200) << path;
        EXPECT_EQ(response.strBody, "body") << path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_P(ProxyServiceTest, PostIsStreamedByteExact) {
    Start();
    std::string body;
    for (int i = 0; i < 10 << 20; ++i) {
        body += static_cast<char>(i * 7 + (i >> 9));
    }
    m_origin.SetHandler([](const std::string& request) {
        const std::string received = request.substr(request.find("\r\n\r\n") + 4);
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(received.size()) +
               "\r\n\r\n" + received;
    });
    const HttpResponse response = Ask("POST " + OriginUrl("/post") +
                                      " HTTP/1.0\r\nContent-Type: application/x\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_TRUE(response.strBody == body);
    const std::string posted = m_origin.Requests().back();
    const std::string head = posted.substr(0, posted.find("\r\n\r\n") + 4);
    EXPECT_EQ(head.rfind("POST /post HTTP/1.0\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Portolan-Proxy/1.0\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/x\r\n"), std::string::npos) << head;
    const auto lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"POST " + OriginUrl("/post") + " HTTP/1.0\" 200 " +
                                std::to_string(body.size())),
              std::string::npos)
        << lines.back();
    const HttpResponse noLength = Ask("POST " + OriginUrl("/post") + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(noLength.Status(), 400);
}

TEST_P(ProxyServiceTest, UnreachableOriginIs502) {
    Start();
    const HttpResponse response = Ask("GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(response.Status(), 502);
    const HttpResponse malformed = [&] {
        m_origin.SetHandler([](const std::string&) { return std::string("garbage\r\n\r\n"); });
        return Ask(Get("/bad"));
    }();
    EXPECT_EQ(malformed.Status(), 502);
}

TEST_P(ProxyServiceTest, TunnelRelaysBothWaysAndRefusesWithout200) {
    // An echo target: the origin port is allowed for CONNECT.
    m_settings.m_strConnectPorts.Format("%u,1", m_origin.Port());
    Start();
    m_origin.SetHandler([](const std::string& request) { return "echo:" + request; });
    test_support::LoopbackClient client;
    ASSERT_TRUE(client.Connect(m_nPort));
    ASSERT_TRUE(client.Send("CONNECT 127.0.0.1:" + std::to_string(m_origin.Port()) +
                            " HTTP/1.0\r\n\r\nGET /t HTTP/1.0\r\n\r\n"));
    std::string line;
    ASSERT_TRUE(client.ReadLine(&line));
    EXPECT_EQ(line.rfind("HTTP/1.0 200", 0), 0u) << line;
    const std::string rest = client.ReadAll();
    EXPECT_NE(rest.find("echo:GET /t HTTP/1.0\r\n\r\n"), std::string::npos) << rest;

    const HttpResponse refused = Ask("CONNECT 127.0.0.1:1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(refused.Status(), 502);
}

// On the fibers a tunnel is relayed by its own fiber: twenty open tunnels add no thread.
TEST_P(ProxyServiceTest, OpenTunnelsOnFibersAddNoThreads) {
    if (GetParam() != ServerModel::kCompletionPort) {
        GTEST_SKIP() << "the thread model has a worker per connection anyway";
    }
    m_settings.m_strConnectPorts.Format("%u", m_origin.Port());
    Start();
    const auto threads = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/task")) {
            ++n;
        }
        return n;
    };
    // The origin answers one connection at a time: its first tunnel echoes, the others wait.
    m_origin.SetHandler([](const std::string& request) { return "echo:" + request; });
    test_support::LoopbackClient first;
    ASSERT_TRUE(first.Connect(m_nPort));
    ASSERT_TRUE(
        first.Send("CONNECT 127.0.0.1:" + std::to_string(m_origin.Port()) + " HTTP/1.0\r\n\r\n"));
    std::string line;
    ASSERT_TRUE(first.ReadLine(&line));
    const size_t nBefore = threads();
    std::vector<std::unique_ptr<test_support::LoopbackClient>> tunnels;
    for (int i = 0; i < 20; ++i) {
        tunnels.push_back(std::make_unique<test_support::LoopbackClient>());
        ASSERT_TRUE(tunnels.back()->Connect(m_nPort));
        ASSERT_TRUE(tunnels.back()->Send("CONNECT 127.0.0.1:" + std::to_string(m_origin.Port()) +
                                         " HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(tunnels.back()->ReadLine(&line));
        EXPECT_EQ(line.rfind("HTTP/1.0 200", 0), 0u) << line;
    }
    EXPECT_LE(threads(), nBefore + 2);  // helper threads that happen to start meanwhile
    // The first tunnel still relays both ways.
    ASSERT_TRUE(first.Send("GET /t HTTP/1.0\r\n\r\n"));
    const std::string rest = first.ReadAll();
    EXPECT_NE(rest.find("echo:GET /t HTTP/1.0\r\n\r\n"), std::string::npos) << rest;
    tunnels.clear();
}

TEST_P(ProxyServiceTest, ASilentOriginDoesNotHoldUpOthers) {
    m_settings.m_nTimeout = 3;
    Start();
    // A listener that accepts and never answers.
    test_support::LoopbackClient dummy;
    SOCKET silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    platform::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
    platform::listen(silent, 4);
    int nLength = sizeof address;
    platform::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &nLength);
    const UINT nSilentPort = ntohs(address.sin_port);
    HttpClient waiting;
    ASSERT_TRUE(waiting.Connect(m_nPort));
    ASSERT_TRUE(
        waiting.Send("GET http://127.0.0.1:" + std::to_string(nSilentPort) + "/ HTTP/1.0\r\n\r\n"));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Ask(Get("/other")).Status(), 200) << i;
    }
    const HttpResponse timedOut = waiting.Read(false, false, 20000);
    EXPECT_EQ(timedOut.Status(), 504);
    closesocket(silent);
}

TEST_P(ProxyServiceTest, CollidingNamesNeverServeAnotherUrlsCopy) {
    Start();
    m_origin.SetHandler([](const std::string& head) {
        if (head.find("If-Modified-Since") != std::string::npos) {
            return std::string("HTTP/1.0 304 Not Modified\r\n\r\n");
        }
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        return "HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\n" + path;
    });
    EXPECT_EQ(Ask(Get("/q?x=1")).strBody, "/q?x=1");
    EXPECT_EQ(Ask(Get("/q_x=1")).strBody, "/q_x=1");  // same file name, another URL
    EXPECT_EQ(m_origin.Requests().back().find("If-Modified-Since"), std::string::npos);
    EXPECT_EQ(Ask(Get("/q_x=1")).strBody, "/q_x=1");  // now its own copy, revalidated
    EXPECT_NE(m_origin.Requests().back().find("If-Modified-Since"), std::string::npos);
}

TEST_P(ProxyServiceTest, AShortBodyLeavesTheOldCopyAndExpiresLowersTheExpiry) {
    Start();
    std::string answer =
        "HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
        "Expires: Mon, 01 Jan 2001 00:00:00 GMT\r\nContent-Length: 2\r\n\r\nv1";
    m_origin.SetHandler([&](const std::string&) { return answer; });
    EXPECT_EQ(Ask(Get("/v")).strBody, "v1");
    const auto entries = m_pService->m_Cache.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().second, 978307200);
    answer =
        "HTTP/1.0 200 OK\r\nLast-Modified: Tue, 02 Jan 2024 00:00:00 GMT\r\n"
        "Content-Length: 100\r\n\r\nv2 cut short";
    Ask(Get("/v"));
    answer = "HTTP/1.0 304 Not Modified\r\n\r\n";
    const HttpResponse served = Ask(Get("/v"));
    EXPECT_EQ(served.Status(), 200);
    EXPECT_EQ(served.strBody, "v1");
    EXPECT_NE(m_origin.Requests().back().find("If-Modified-Since: Mon, 01 Jan 2024"),
              std::string::npos);
}

TEST_P(ProxyServiceTest, ThroughAnUpstreamProxyAndATunnelProxy) {
    m_settings.m_strUpstreamProxy = "127.0.0.1";
    m_settings.m_nUpstreamPort = m_origin.Port();
    m_settings.m_strTunnelProxy = "127.0.0.1";
    m_settings.m_nTunnelProxyPort = m_origin.Port();
    m_settings.m_strConnectPorts = "443";
    Start();
    m_origin.SetHandler([](const std::string& head) {
        return head.rfind("CONNECT", 0) == 0 ? std::string("HTTP/1.0 200 OK\r\n\r\ntunnelled")
                                             : std::string("HTTP/1.0 200 OK\r\n\r\nviaproxy");
    });
    EXPECT_EQ(Ask("GET http://far.example:8000/x?y HTTP/1.0\r\n\r\n").strBody, "viaproxy");
    EXPECT_EQ(m_origin.Requests().back().rfind("GET http://far.example:8000/x?y HTTP/1.0\r\n", 0),
              0u);
    test_support::LoopbackClient client;
    ASSERT_TRUE(client.Connect(m_nPort));
    ASSERT_TRUE(client.Send("CONNECT far.example:443 HTTP/1.0\r\n\r\n"));
    const std::string all = client.ReadAll();
    EXPECT_EQ(all.rfind("HTTP/1.0 200 Connection established\r\n", 0), 0u) << all;
    EXPECT_EQ(all.find("200 OK"), std::string::npos) << all;  // the tunnel proxy's reply
    EXPECT_NE(all.find("tunnelled"), std::string::npos) << all;
    EXPECT_EQ(m_origin.Requests().back().rfind("CONNECT far.example:443 HTTP/1.0\r\n", 0), 0u);
}

TEST_P(ProxyServiceTest, HeadRefusalsHaveNoBodyAndOversizeHeadsAre400) {
    Start();
    test_support::LoopbackClient client;
    ASSERT_TRUE(client.Connect(m_nPort));
    ASSERT_TRUE(client.Send("HEAD /bare HTTP/1.0\r\n\r\n"));
    const std::string all = client.ReadAll();
    EXPECT_EQ(all.rfind("HTTP/1.0 501", 0), 0u) << all;
    EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), "");
    std::string many;
    for (int i = 0; i < 10; ++i) {
        many += "X-Filler: " + std::string(8000, 'f') + "\r\n";
    }
    EXPECT_EQ(Ask(Get("/h", many)).Status(), 400);
    EXPECT_EQ(Ask(std::string("GET http://h/\0 HTTP/1.0\r\n\r\n", 27)).Status(), 400);
}

TEST_P(ProxyServiceTest, WithReverseLookupsTheNamesComeFromHelperThreads) {
    m_settings.m_bLookupHostNames = TRUE;
    m_settings.m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    Start();
    const HttpResponse response = Ask(Get("/a"));
    EXPECT_EQ(response.Status(), 407);
    EXPECT_NE(response.Header("Proxy-Authenticate").find(":" + std::to_string(m_nPort)),
              std::string::npos);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].rfind("- - [", 0), 0u) << lines[0];  // a client name came first
}

INSTANTIATE_TEST_SUITE_P(Models, ProxyServiceTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
