// The portolan program as `make run` starts it: its options, the default configuration of
// examples/default.reg (imported with portolan-reg, as app/run.sh does), serving the example
// site, and the clean end on SIGINT and SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/instance_channel.h"
#include "platform/ui/instance_lock.h"
#include "program/server_app.h"
#include "tests/app/program_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using app_test::BuiltProgram;
using app_test::ChildProgram;
using app_test::FreePort;
using app_test::kEndTimeoutMs;
using app_test::ProgramTest;
using test_support::WaitUntil;

// One command line with what it must give. The two texts are fragments looked for anywhere in
// their stream, so a case names only the telling part of a longer message.
struct UsageCase {
    const char* pszName;
    std::vector<std::string> args;
    int nStatus;
    const char* pszOutput;  // in standard output
    const char* pszError;   // in standard error
};

// Deriving from ProgramTest brings its SetUp along: these cases too are skipped when the program
// is not built.
class ProgramUsageTest : public ProgramTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ProgramUsageTest, AnswersItsOptions) {
    const UsageCase& c = GetParam();
    // c.args is the whole command line here; StartProgram would put its own --registry and
    // --event-log in front of it.
    ChildProgram program(BuiltProgram("portolan"), c.args, RegistryDirectory(), "usage");
    EXPECT_EQ(c.nStatus, program.Wait(kEndTimeoutMs));
    EXPECT_NE(std::string::npos, program.OutputText().find(c.pszOutput)) << program.OutputText();
    EXPECT_NE(std::string::npos, program.ErrorText().find(c.pszError)) << program.ErrorText();
}

// The last argument names each case after pszName, which must therefore be unique and free of
// blanks, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Options, ProgramUsageTest,
    ::testing::Values(
        UsageCase{"Help", {"--help"}, 0, "usage: portolan [--registry PATH]", ""},
        UsageCase{
            "HelpAfterOptions", {"--registry", "/nonexistent/r.db", "-h"}, 0, "--event-log", ""},
        UsageCase{"UnknownArgument", {"--frobnicate"}, 2, "", "unknown argument: --frobnicate"},
        UsageCase{"RegistryWithoutPath", {"--registry"}, 2, "", "usage: portolan"},
        UsageCase{"EventLogWithoutPath", {"--event-log"}, 2, "", "usage: portolan"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.pszName; });

class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignalTest, EndsCleanlyOnTheSignal) {
    auto pProgram = StartProgram();
    ASSERT_TRUE(pProgram->Started());
    // A signal sent earlier could reach the program before it watches for signals; the default
    // action would then kill it and the status would not be 0.
    ASSERT_TRUE(WaitUntilRunning(*pProgram)) << pProgram->ErrorText();
    pProgram->Signal(GetParam());
    EXPECT_EQ(0, pProgram->Wait(kEndTimeoutMs)) << pProgram->ErrorText();
    // The lock and its socket went with the program.
    EXPECT_TRUE(platform::ui::InstanceLock(core::InstanceLockPath(RegistryPath())).IsHeld());
    EXPECT_NE(
        0, access(platform::ui::InstanceSocketPath(core::InstanceLockPath(RegistryPath())).c_str(),
                  F_OK));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("Interrupt")
                                                         : std::string("Terminate");
                         });

TEST_F(ProgramTest, ServesTheExampleSiteOfTheDefaultConfigurationUntilSigterm) {
    const UINT nPort = FreePort();
    // The set-up has to come first: it fills the registry that the program is then started on,
    // with the site on nPort.
    SetUpExample(nPort);
    auto pProgram = StartProgram();
    ASSERT_TRUE(pProgram->Started());
    ASSERT_TRUE(WaitUntilRunning(*pProgram)) << pProgram->ErrorText();

    std::string response;
    // WaitUntilRunning looks only at the instance socket, not at the site's port, so a failed
    // connect is tried again. An ended program also stops the wait: bServed is then true but
    // response holds no answer, and the checks on it fail at once instead of after a timeout.
    const bool bServed = WaitUntil([&]() {
        if (pProgram->Ended()) {
            return true;
        }
        test_support::LoopbackClient client;
        if (!client.Connect(nPort)) {
            return false;
        }
        client.Send("GET / HTTP/1.0\r\n\r\n");
        response = client.ReadAll(5000);
        return true;
    });
    ASSERT_TRUE(bServed);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, response.rfind("HTTP/1.0 200", 0)) << response.substr(0, 200);
    EXPECT_NE(std::string::npos, response.find("<title>Portolan</title>"));

    const auto signalled = std::chrono::steady_clock::now();
    pProgram->Signal(SIGTERM);
    EXPECT_EQ(0, pProgram->Wait(kEndTimeoutMs)) << pProgram->ErrorText();
    // Tighter than the 20 s given to Wait: the stop's own waits add up to 2 + 2 + 5 = 9 s, which
    // leaves 3 s of margin.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(12));
    // Read only after the program has ended, so that the entry about the stop can be in it.
    const std::string events = app_test::ReadWholeFile(EventLogPath());
    EXPECT_NE(std::string::npos, events.find("HTTP service Portolan example site started."))
        << events;
    EXPECT_NE(std::string::npos, events.find("HTTP service stopped.")) << events;
    // Nobody listens any more.
    test_support::LoopbackClient client;
    EXPECT_FALSE(client.Connect(nPort));
}

}  // namespace
