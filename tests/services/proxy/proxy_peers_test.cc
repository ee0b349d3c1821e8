// The proxy against real peers: curl as the client, Debian's nginx as origin and TLS target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
#include "tests/support/nginx_server.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;

// Each byte is the low eight bits of the expression. The product repeats every 256 bytes, and the
// shifted part changes it every 2048: offset 0 gives 0, offset 2048 gives 1. Lost, repeated or
// swapped blocks therefore show up in a comparison. The whole pattern repeats only after 524288
// bytes.
std::string Pattern(size_t nBytes) {
    std::string text(nBytes, '\0');
    for (size_t i = 0; i < nBytes; ++i) {
        text[i] = static_cast<char>((i * 131) ^ (i >> 11));
    }
    return text;
}

// A file that cannot be opened gives an empty string, so a comparison with real content fails
// without an exception. The stream buffer iterators keep whitespace and zero bytes.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every test runs once per server model. The constructor fills m_settings, a test may still change
// them, and Start then builds the service on a pointer to them and learns the port that the URL
// helpers and clients use.
class ProxyPeersTest : public test_support::LineServiceTest,
                       public ::testing::WithParamInterface<ServerModel> {
  protected:
    ProxyPeersTest() : m_nginx(Directory(), true) {
        proxy_test::PrepareLoopbackProxy(&m_settings, Directory(), m_nginx.TlsPort());
    }
    // This body runs before the members are destroyed, so the service is stopped while the
    // m_settings it was given a pointer to still exist.
    ~ProxyPeersTest() override {
        StopServerInstances();
        DeleteServerInstances();
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so no test reaches Start without its
        // origin server.
        if (!m_nginx.Available()) {
            GTEST_SKIP() << "nginx or openssl is missing";
        }
    }
    void Start(int nPortThreads = 4) {
        if (GetParam() == ServerModel::kCompletionPort) {
            ResolveFiberFunctions();
            ResolveCompletionPortFunctions();
            // An already running scheduler is reused, so nPortThreads counts only when this call
            // is the one that starts it. The thread model ignores it.
            if (!IsFiberSchedulerRunning()) {
                ASSERT_TRUE(StartFiberScheduler(nPortThreads, 0, &ConnectionFiberProc));
            }
            m_settings.m_bUseCompletionPort = TRUE;
        }
        m_pService = new CProxyService(&m_settings);
        ASSERT_EQ(0, m_pService->Start(0));
        // The port is asked for only after Start has succeeded; ProxyOption and the raw clients
        // depend on it.
        m_nPort = m_pService->GetListenPort(FALSE);
    }
    std::string ProxyOption() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }
    std::string NginxUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_nginx.Port()) + path;
    }
    std::vector<std::string> LogLines() {
        // Flushing first brings lines the service still holds into the file before it is read.
        m_pService->FlushLog();
        std::ifstream file(Directory() + "/access.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    test_support::NginxServer m_nginx;
    CProxySettings m_settings;
    CProxyService* m_pService = nullptr;
    UINT m_nPort = 0;
};

TEST_P(ProxyPeersTest, CurlFetchesThenRevalidatesThroughTheCache) {
    Start();
    const std::string content = Pattern(300000);
    m_nginx.WriteDocument("doc.bin", content);
    const std::string out = Directory() + "/out.bin";
    // The first pass fills the cache and the second is answered after a check with the origin.
    // Curl must get the full body both times.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(test_support::RunProgram(
                      {"curl", "-sf", "--proxy", ProxyOption(), "-o", out, NginxUrl("/doc.bin")}),
                  0);
        EXPECT_TRUE(ReadFile(out) == content) << i;
    }
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\" 200 300000"), std::string::npos) << lines[0];
    // The log shows 304 beside 300000 bytes: the origin confirmed the copy, while curl, which sent
    // no condition of its own, still received everything.
    EXPECT_NE(lines[1].find("\" 304 300000"), std::string::npos) << lines[1];
    std::string head;
    // The -I option sends HEAD, so the length has to be right without a body. It runs after the
    // log check, which expects exactly two lines.
    ASSERT_EQ(test_support::RunProgram(
                  {"curl", "-sfI", "--proxy", ProxyOption(), NginxUrl("/doc.bin")}, &head),
              0);
    EXPECT_NE(head.find("Content-Length: 300000"), std::string::npos) << head;
}

