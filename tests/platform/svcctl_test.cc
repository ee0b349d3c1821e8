// SystemctlServiceControl against a stand-in systemctl: a small shell script in a temporary
// directory that records its arguments, prints prepared `show` output and exits with a
// prepared status. The real systemctl is never run.
#include "platform/svcctl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_directory.h"

namespace {

// A file that can't be opened gives an empty string rather than an error, so Arguments() returns
// an empty list when the script has not run.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each call replaces the whole file, so a test can change the prepared answer between two runs.
// The stream is closed on return, which puts the text on disk before the script is started. Empty
// text still creates the file.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// Test and script talk only through files in m_directory: show, status and sleep go in, args and
// pid come out. Each test has its own fixture object and so its own directory, and nothing
// prepared in one test reaches the next.
class SvcctlTest : public ::testing::Test {
  protected:
    // The script writes pid and args before it looks for the sleep file, so a run that is killed
    // while sleeping has already left both behind. The show file is printed only when one of the
    // arguments is exactly "show". Without a status file the cat fails and the echo supplies 0, so
    // a run succeeds unless ExitWith() was called.
    SvcctlTest() {
        // One argument per line into args; show output from show; exit status from status.
        WriteFile(m_script,
                  "#!/bin/sh\n"
                  "echo $$ > '" +
                      m_directory +
                      "/pid'\n"
                      "printf '%s\\n' \"$@\" > '" +
                      m_directory +
                      "/args'\n"
                      "[ -f '" +
                      m_directory +
                      "/sleep' ] && sleep 30\n"
                      "for a in \"$@\"; do [ \"$a\" = show ] && cat '" +
                      m_directory +
                      "/show'; done\n"
                      "exit $(cat '" +
                      m_directory + "/status' 2>/dev/null || echo 0)\n");
        // A file made by ofstream has no execute permission, and without it the script could not
        // be started as a program.
        chmod(m_script.c_str(), 0700);
    }
    // The arguments of the last run, without the program name.
    std::vector<std::string> Arguments() const {
        // Splits at each newline and drops anything after the last one: "show\n--\nportolan\n"
        // gives three entries. An argument that itself held a newline would come back as two.
        std::vector<std::string> args;
        const std::string text = ReadFile(m_directory + "/args");
        size_t pos = 0;
        for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
            args.push_back(text.substr(pos, end - pos));
        }
        return args;
    }
    // Nothing deletes args, so this tells whether the script has run at any time in the current
    // test, not just in the last call.
    bool Ran() const { return access((m_directory + "/args").c_str(), F_OK) == 0; }

    void Show(const std::string& properties) { WriteFile(m_directory + "/show", properties); }
    // The status stays in force for all later runs of the test until the next call.
    void ExitWith(int status) { WriteFile(m_directory + "/status", std::to_string(status)); }

    // Members are initialised in the order of declaration, and the two paths below are taken from
    // m_temp, so it has to stay first.
    const test_support::TempDirectory m_temp;
    const std::string m_directory = m_temp.Path();
    const std::string m_script = m_temp.File("systemctl");
};

// A non-zero dwState means success, and dwError is then ignored. Zero can stand for "none" because
// the SERVICE_ state numbers start at 1.
struct PropertiesCase {
    const char* pszProperties;
    DWORD dwState;  // 0: none
    DWORD dwError;  // when none
};

