// ProgramTest: the app tests' fixture for the portolan program as `make run` starts it.
//
// Each test has its own temporary registry (TempRegistryTest) and event log beside it. The
// program runs as a child process (ChildProgram) on them; SetUpExample runs the set-up of
// `make run` (app/example_setup.sh: examples/default.reg imported, the example's data source
// and files made) with the example's services on free loopback ports. One fixture per test; no
// lock.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/instance_channel.h"
#include "program/server_app.h"
#include "tests/support/child_program.h"
#include "tests/support/loopback_pair.h"
#include "tests/support/temp_registry.h"
#include "tests/support/wait_until.h"

namespace app_test {

// How long a signalled program may take to end: the server's stop waits 2 + 2 s for
// connections and gives accept threads 5 s; the rest is margin for a loaded machine.
constexpr int kEndTimeoutMs = 20000;

// A loopback port nobody listens on just now.
inline UINT FreePort() {
    return test_support::FreeLoopbackPort();
}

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
        return test_support::WaitUntil(
                   [&]() { return program.Ended() || access(socketPath.c_str(), F_OK) == 0; }) &&
               !program.Ended();
    }

    // The set-up of `make run` on the test's registry: the site on nSitePort, the chat and the
    // proxy on the given ports (free ones when 0). The example's data directory.
    std::string SetUpExample(UINT nSitePort, UINT nChatPort = 0, UINT nProxyPort = 0) {
        const std::string ports = std::to_string(nSitePort) + " " +
                                  std::to_string(nChatPort != 0 ? nChatPort : FreePort()) + " " +
                                  std::to_string(nProxyPort != 0 ? nProxyPort : FreePort());
        setenv("PORTOLAN_EXAMPLE_PORTS", ports.c_str(), 1);
        ChildProgram setup("/bin/bash",
                           {std::string(PORTOLAN_SOURCE_DIR) + "/app/example_setup.sh",
                            PORTOLAN_BINARY_DIR, RegistryPath()},
                           RegistryDirectory(), "setup");
        const int nStatus = setup.Wait(kEndTimeoutMs);
        unsetenv("PORTOLAN_EXAMPLE_PORTS");
        EXPECT_EQ(0, nStatus) << setup.ErrorText();
        return RegistryDirectory() + "/example";
    }
};

}  // namespace app_test
