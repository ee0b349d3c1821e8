// Many connections asking for one file the cache has not seen, all at once: each gets the
// whole file, whichever of them opened it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_server.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;

// Writes eight files one after another and has 32 connected clients request each new file
// together, counting an answer only if status, body and Content-Length all match. Connections are
// opened before the threads start, and the threads wait for one another, so the requests go out
// close together. The suite runs once per serving model.
class ColdFileRaceTest : public test_support::HttpServerTest {};

constexpr int kClients = 32;
constexpr int kFiles = 8;

TEST_P(ColdFileRaceTest, ConnectionsAskingForOneNewFileAtOnceAllGetIt) {
    Start();
    for (int f = 0; f < kFiles; ++f) {
        const std::string name = "cold" + std::to_string(f) + ".txt";
        // Length and letter both depend on f (f = 2 gives 1002 times 'c'), so another file's
        // content cannot compare equal.
        const std::string body(1000 + f, static_cast<char>('a' + f));
        WriteFile(name, body);
        std::vector<HttpClient> clients(kClients);
        for (HttpClient& client : clients) {
            // A failure returns from the test here, while no thread exists yet; destroying a
            // joinable std::thread would terminate the process.
            ASSERT_TRUE(client.Connect(Port()));
        }
        std::atomic<int> ready{0};
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (HttpClient& client : clients) {
            // The capture refers to the vector's element, so clients must not be resized before
            // the joins.
            threads.emplace_back([&] {
                ++ready;
                // Ends only once all kClients threads have counted themselves in.
                while (ready.load() < kClients) {
                    std::this_thread::yield();
                }
                const HttpResponse response = client.Request("GET /" + name + " HTTP/1.0\r\n\r\n");
                if (response.Status() == 200 && response.strBody == body &&
                    response.Header("Content-Length") == std::to_string(body.size())) {
                    ++good;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(kClients, good.load()) << name;
    }
    // And the file is still served from the cache afterwards.
    const HttpResponse again = Get("GET /cold0.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(200, again.Status());
    // File 0 was written with f = 0, hence 1000 times 'a'.
    EXPECT_EQ(std::string(1000, 'a'), again.strBody);
}

INSTANTIATE_TEST_SUITE_P(Models, ColdFileRaceTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
