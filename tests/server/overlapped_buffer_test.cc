// Stream buffers under faults: a send refused for lack of memory waits for its next try
// without holding up the port thread's other connections.
#include "server/overlapped_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "tests/support/fault_scope.h"
#include "tests/support/fibers_available.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using platform::FaultKind;
using platform::FaultRule;
using test_support::FaultScope;
using test_support::LineService;
using test_support::LoopbackClient;
using test_support::WaitUntil;

class OverlappedBufferFaultTest : public test_support::LineServiceTest {
  protected:
    void SetUp() override {
        if (!test_support::FibersAvailable()) {
            GTEST_SKIP() << "this build has no fibers";
        }
        // One port thread: a connection that blocked it would stall every other one.
        ASSERT_TRUE(StartFiberScheduler(1, 0, &ConnectionFiberProc));
    }
    // The fixture's end stops the instance and then the scheduler.
};

TEST_F(OverlappedBufferFaultTest, ASendShortOfMemoryDoesNotStallTheOtherConnections) {
    CSiteSettings settings = test_support::LoopbackSettings();
    settings.m_bUseCompletionPort = TRUE;
    LineService* pService = MakeService(settings);
    ASSERT_EQ(0, pService->Start(0));
    const UINT nPort = pService->GetListenPort(FALSE);
    LoopbackClient starved, other;
    ASSERT_TRUE(starved.Connect(nPort));
    ASSERT_TRUE(other.Connect(nPort));
    const int nStarvedSocket = std::stoi("0" + starved.Ask("SOCKET"));
    ASSERT_NE(0, nStarvedSocket);
    EXPECT_EQ("ready", other.Ask("ECHO ready"));

    // Every send of the starved connection is refused until the rule goes.
    FaultScope fault({FaultKind::kSend, ENOMEM, 1, FaultRule::kEvery, nStarvedSocket});
    ASSERT_TRUE(starved.SendLine("ECHO late"));
    ASSERT_TRUE(WaitUntil([] { return FaultScope::Count(FaultKind::kSend) >= 1; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ("on", other.Ask("ECHO on", 3000)) << "the port thread was held up";
    }
    std::string line;
    EXPECT_FALSE(starved.ReadLine(&line, 50)) << line;

    // Memory comes back: the waiting send goes out at its next try, and the connection lives.
    fault.Disarm();
    ASSERT_TRUE(starved.ReadLine(&line, 5000));
    EXPECT_EQ("late", line);
    EXPECT_EQ("again", starved.Ask("ECHO again"));
}

}  // namespace
