// Client host names through a real CHttpService on 127.0.0.1 with one port thread: while the
// reverse lookup of one connection waits (a resolver the test holds), the other connections of
// the same port thread are answered, and the waiting one gets its name once the resolver
// answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/wait_until.h"

namespace {

using test_support::HttpClient;
using test_support::HttpResponse;
using test_support::ServerModel;
using test_support::WaitUntil;

// The test's name service: the first lookup waits until the test opens the gate and gives
// "slow.test"; every later one gives "quick.test" at once. Lookups run on the platform's
// lookup threads, which may outlive a test, so the gate lives for the whole process.
struct LookupGate {
    std::mutex lock;
    std::condition_variable changed;
    int nCalls = 0;
    int nReturned = 0;
    bool bOpen = false;
};

LookupGate& Gate() {
    static LookupGate* const pGate = new LookupGate;
    return *pGate;
}

int GatedLookup(DWORD, std::string* pName) {
    LookupGate& gate = Gate();
    std::unique_lock<std::mutex> lock(gate.lock);
    const bool bFirst = gate.nCalls++ == 0;
    gate.changed.notify_all();
    if (bFirst) {
        gate.changed.wait(lock, [&] { return gate.bOpen; });
    }
    *pName = bFirst ? "slow.test" : "quick.test";
    ++gate.nReturned;
    gate.changed.notify_all();
    return 0;
}

class PeerNamesTest : public test_support::HttpServerTest {
  protected:
    PeerNamesTest() {
        SetPortThreads(1);  // every connection fiber on one thread
        LookupGate& gate = Gate();
        std::lock_guard<std::mutex> lock(gate.lock);
        gate.nCalls = gate.nReturned = 0;
        gate.bOpen = false;
    }
    ~PeerNamesTest() override {
        OpenGate();
        LookupGate& gate = Gate();
        std::unique_lock<std::mutex> lock(gate.lock);
        gate.changed.wait(lock, [&] { return gate.nReturned == gate.nCalls; });
        // m_lookup ends after this: no lookup is running any more.
    }

    static void OpenGate() {
        LookupGate& gate = Gate();
        std::lock_guard<std::mutex> lock(gate.lock);
        gate.bOpen = true;
        gate.changed.notify_all();
    }
    static int Calls() {
        std::lock_guard<std::mutex> lock(Gate().lock);
        return Gate().nCalls;
    }

    const test_support::ScopedSetting m_lookup{
        [] { platform::SetReverseLookupForTesting(&GatedLookup); },
        [] { platform::SetReverseLookupForTesting(nullptr); }};
};

TEST_P(PeerNamesTest, OtherConnectionsAreAnsweredWhileALookupWaits) {
    WriteFile("who.html", "%SCRIPT%%remote_host%");
    Settings().m_bLookupHostNames = TRUE;
    Start();
    HttpClient slow;
    ASSERT_TRUE(slow.Connect(Port()));
    ASSERT_TRUE(slow.Send("GET /who.html HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(WaitUntil([] { return Calls() > 0; }));
    // The first connection's lookup holds nothing but itself: the port thread serves this one.
    HttpClient quick;
    ASSERT_TRUE(quick.Connect(Port()));
    EXPECT_EQ("quick.test", quick.Request("GET /who.html HTTP/1.0\r\n\r\n").strBody);
    OpenGate();
    EXPECT_EQ("slow.test", slow.Read().strBody);
}

INSTANTIATE_TEST_SUITE_P(Models, PeerNamesTest,
                         ::testing::Values(ServerModel::kThreads, ServerModel::kCompletionPort),
                         test_support::ServerModelName);

}  // namespace
