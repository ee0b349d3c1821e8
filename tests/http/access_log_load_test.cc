// The access log under load: 64 kept-alive clients at once, then a stop. Every line is in the
// file, whole, and each connection's lines keep the order of its requests.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_server.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;

class AccessLogLoadTest : public test_support::HttpServerTest {};

constexpr int kClients = 64;
constexpr int kRequests = 25;

TEST_P(AccessLogLoadTest, EveryLineIsWholeInOrderAndWrittenByTheStop) {
    WriteFile("a.txt", "x");
    Start();
    const std::string logPath = static_cast<LPCSTR>(Settings().m_strLogFileTemplate);
    std::vector<int> answered(kClients, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([this, c, &answered] {
            HttpClient client;
            if (!client.Connect(Port())) {
                return;
            }
            for (int r = 0; r < kRequests; ++r) {
                const std::string request = "GET /a.txt?c" + std::to_string(c) + "r" +
                                            std::to_string(r) +
                                            " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
                const HttpResponse response = client.Request(request);
                if (response.Status() != 200) {
                    return;
                }
                ++answered[c];
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    StopService();  // no flush: the stop writes what is pending

    std::ifstream file(logPath, std::ios::binary);
    std::map<int, int> next;  // client -> the request its next line must name
    int nLines = 0;
    std::string line;
    while (std::getline(file, line)) {
        ++nLines;
        ASSERT_FALSE(line.empty());
        ASSERT_EQ('\r', line.back()) << line;  // whole: every line ends in CR LF
        ASSERT_EQ(0u, line.find("127.0.0.1 - - [")) << line;
        const size_t nAt = line.find("\"GET /a.txt?c");
        ASSERT_NE(std::string::npos, nAt) << line;
        int c = -1;
        int r = -1;
        ASSERT_EQ(2, sscanf(line.c_str() + nAt, "\"GET /a.txt?c%dr%d HTTP/1.0\" 200 1", &c, &r))
            << line;
        EXPECT_EQ(next[c], r) << line;
        next[c] = r + 1;
    }
    int nAnswered = 0;
    for (int c = 0; c < kClients; ++c) {
        nAnswered += answered[c];
        EXPECT_EQ(answered[c], next[c]) << "client " << c;
    }
    EXPECT_EQ(kClients * kRequests, nAnswered);
    EXPECT_EQ(nAnswered, nLines);
}

INSTANTIATE_TEST_SUITE_P(Models, AccessLogLoadTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
