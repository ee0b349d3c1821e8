// Child processes: what a started program gets (arguments, environment, directory, only
// descriptors 0 to 2, default signals, an empty mask, its own process group, the account's
// ids), how a failed start is reported, and the end of a group.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/handles.h"
#include "platform/identity.h"
#include "tests/support/temp_directory.h"

namespace {

// Runs the program with the start's other settings; its standard output, or "<failed N>".
std::string RunProgram(std::vector<CString> arguments, platform::ProcessStart start = {}) {
    start.arguments = std::move(arguments);
    int nRead = -1;
    int nWrite = -1;
    EXPECT_TRUE(platform::CreatePipeDescriptors(&nRead, &nWrite));
    platform::UniqueDescriptor reader(nRead);
    platform::UniqueDescriptor writer(nWrite);
    start.nStdout = writer.Get();
    platform::ChildProcess child;
    const DWORD dwError = platform::StartProcess(start, &child);
    // The parent's copy of the write end must go before the reading starts. While it is open the
    // pipe still has a writer, and the loop below would never see the end of the output.
    writer.Close();
    if (dwError != ERROR_SUCCESS) {
        return "<failed " + std::to_string(dwError) + ">";
    }
    std::string output;
    char buffer[4096];
    // Ends when read gives 0, once the last writer has closed, or a negative value on an error; a
    // single read may return only part of the output.
    for (ssize_t n; (n = ::read(reader.Get(), buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<size_t>(n));
    }
    int nStatus = 0;
    // Output can end before the process does, so the reaping is retried, for at most 1000 × 5 ms,
    // about five seconds plus overhead.
    for (int i = 0; i < 1000 && !child.TryReap(&nStatus); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return output;
}

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
// this turns true only after the process has been reaped. Any error other than ESRCH counts as
// still there.
bool Gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool WaitGone(pid_t pid) {
    // Allows 400 × 10 ms, about four seconds, for reaping that happens in the background.
    for (int i = 0; i < 400; ++i) {
        if (Gone(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ProcessTest : public ::testing::Test {
  protected:
    // The temporary directory may be closed to other accounts, and a child running under one has
    // to be able to enter it.
    void SetUp() override { ::chmod(m_directory.c_str(), 0755); }  // a child of another account

    const test_support::TempDirectory m_temp;
    const std::filesystem::path m_directory = m_temp.Path();
};

TEST_F(ProcessTest, ChildGetsOnlyWhatItIsGiven) {
    ::setenv("PORTOLAN_PROCESS_TEST", "leak", 1);
    platform::ProcessStart start;
    // These entries are the child's environment in place of the parent's, so the variable set just
    // above must not show up in the output.
    start.environment = {"ONE=1", "TWO=two words"};
    start.strDirectory = m_directory.c_str();
    const std::string output = RunProgram({"/bin/sh", "-c", "env; pwd"}, start);
    ::unsetenv("PORTOLAN_PROCESS_TEST");
    EXPECT_NE(std::string::npos, output.find("ONE=1\n"));
    EXPECT_NE(std::string::npos, output.find("TWO=two words\n"));
    EXPECT_EQ(std::string::npos, output.find("PORTOLAN_PROCESS_TEST"));
    EXPECT_NE(std::string::npos, output.find(m_directory.string() + "\n"));
}

TEST_F(ProcessTest, ChildStartsClean) {
    // A descriptor without close-on-exec, a blocked and an ignored signal in the parent.
    const int nLeak = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be one of the standard descriptors that the child is meant to have,
    // and the leak check would prove nothing.
    ASSERT_GE(nLeak, 3);
    sigset_t block;
    sigemptyset(&block);
    // A blocked signal and an ignored one both survive an exec, so the child shows clean masks
    // only if the start resets them.
    sigaddset(&block, SIGUSR1);
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGUSR2, &ignore, &previous);
    // The program looks at itself (a shell would change its own mask while it forks).
    const std::string program = std::string(PORTOLAN_BINARY_DIR) + "/tests/cgi_child";
    const std::string output = RunProgram({program.c_str(), "state"});
    // The parent's signal state is put back before any check, so that a failure cannot carry it
    // into later tests of the same process.
    sigaction(SIGUSR2, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(nLeak);
    // Position 0 means the output begins with this list. The newline straight after "2 " rules out
    // a further descriptor, such as the one opened above.
    EXPECT_EQ(0u, output.find("0 1 2 \n")) << output;
    EXPECT_NE(std::string::npos, output.find("SigBlk:\t0000000000000000")) << output;
    EXPECT_NE(std::string::npos, output.find("SigIgn:\t0000000000000000")) << output;
    int nPid = 0;
    int nGroup = -1;
    // Searching from size - 2 skips the final newline and finds the one before the last line. For
    // "a\n12 12\n", of size 8, the search starts at 6 and finds 1, so parsing begins at 2.
    const size_t nLast = output.rfind('\n', output.size() - 2);
    ASSERT_EQ(2, std::sscanf(output.c_str() + nLast + 1, "%d %d", &nPid, &nGroup));
    EXPECT_EQ(nPid, nGroup);  // a process group of its own
}

TEST_F(ProcessTest, AThreadThatStartedAChildGoesOnSynchronisingWithOthers) {
    // The child shares the parent's memory until its exec: nothing it does there may change
    // what the parent's threads see (a sanitizer's records included). The thread that started
    // it hands a value on through a mutex, and threads are started afterwards.
    std::mutex lock;
    int nValue = 0;
    std::thread starter([&] {
        EXPECT_EQ("child\n", RunProgram({"/bin/echo", "child"}));
        const std::lock_guard<std::mutex> hold(lock);
        nValue = 1;
    });
    starter.join();
    std::thread reader([&] {
        const std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(1, nValue);
    });
    reader.join();
}

TEST_F(ProcessTest, FailedExecIsTheStartsError) {
    // The file exists but has no execute bit for anyone, which makes exec fail even for root. That
    // keeps this case apart from the program that does not exist.
    const std::string script = (m_directory / "not-executable").string();
    std::ofstream(script) << "#!/bin/sh\necho ran\n";
    ::chmod(script.c_str(), 0644);
    struct Case {
        std::string program;
        DWORD dwError;
    } const kCases[] = {
        {"/no/such/program", ERROR_FILE_NOT_FOUND},
        {script, ERROR_ACCESS_DENIED},
    };
    platform::TokenIdentity nobody;
    const HANDLE hToken = platform::CreateTokenForAccount("nobody");
    // The identity is filled in before the token is closed and is used without it afterwards.
    // Where no token or identity can be had, the rounds as nobody are left out and the others
    // still run.
    const bool bAccounts = hToken != 0 && platform::GetTokenIdentity(hToken, &nobody);
    if (hToken != 0) {
        CloseHandle(hToken);
    }
    for (const Case& c : kCases) {
        for (const bool bAccount : {false, true}) {
            if (bAccount && !bAccounts) {
                continue;
            }
            SCOPED_TRACE(c.program + (bAccount ? " as nobody" : ""));
            platform::ProcessStart start;
            start.arguments = {c.program.c_str()};
            start.pAccount = bAccount ? &nobody : nullptr;
            platform::ChildProcess child;
            // The exec happens in the new process, yet its error has to come back as the result of
            // the start itself, with no child left for the caller to reap.
            EXPECT_EQ(c.dwError, platform::StartProcess(start, &child));
            EXPECT_FALSE(child.IsStarted());
        }
    }
}

TEST_F(ProcessTest, AccountChildHasAllItsIdsAndGroups) {
    if (!platform::IsLogonSupported()) {
        GTEST_SKIP() << "starting programs as another account needs the tests to run as root";
    }
    const HANDLE hDaemon = platform::CreateTokenForAccount("daemon");
    const HANDLE hNobody = platform::CreateTokenForAccount("nobody");
    ASSERT_NE(nullptr, hDaemon);
    ASSERT_NE(nullptr, hNobody);
    platform::TokenIdentity daemon;
    ASSERT_TRUE(platform::GetTokenIdentity(hDaemon, &daemon));
    // Even from a thread that acts as another account, the child is the token's account alone.
    std::string output;
    // A thread of its own keeps the impersonation away from the test's main thread, even when an
    // assertion leaves the lambda early.
    std::thread([&] {
        ASSERT_TRUE(ImpersonateLoggedOnUser(hNobody));
        int nRead = -1;
        int nWrite = -1;
        platform::CreatePipeDescriptors(&nRead, &nWrite);
        platform::UniqueDescriptor reader(nRead);
        platform::UniqueDescriptor writer(nWrite);
        platform::ProcessStart start;
        const std::string program = std::string(PORTOLAN_BINARY_DIR) + "/tests/cgi_child";
        start.arguments = {program.c_str(), "identity"};
        start.nStdout = writer.Get();
        platform::ChildProcess child;
        // The thread acts as nobody while the token names daemon; the ids checked below must all
        // be daemon's.
        EXPECT_EQ(ERROR_SUCCESS, CreateProcessAsUserA(hDaemon, start, &child));
        writer.Close();
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader.Get(), buffer, sizeof buffer)) > 0;) {
            output.append(buffer, static_cast<size_t>(n));
        }
        child.ReapLater();
        RevertToSelf();
    }).join();
    CloseHandle(hDaemon);
    CloseHandle(hNobody);
    const std::string uid = std::to_string(daemon.dwUserId);
    const std::string gid = std::to_string(daemon.dwGroupId);
    // The four columns are the real, effective, saved and filesystem ids. All must match, as a
    // leftover saved id could let the child switch back to it.
    EXPECT_NE(std::string::npos, output.find("Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid))
        << output;
    EXPECT_NE(std::string::npos, output.find("Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid))
        << output;
    EXPECT_NE(std::string::npos, output.find("SETUID0=failed")) << output;
}

TEST_F(ProcessTest, KillGroupEndsGrandchildrenAndReaperReaps) {
    int nRead = -1;
    int nWrite = -1;
    ASSERT_TRUE(platform::CreatePipeDescriptors(&nRead, &nWrite));
    platform::UniqueDescriptor reader(nRead);
    platform::UniqueDescriptor writer(nWrite);
    platform::ProcessStart start;
    // The shell prints the process id of its background sleep, then stays in the foreground one.
    // Both the child and a grandchild are therefore alive when the group is killed.
    start.arguments = {"/bin/sh", "-c", "sleep 100 & echo $!; sleep 100"};
    start.nStdout = writer.Get();
    platform::ChildProcess child;
    ASSERT_EQ(ERROR_SUCCESS, platform::StartProcess(start, &child));
    writer.Close();
    char buffer[64] = {};
    // Blocks until the id has been printed, so the grandchild surely exists by then. Reading one
    // byte less than the zeroed buffer holds keeps a NUL for atoi.
    ASSERT_GT(::read(reader.Get(), buffer, sizeof buffer - 1), 0);
    const pid_t grandchild = std::atoi(buffer);
    // Taken now because the object gives the child up in ReapLater, while the test still has to
    // watch the process itself.
    const pid_t pid = child.Id();
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(child.TryReap());
    child.KillGroup();
    child.ReapLater();
    EXPECT_FALSE(child.IsStarted());
    EXPECT_TRUE(WaitGone(pid));  // reaped, not a zombie
    // Killed with the group; the system reaps it, its parent being gone.
    EXPECT_TRUE(WaitGone(grandchild));
}

TEST_F(ProcessTest, DescriptorSetReportsReadyMembers) {
    platform::DescriptorSet set;
    ASSERT_TRUE(set.IsValid());
    int nRead = -1;
    int nWrite = -1;
    ASSERT_TRUE(platform::CreatePipeDescriptors(&nRead, &nWrite));
    platform::UniqueDescriptor reader(nRead);
    platform::UniqueDescriptor writer(nWrite);
    ASSERT_TRUE(set.Watch(reader.Get(), platform::DescriptorSet::kReadable));
    ASSERT_TRUE(set.Watch(writer.Get(), platform::DescriptorSet::kWritable));
    int fds[4];
    DWORD events[4];
    // The pipe is empty, so the read end is watched but not ready, and the write end alone is
    // reported.
    ASSERT_EQ(1, set.ReadyNow(fds, events, 4));
    EXPECT_EQ(writer.Get(), fds[0]);
    ASSERT_EQ(1, ::write(writer.Get(), "x", 1));
    // The write end would still be ready after one byte; taking it out leaves the read end as the
    // single result.
    set.Remove(writer.Get());
    ASSERT_EQ(1, set.ReadyNow(fds, events, 4));
    EXPECT_EQ(reader.Get(), fds[0]);
    EXPECT_EQ(platform::DescriptorSet::kReadable, events[0]);
}

}  // namespace