TEST(ServiceStateFromUnitPropertiesTest, MapsEveryUnitStateToItsNumberOrToNone) {
    // The freezer tells running, paused and the two pending states apart while the unit is active.
    // A masked unit still exists and counts as stopped, whereas a missing LoadState is treated
    // like not-found. The last row makes sure that a key is matched from the start of its line:
    // XActiveState must not pass for ActiveState.
    const PropertiesCase kCases[] = {
        {"LoadState=loaded\nActiveState=inactive\nFreezerState=running\n", SERVICE_STOPPED, 0},
        {"LoadState=loaded\nActiveState=failed\n", SERVICE_STOPPED, 0},
        {"LoadState=masked\nActiveState=inactive\n", SERVICE_STOPPED, 0},
        {"LoadState=loaded\nActiveState=activating\n", SERVICE_START_PENDING, 0},
        {"LoadState=loaded\nActiveState=deactivating\n", SERVICE_STOP_PENDING, 0},
        {"LoadState=loaded\nActiveState=active\nFreezerState=running\n", SERVICE_RUNNING, 0},
        {"LoadState=loaded\nActiveState=reloading\nFreezerState=running\n", SERVICE_RUNNING, 0},
        {"LoadState=loaded\nActiveState=active\n", SERVICE_RUNNING, 0},  // no freezer
        {"LoadState=loaded\nActiveState=active\nFreezerState=frozen\n", SERVICE_PAUSED, 0},
        {"LoadState=loaded\nActiveState=active\nFreezerState=freezing\n", SERVICE_PAUSE_PENDING, 0},
        {"LoadState=loaded\nActiveState=active\nFreezerState=thawing\n", SERVICE_CONTINUE_PENDING,
         0},
        {"ActiveState=active\r\nLoadState=loaded\r\n", SERVICE_RUNNING, 0},  // any order, CR LF
        {"LoadState=not-found\nActiveState=inactive\n", 0, ERROR_SERVICE_DOES_NOT_EXIST},
        {"ActiveState=active\n", 0, ERROR_SERVICE_DOES_NOT_EXIST},  // nothing loaded
        {"LoadState=loaded\nActiveState=maintenance\n", 0, ERROR_INVALID_DATA},
        {"LoadState=loaded\nActiveState=active\nFreezerState=melting\n", 0, ERROR_INVALID_DATA},
        {"LoadState=loaded\nXActiveState=active\n", 0, ERROR_INVALID_DATA},
    };
    for (const PropertiesCase& c : kCases) {
        // Starts at a value no row expects, so the function has to write ERROR_SUCCESS on success
        // and can't just leave the variable alone.
        DWORD dwError = 12345;
        EXPECT_EQ(c.dwState, platform::ServiceStateFromUnitProperties(c.pszProperties, &dwError))
            << c.pszProperties;
        EXPECT_EQ(c.dwState != 0 ? ERROR_SUCCESS : c.dwError, dwError) << c.pszProperties;
    }
}

TEST_F(SvcctlTest, QueryAsksSystemctlShowForTheUnit) {
    Show("LoadState=loaded\nActiveState=active\nSubState=running\nFreezerState=frozen\n");
    platform::SystemctlServiceControl control(m_script);
    DWORD dwState = 0;
    // The empty machine name stands for the local machine: no --host argument appears in the list
    // below.
    ASSERT_TRUE(control.QueryServiceState("", "portolan", &dwState));
    EXPECT_EQ(SERVICE_PAUSED, dwState);
    // The whole list is compared, order included. The "--" ends the options, so what follows can
    // only be read as a unit name.
    EXPECT_EQ((std::vector<std::string>{"--no-pager", "--no-ask-password",
                                        "--property=LoadState,ActiveState,SubState,FreezerState",
                                        "show", "--", "portolan"}),
              Arguments());
}

TEST_F(SvcctlTest, QueryFailsForAnUnknownUnitOrAFailedRun) {
    platform::SystemctlServiceControl control(m_script);
    DWORD dwState = 0;
    // No status is set yet, so the run exits with 0 and the failure comes from the LoadState
    // alone.
    Show("LoadState=not-found\nActiveState=inactive\n");
    EXPECT_FALSE(control.QueryServiceState(nullptr, "nothing", &dwState));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
    // No systemd to talk to, no rights, an unreachable machine: a failing run.
    Show("LoadState=loaded\nActiveState=active\n");
    // The output now describes a running unit, so only the exit status can make the query fail.
    ExitWith(1);
    EXPECT_FALSE(control.QueryServiceState(nullptr, "portolan", &dwState));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    // Neither failed query may leave a state behind, even though the second run printed a usable
    // one.
    EXPECT_EQ(0u, dwState);
}

struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique and hold only characters that
    // gtest accepts in names.
    const char* pszName;
    DWORD dwControl;  // 0: the start
    const char* pszMachine;
    std::vector<std::string> expected;
};

// Joins the script fixture to the parameter, so every command runs in a fresh directory.
class SvcctlCommandTest : public SvcctlTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SvcctlCommandTest, RunsTheVerbOfTheCommand) {
    const CommandCase& c = GetParam();
    platform::SystemctlServiceControl control(m_script);
    // Zero is free to mean the start because the SERVICE_CONTROL_ codes begin at 1.
    const BOOL bDone = c.dwControl == 0
                           ? control.StartService(c.pszMachine, "portolan")
                           : control.ControlService(c.pszMachine, "portolan", c.dwControl);
    EXPECT_TRUE(bDone);
    EXPECT_EQ(c.expected, Arguments());
}

