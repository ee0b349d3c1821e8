/*
 * Decides which file the event log is written to and prepares the directories above it. A path
 * taken from the command line or set directly is kept in one mutex-guarded string; while that is
 * empty, the default is worked out afresh on each request from the effective user.
 */
#include "platform/event_log_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/errno_codes.h"
#include "platform/state_dir.h"

namespace platform {

namespace {

std::mutex g_pathMutex;
std::string g_explicitPath;  // guarded by g_pathMutex

constexpr char kOption[] = "--event-log";

}  // namespace

std::string DefaultEventLogPath() {
    if (geteuid() == 0) {
        return "/var/log/portolan/events.log";
    }
    return UserStateDirectory() + "/portolan/events.log";
}

void SetEventLogPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_explicitPath = path;
}

// Returns a copy made under the lock; the default needs no guarded state, so it is computed after
// the lock is released.
std::string GetEventLogPath() {
    {
        std::lock_guard<std::mutex> lock(g_pathMutex);
        if (!g_explicitPath.empty()) {
            return g_explicitPath;
        }
    }
    return DefaultEventLogPath();
}

bool TakeEventLogOption(std::vector<std::string>& args, std::string& error) {
    const std::string prefix = std::string(kOption) + "=";
    bool bFound = false;
    std::string path;
    // The index stays put after an erase because the next argument has moved into its place: {"p",
    // "--event-log", "x", "-d"} becomes {"p", "-d"}.
    for (size_t i = 1; i < args.size();) {
        if (args[i] == kOption) {
            if (i + 1 >= args.size()) {
                error = std::string(kOption) + " needs a path";
                return false;
            }
            path = args[i + 1];
            bFound = true;
            args.erase(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(i) + 2);
        } else if (args[i].compare(0, prefix.size(), prefix) == 0) {
            path = args[i].substr(prefix.size());
            bFound = true;
            args.erase(args.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    // The path is set only after the whole scan, so a failure leaves the earlier setting in force.
    if (bFound) {
        if (path.empty()) {
            error = std::string(kOption) + " needs a path";
            return false;
        }
        SetEventLogPath(path);
    }
    return true;
}

// For "/var/log/portolan/events.log" this tries "/var", "/var/log" and "/var/log/portolan";
// starting the search at 1 skips the root's slash.
bool CreateEventLogDirectory(const std::string& path) {
    // Every directory above the file, from the top down; existing ones are left as they are.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string directory = path.substr(0, slash);
        if (::mkdir(directory.c_str(), 0750) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno(errno);
            return false;
        }
    }
    return true;
}

}  // namespace platform
