// RunChild over posix_spawn, a pipe for the output and a polled reap.
#include "platform/run_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/process.h"
#include "platform/time.h"

extern char** environ;

namespace platform {
namespace {

// Waits for the child until the deadline; kills its process group when the deadline passes.
// Returns the exit status, or -1 when the child had to be killed (or did not end normally).
int ReapChild(pid_t pid, ULONGLONG deadline, bool* pbKilled) {
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (GetTickCount64() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            *pbKilled = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     DWORD dwTimeout) {
    ChildResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.dwError = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    UniqueDescriptor readEnd(pipeFds[0]);
    UniqueDescriptor writeEnd(pipeFds[1]);

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The child starts with the default signal dispositions and an empty mask, whatever the
    // program has set up for itself, in a process group of its own (so a time-out ends ssh
    // and whatever else the child started, too).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP, SIGQUIT}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.Close();
    if (rc != 0) {
        result.dwError =
            (rc == ENOENT || rc == EACCES) ? ERROR_FILE_NOT_FOUND : ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }

    const ULONGLONG deadline = GetTickCount64() + dwTimeout;
    bool bKilled = false;
    char buffer[4096];
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            break;
        }
        pollfd fd = {readEnd.Get(), POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        const ssize_t n = read(readEnd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // end of output: the child is ending
        }
        if (result.output.size() < kMaxChildOutput) {
            result.output.append(buffer, static_cast<size_t>(n));
        }
    }
    result.nExitStatus = ReapChild(pid, deadline, &bKilled);
    if (bKilled) {
        result.dwError = ERROR_TIMEOUT;
    }
    return result;
}

int SetAsideStandardOutput() {
    std::fflush(stdout);
    const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0 && ::dup2(2, 1) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

BOOL WriteAnswer(int fd, const std::string& text) {
    if (fd < 0) {
        return FALSE;
    }
    size_t nDone = 0;
    while (nDone < text.size()) {
        const ssize_t n = ::write(fd, text.data() + nDone, text.size() - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return FALSE;
        }
        nDone += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

}  // namespace platform
