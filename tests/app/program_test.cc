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
#include "tests/support/child_program.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_registry.h"
#include "tests/support/wait_until.h"

namespace {

using app_test::BuiltProgram;
using app_test::ChildProgram;
using test_support::WaitUntil;

// How long a signalled program may take to end: the server's stop waits 2 + 2 s for
// connections and gives accept threads 5 s; the rest is margin for a loaded machine.
constexpr int kEndTimeoutMs = 20000;

class ProgramTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        if (access(BuiltProgram("portolan").c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the portolan program is not built";
        }
    }

    std::string EventLogPath() const { return RegistryDirectory() + "/events.log"; }

    // The program on the test's registry and event log.
    std::unique_ptr<ChildProgram> StartProgram(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--registry", RegistryPath(), "--event-log",
                                         EventLogPath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProgram>(BuiltProgram("portolan"), args, RegistryDirectory(),
                                              "portolan");
    }

    // The program has claimed its registry and watches for signals once its socket is there.
    bool WaitUntilRunning(const ChildProgram& program) const {
        const std::string socketPath =
            platform::ui::InstanceSocketPath(core::InstanceLockPath(RegistryPath()));
        return WaitUntil(
                   [&]() { return program.Ended() || access(socketPath.c_str(), F_OK) == 0; }) &&
               !program.Ended();
    }

    // Imports the default configuration with the site on nPort (and the chat on a free port).
    void ImportDefaultConfiguration(UINT nPort) {
        std::string text =
            app_test::ReadWholeFile(std::string(PORTOLAN_SOURCE_DIR) + "/examples/default.reg");
        ASSERT_NE(std::string::npos, text.find("@WWW_ROOT@"));
        Replace(text, "@WWW_ROOT@", std::string(PORTOLAN_SOURCE_DIR) + "/examples/www");
        char szPort[16];
        std::snprintf(szPort, sizeof szPort, "dword:%08x", nPort);
        Replace(text, "dword:00001f90", szPort);
        // The example chat on a free port too, so that no other program's port 8000 is in the way.
        std::snprintf(szPort, sizeof szPort, "dword:%08x", FreePort());
        Replace(text, "dword:00001f40", szPort);
        const std::string path = RegistryDirectory() + "/default.reg";
        FILE* pFile = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, pFile);
        std::fputs(text.c_str(), pFile);
        std::fclose(pFile);
        ChildProgram import(BuiltProgram("portolan-reg"),
                            {"--registry", RegistryPath(), "import", path}, RegistryDirectory(),
                            "import");
        ASSERT_EQ(0, import.Wait(kEndTimeoutMs)) << import.ErrorText();
    }

    static void Replace(std::string& text, const std::string& from, const std::string& to) {
        for (size_t pos = text.find(from); pos != std::string::npos;
             pos = text.find(from, pos + to.size())) {
            text.replace(pos, from.size(), to);
        }
    }

    // A loopback port nobody listens on just now.
    static UINT FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }
};

struct UsageCase {
    const char* pszName;
    std::vector<std::string> args;
    int nStatus;
    const char* pszOutput;  // in standard output
    const char* pszError;   // in standard error
};

class ProgramUsageTest : public ProgramTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ProgramUsageTest, AnswersItsOptions) {
    const UsageCase& c = GetParam();
    ChildProgram program(BuiltProgram("portolan"), c.args, RegistryDirectory(), "usage");
    EXPECT_EQ(c.nStatus, program.Wait(kEndTimeoutMs));
    EXPECT_NE(std::string::npos, program.OutputText().find(c.pszOutput)) << program.OutputText();
    EXPECT_NE(std::string::npos, program.ErrorText().find(c.pszError)) << program.ErrorText();
}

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
    ImportDefaultConfiguration(nPort);
    auto pProgram = StartProgram();
    ASSERT_TRUE(pProgram->Started());
    ASSERT_TRUE(WaitUntilRunning(*pProgram)) << pProgram->ErrorText();

    std::string response;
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
    EXPECT_EQ(0u, response.rfind("HTTP/1.0 200", 0)) << response.substr(0, 200);
    EXPECT_NE(std::string::npos, response.find("<title>Portolan</title>"));

    const auto signalled = std::chrono::steady_clock::now();
    pProgram->Signal(SIGTERM);
    EXPECT_EQ(0, pProgram->Wait(kEndTimeoutMs)) << pProgram->ErrorText();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(12));
    const std::string events = app_test::ReadWholeFile(EventLogPath());
    EXPECT_NE(std::string::npos, events.find("HTTP service Portolan example site started."))
        << events;
    EXPECT_NE(std::string::npos, events.find("HTTP service stopped.")) << events;
    // Nobody listens any more.
    test_support::LoopbackClient client;
    EXPECT_FALSE(client.Connect(nPort));
}

}  // namespace
