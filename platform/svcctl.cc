// SystemctlServiceControl: the installed service as a systemd unit.
#include "platform/svcctl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/time.h"

extern char** environ;

namespace platform {
namespace {

// systemctl's exit status for a unit it does not know.
constexpr int kNoSuchUnitStatus = 4;
// More output than a `show` of four properties ever gives is not read.
constexpr size_t kMaxOutput = 64 * 1024;

// What one run of the child gave.
struct ChildResult {
    DWORD dwError = ERROR_SUCCESS;  // the run itself failed (not started, timed out)
    int nExitStatus = -1;           // the child's exit status when it ended by itself
    std::string output;             // its standard output
};

bool IsNameCharacter(char c, std::string_view extra) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
}

// A unit name as systemd writes them (letters, digits, ":-_.\@"), or a host as ssh takes it
// ([user@]host[:container]); never empty, never an option.
bool IsValidName(LPCSTR psz, std::string_view extra) {
    if (psz == nullptr || *psz == '\0' || *psz == '-' || std::strlen(psz) > 255) {
        return false;
    }
    for (const char* p = psz; *p != '\0'; ++p) {
        if (!IsNameCharacter(*p, extra)) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view kUnitExtra = ":-_.\\@";
constexpr std::string_view kHostExtra = "-_.@:";

// Closes a descriptor at the end of a scope.
class ScopedFd {
  public:
    explicit ScopedFd(int fd = -1) : m_fd(fd) {}
    ~ScopedFd() { Reset(); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }

  private:
    int m_fd;
};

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

// Runs program with args (argv[0] is the program), standard input from /dev/null, standard
// error discarded, and collects standard output, within dwTimeout milliseconds.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     DWORD dwTimeout) {
    ChildResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.dwError = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    ScopedFd readEnd(pipeFds[0]);
    ScopedFd writeEnd(pipeFds[1]);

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
    // and whatever else systemctl started, too).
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
    writeEnd.Reset();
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
        if (result.output.size() < kMaxOutput) {
            result.output.append(buffer, static_cast<size_t>(n));
        }
    }
    result.nExitStatus = ReapChild(pid, deadline, &bKilled);
    if (bKilled) {
        result.dwError = ERROR_TIMEOUT;
    }
    return result;
}

// The value of NAME=value in show output, or empty.
std::string PropertyValue(const std::string& properties, std::string_view name) {
    size_t pos = 0;
    while (pos < properties.size()) {
        size_t end = properties.find('\n', pos);
        if (end == std::string::npos) {
            end = properties.size();
        }
        const std::string_view line(properties.data() + pos, end - pos);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == '=') {
            std::string value(line.substr(name.size() + 1));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
                value.pop_back();
            }
            return value;
        }
        pos = end + 1;
    }
    return std::string();
}

// The argument vector of one systemctl call, before the verb.
std::vector<std::string> CommonArguments(const std::string& program, LPCSTR pszMachine) {
    std::vector<std::string> args = {program, "--no-pager", "--no-ask-password"};
    if (pszMachine != nullptr && *pszMachine != '\0') {
        args.push_back(std::string("--host=") + pszMachine);
    }
    return args;
}

// FALSE with ERROR_INVALID_NAME unless the machine (when given) and the unit are well-formed.
BOOL CheckNames(LPCSTR pszMachine, LPCSTR pszService) {
    const bool bLocal = pszMachine == nullptr || *pszMachine == '\0';
    if ((!bLocal && !IsValidName(pszMachine, kHostExtra)) || !IsValidName(pszService, kUnitExtra)) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    return TRUE;
}

