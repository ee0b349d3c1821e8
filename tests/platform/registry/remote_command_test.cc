// Another machine's registry: the names refused before anything runs, and the ssh command line
// an accepted name gets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/remote_command.h"
#include "tests/support/temp_directory.h"
#include "tests/support/temp_registry.h"

namespace {

class RemoteRegistryTest : public test_support::TempRegistryTest {};

TEST_F(RemoteRegistryTest, RefusedMachineNamesNeverStartSsh) {
    // An ssh first on PATH that leaves a mark when it runs.
    test_support::TempDirectory bin;
    const std::string mark = bin.File("ssh-ran");
    const std::string fake = bin.File("ssh");
    std::ofstream(fake) << "#!/bin/sh\ntouch " << mark << "\nexit 255\n";
    ASSERT_EQ(0, chmod(fake.c_str(), 0755));
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (bin.Path() + ":" + oldPath).c_str(), 1);

    const std::string tooLong(256, 'h');
    const char* const kRefused[] = {
        "-oProxyCommand=x",     "a;b",        "a b",          "h:22", "a\nb",
        "\\\\-oProxyCommand=x", "$(touch x)", tooLong.c_str()};
    for (const char* pszMachine : kRefused) {
        SCOPED_TRACE(pszMachine);
        test_support::ScopedKey remote;
        EXPECT_EQ(ERROR_INVALID_NAME,
                  RegConnectRegistryA(pszMachine, HKEY_LOCAL_MACHINE, remote.Out()));
        EXPECT_EQ(nullptr, remote.Get());
        std::vector<std::string> args;
        EXPECT_FALSE(platform::BuildRemoteRegistryCommand(pszMachine, &args));
    }
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST(RemoteRegistryCommand, AnAcceptedNameGoesAfterTheEndOfTheOptions) {
    unsetenv("PORTOLAN_SSH_CONFIG");
    std::vector<std::string> args;
    ASSERT_TRUE(platform::BuildRemoteRegistryCommand("\\\\admin@build-7.example", &args));
    const std::vector<std::string> expected = {"ssh",          "-T",
                                               "-o",           "BatchMode=yes",
                                               "-o",           "StrictHostKeyChecking=yes",
                                               "-o",           "ConnectTimeout=10",
                                               "--",           "admin@build-7.example",
                                               "portolan-reg", "--stdio"};
    EXPECT_EQ(expected, args);

    setenv("PORTOLAN_SSH_CONFIG", "/tmp/test ssh config", 1);
    ASSERT_TRUE(platform::BuildRemoteRegistryCommand("host", &args));
    unsetenv("PORTOLAN_SSH_CONFIG");
    ASSERT_EQ(14u, args.size());
    EXPECT_EQ("-F", args[8]);
    EXPECT_EQ("/tmp/test ssh config", args[9]);
    EXPECT_EQ("--", args[10]);
    EXPECT_EQ("host", args[11]);
}

}  // namespace