// curl speaking HTTP/1.1 with keep-alive: the proxy answers as HTTP/1.0 and says it closes, so
// curl opens a new connection for the second URL instead of finding the first one dead.
TEST_P(ProxyPeersTest, CurlWithKeepAliveSeesTheProxysOwnVersionAndNoDeadConnection) {
    Start();
    m_nginx.WriteDocument("one.txt", "first");
    m_nginx.WriteDocument("two.txt", "second");
    std::string out;
    // With -v and --stderr - the received headers, marked "< ", land in the same output as the
    // bodies, so one string serves all the checks. The first URL is repeated at the end to get an
    // answer from the cache.
    ASSERT_EQ(test_support::RunProgram(
                  {"curl", "-sfv", "--http1.1", "--stderr", "-", "--proxy", ProxyOption(),
                   NginxUrl("/one.txt"), NginxUrl("/two.txt"), NginxUrl("/one.txt")},
                  &out),
              0);
    EXPECT_EQ(out.find("seems to be dead"), std::string::npos) << out;
    EXPECT_EQ(out.find("HTTP/1.1 200"), std::string::npos) << out;
    EXPECT_NE(out.find("< HTTP/1.0 200 OK"), std::string::npos) << out;
    EXPECT_NE(out.find("< Connection: close"), std::string::npos) << out;
    EXPECT_EQ(out.find("X-Cache-Url"), std::string::npos) << out;
    EXPECT_NE(out.find("first"), std::string::npos) << out;
    EXPECT_NE(out.find("second"), std::string::npos) << out;
    EXPECT_NE(out.find("< Age: "), std::string::npos) << out;  // the third, from the copy
}

TEST_P(ProxyPeersTest, TunnelToTlsByteExact) {
    Start();
    const std::string content = Pattern(1 << 20);
    m_nginx.WriteDocument("big.bin", content);
    const std::string out = Directory() + "/big.out";
    // For an https URL curl asks the proxy for a CONNECT tunnel and checks the certificate of
    // nginx itself through it, so the proxy only carries encrypted bytes.
    ASSERT_EQ(
        test_support::RunProgram(
            {"curl", "-sf", "--proxy", ProxyOption(), "--cacert", m_nginx.CertificatePath(), "-o",
             out, "https://127.0.0.1:" + std::to_string(m_nginx.TlsPort()) + "/big.bin"}),
        0);
    EXPECT_TRUE(ReadFile(out) == content);
    // A port that is not allowed.
    EXPECT_NE(test_support::RunProgram(
                  {"curl", "-sf", "--proxy", ProxyOption(),
                   "https://127.0.0.1:" + std::to_string(m_nginx.Port()) + "/big.bin"}),
              0);
}

TEST_P(ProxyPeersTest, IdleTunnelAndSilentOriginDoNotHoldUpOthers) {
    m_settings.m_nTimeout = 0;  // the proxy's own waits: 120 s upstream, 300 s tunnel
    // With a single port thread, one wait that blocked the thread would stall all the requests
    // below.
    Start(1);
    m_nginx.WriteDocument("small.txt", "small");
    // A listener that accepts and never answers.
    SOCKET silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one, which getsockname reads
    // back for the request. No accept call is needed: the system completes connections from the
    // listen queue.
    platform::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
    platform::listen(silent, 4);
    int nLength = sizeof address;
    platform::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &nLength);
    HttpClient waiting;
    ASSERT_TRUE(waiting.Connect(m_nPort));
    ASSERT_TRUE(waiting.Send("GET http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                             "/ HTTP/1.0\r\n\r\n"));
    test_support::LoopbackClient tunnel;
    ASSERT_TRUE(tunnel.Connect(m_nPort));
    ASSERT_TRUE(tunnel.Send("CONNECT 127.0.0.1:" + std::to_string(m_nginx.TlsPort()) +
                            " HTTP/1.0\r\n\r\n"));
    std::string line;
    // Reading the status line proves the tunnel is up before the other requests begin; it then
    // stays idle.
    ASSERT_TRUE(tunnel.ReadLine(&line));
    EXPECT_EQ(line.rfind("HTTP/1.0 200", 0), 0u);
    for (int i = 0; i < 50; ++i) {
        HttpClient client;
        ASSERT_TRUE(client.Connect(m_nPort));
        const HttpResponse response =
            client.Request("GET " + NginxUrl("/small.txt") + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(response.Status(), 200) << i;
        EXPECT_EQ(response.strBody, "small") << i;
    }
    // A stop with both still open ends them.
    StopServerInstances();
    EXPECT_TRUE(tunnel.WaitForClose(10000));
    EXPECT_TRUE(waiting.WaitForClose(10000));
    // The listener stays open until both checks are done, because closing it earlier could end the
    // waiting request from the origin's side instead of through the stop.
    closesocket(silent);
}

INSTANTIATE_TEST_SUITE_P(Models, ProxyPeersTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