// Runs one command verb on the unit; TRUE when systemctl accepted it, with its standard output
// in *pOutput when given.
BOOL RunVerb(const std::string& program, DWORD dwTimeout, LPCSTR pszMachine, LPCSTR pszService,
             std::initializer_list<const char*> verb, std::string* pOutput = nullptr) {
    if (!CheckNames(pszMachine, pszService)) {
        return FALSE;
    }
    std::vector<std::string> args = CommonArguments(program, pszMachine);
    args.insert(args.end(), verb.begin(), verb.end());
    args.push_back("--");
    args.push_back(pszService);
    ChildResult result = RunChild(program, args, dwTimeout);
    if (result.dwError != ERROR_SUCCESS) {
        SetLastError(result.dwError);
        return FALSE;
    }
    if (result.nExitStatus != 0) {
        // No such unit; otherwise no systemd, no connection to the machine, or no rights.
        SetLastError(result.nExitStatus == kNoSuchUnitStatus ? ERROR_SERVICE_DOES_NOT_EXIST
                                                             : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (pOutput != nullptr) {
        *pOutput = std::move(result.output);
    }
    return TRUE;
}

}  // namespace

DWORD ServiceStateFromUnitProperties(const std::string& properties, DWORD* pdwError) {
    *pdwError = ERROR_SUCCESS;
    const std::string load = PropertyValue(properties, "LoadState");
    if (load.empty() || load == "not-found" || load == "bad-setting" || load == "error") {
        *pdwError = ERROR_SERVICE_DOES_NOT_EXIST;
        return 0;
    }
    const std::string active = PropertyValue(properties, "ActiveState");
    if (active == "inactive" || active == "failed") {
        return SERVICE_STOPPED;
    }
    if (active == "activating") {
        return SERVICE_START_PENDING;
    }
    if (active == "deactivating") {
        return SERVICE_STOP_PENDING;
    }
    if (active == "active" || active == "reloading") {
        // A systemd without the freezer says nothing: the unit simply runs.
        const std::string freezer = PropertyValue(properties, "FreezerState");
        static const struct {
            const char* pszFreezer;
            DWORD dwState;
        } kFreezerStates[] = {{"", SERVICE_RUNNING},
                              {"running", SERVICE_RUNNING},
                              {"frozen", SERVICE_PAUSED},
                              {"freezing", SERVICE_PAUSE_PENDING},
                              {"thawing", SERVICE_CONTINUE_PENDING}};
        for (const auto& entry : kFreezerStates) {
            if (freezer == entry.pszFreezer) {
                return entry.dwState;
            }
        }
    }
    *pdwError = ERROR_INVALID_DATA;
    return 0;
}

SystemctlServiceControl::SystemctlServiceControl(std::string program, DWORD dwTimeout)
    : m_program(std::move(program)), m_dwTimeout(dwTimeout) {}

BOOL SystemctlServiceControl::QueryServiceState(LPCSTR pszMachine, LPCSTR pszService,
                                                DWORD* pdwState) {
    std::string output;
    if (!RunVerb(m_program, m_dwTimeout, pszMachine, pszService,
                 {"--property=LoadState,ActiveState,SubState,FreezerState", "show"}, &output)) {
        return FALSE;
    }
    DWORD dwError = ERROR_SUCCESS;
    const DWORD dwState = ServiceStateFromUnitProperties(output, &dwError);
    if (dwState == 0) {
        SetLastError(dwError);
        return FALSE;
    }
    *pdwState = dwState;
    return TRUE;
}

BOOL SystemctlServiceControl::StartService(LPCSTR pszMachine, LPCSTR pszService) {
    return RunVerb(m_program, m_dwTimeout, pszMachine, pszService, {"--no-block", "start"});
}

BOOL SystemctlServiceControl::ControlService(LPCSTR pszMachine, LPCSTR pszService,
                                             DWORD dwControl) {
    switch (dwControl) {
        case SERVICE_CONTROL_STOP:
            return RunVerb(m_program, m_dwTimeout, pszMachine, pszService, {"--no-block", "stop"});
        case SERVICE_CONTROL_PAUSE:
            return RunVerb(m_program, m_dwTimeout, pszMachine, pszService, {"freeze"});
        case SERVICE_CONTROL_CONTINUE:
            return RunVerb(m_program, m_dwTimeout, pszMachine, pszService, {"thaw"});
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

}  // namespace platform
