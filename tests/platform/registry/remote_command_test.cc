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
#include "tests/support/ssh_server.h"
#include "tests/support/temp_directory.h"
#include "tests/support/temp_registry.h"

namespace {

class RemoteRegistryTest : public test_support::TempRegistryTest {};

TEST_F(RemoteRegistryTest, RefusedMachineNamesNeverStartSsh) {
    const test_support::FakeSshOnPath ssh;

    // Plain letters throughout, so only the length can be the reason for the refusal.
    const std::string tooLong(256, 'h');
    // ssh would read a leading dash as an option. The sixth entry puts two backslashes before the
    // dash, so the check has to look at what follows them.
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
    // One look after the loop covers all eight names. It has to come before the accepted name
    // below, which sets the same mark.
    EXPECT_FALSE(ssh.Ran());

    // The mark works: an accepted name does start it (and gets no root, since it fails).
    test_support::ScopedKey remote;
    EXPECT_EQ(ERROR_BAD_NETPATH, RegConnectRegistryA("build-7", HKEY_LOCAL_MACHINE, remote.Out()));
    EXPECT_EQ(nullptr, remote.Get());
    EXPECT_TRUE(ssh.Ran());
}

TEST(RemoteRegistryCommand, AnAcceptedNameGoesAfterTheEndOfTheOptions) {
    unsetenv("PORTOLAN_SSH_CONFIG");
    std::vector<std::string> args;
    ASSERT_TRUE(platform::BuildRemoteRegistryCommand("\\\\admin@build-7.example", &args));
    // The two leading backslashes are dropped and the user part stays. BatchMode keeps ssh from
    // waiting at a password prompt.
    const std::vector<std::string> expected = {"ssh",          "-T",
                                               "-o",           "BatchMode=yes",
                                               "-o",           "StrictHostKeyChecking=yes",
                                               "-o",           "ConnectTimeout=10",
                                               "--",           "admin@build-7.example",
                                               "portolan-reg", "--stdio"};
    EXPECT_EQ(expected, args);

    // args still holds the twelve arguments of the first call. A count of 14 means they were
    // replaced and the -F pair added, the path with its blanks staying one argument.
    setenv("PORTOLAN_SSH_CONFIG", "/tmp/test ssh config", 1);
    ASSERT_TRUE(platform::BuildRemoteRegistryCommand("host", &args));
    // Unset before the assertions: a failed ASSERT returns at once and would leave the variable
    // set for later tests.
    unsetenv("PORTOLAN_SSH_CONFIG");
    ASSERT_EQ(14u, args.size());
    EXPECT_EQ("-F", args[8]);
    EXPECT_EQ("/tmp/test ssh config", args[9]);
    EXPECT_EQ("--", args[10]);
    EXPECT_EQ("host", args[11]);
}

}  // namespace