// Start and stop carry --no-block, so systemctl returns without waiting for the job to finish;
// freeze and thaw go without it. A null and an empty machine both leave out --host, and a given
// machine puts it before the verb.
INSTANTIATE_TEST_SUITE_P(
    Commands, SvcctlCommandTest,
    ::testing::Values(
        CommandCase{"Start",
                    0,
                    nullptr,
                    {"--no-pager", "--no-ask-password", "--no-block", "start", "--", "portolan"}},
        CommandCase{"Stop",
                    SERVICE_CONTROL_STOP,
                    "",
                    {"--no-pager", "--no-ask-password", "--no-block", "stop", "--", "portolan"}},
        CommandCase{"Pause",
                    SERVICE_CONTROL_PAUSE,
                    nullptr,
                    {"--no-pager", "--no-ask-password", "freeze", "--", "portolan"}},
        CommandCase{"Continue",
                    SERVICE_CONTROL_CONTINUE,
                    nullptr,
                    {"--no-pager", "--no-ask-password", "thaw", "--", "portolan"}},
        CommandCase{"ContinueOnAnotherMachine",
                    SERVICE_CONTROL_CONTINUE,
                    "admin@harbour.example",
                    {"--no-pager", "--no-ask-password", "--host=admin@harbour.example", "thaw",
                     "--", "portolan"}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.pszName; });

TEST_F(SvcctlTest, ACommandThatSystemctlRefusesFails) {
    platform::SystemctlServiceControl control(m_script);
    // Exit status 4 is reported as a missing service, while status 1 below becomes a denied
    // access.
    ExitWith(4);
    EXPECT_FALSE(control.StartService(nullptr, "portolan"));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
    ExitWith(1);
    EXPECT_FALSE(control.ControlService(nullptr, "portolan", SERVICE_CONTROL_STOP));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    // The prepared status is still 1, which would give ERROR_ACCESS_DENIED after a run, so the
    // error expected here has to come from checking the control code.
    EXPECT_FALSE(control.ControlService(nullptr, "portolan", 4));  // no such control
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(SvcctlTest, NamesThatAreNotNamesNeverReachTheCommandLine) {
    platform::SystemctlServiceControl control(m_script);
    DWORD dwState = 0;
    // The names cover an empty one, one that looks like an option, and ones with a space, shell
    // characters or a line break.
    for (const char* pszUnit : {"", "-H", "two words", "a;b", "semi$(x)", "new\nline"}) {
        EXPECT_FALSE(control.QueryServiceState(nullptr, pszUnit, &dwState)) << pszUnit;
        EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
        EXPECT_FALSE(control.StartService(nullptr, pszUnit));
    }
    EXPECT_FALSE(control.QueryServiceState(nullptr, nullptr, &dwState));
    // Machine names are checked as well: a leading dash could be taken for an option by the
    // program that receives it.
    for (const char* pszMachine : {"-oProxyCommand=x", "a b", "host/path"}) {
        EXPECT_FALSE(control.ControlService(pszMachine, "portolan", SERVICE_CONTROL_PAUSE));
        EXPECT_EQ(ERROR_INVALID_NAME, GetLastError());
    }
    // One check at the end covers every call above, because a single run would have left the args
    // file.
    EXPECT_FALSE(Ran());
}

TEST_F(SvcctlTest, AHangingSystemctlIsKilledAtTheTimeOut) {
    // The script tests only whether this file exists, so it can be empty.
    WriteFile(m_directory + "/sleep", "");
    platform::SystemctlServiceControl control(m_script, 300);
    DWORD dwState = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(control.QueryServiceState(nullptr, "portolan", &dwState));
    EXPECT_EQ(ERROR_TIMEOUT, GetLastError());
    // The limit lies below the script's 30 seconds of sleep, so a query that waited for the script
    // to end by itself would fail here, yet a slow machine has plenty of room.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The child has been killed and reaped.
    const pid_t pid = std::stoi(ReadFile(m_directory + "/pid"));
    // Signal 0 sends nothing and only looks the process up. A killed child that nobody had waited
    // for would still be found as a zombie, so ESRCH shows that it was reaped too.
    EXPECT_EQ(-1, kill(pid, 0));
    EXPECT_EQ(ESRCH, errno);
}

TEST_F(SvcctlTest, AMissingSystemctlFails) {
    // A program that can't be started has its own error, distinct from the ERROR_ACCESS_DENIED of
    // one that ran and exited with 1.
    platform::SystemctlServiceControl control(m_directory + "/no-such-program");
    DWORD dwState = 0;
    EXPECT_FALSE(control.QueryServiceState(nullptr, "portolan", &dwState));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

}  // namespace
