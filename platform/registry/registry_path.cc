// The registry database's location and the switch to another one.
#include "platform/registry/registry_path.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/registry/registry_generation.h"
#include "platform/registry/registry_pool.h"
#include "platform/registry/registry_store.h"
#include "platform/state_dir.h"

namespace platform {

namespace {

// Decides which database file is in force and numbers each switch with an epoch. SetRegistryPath
// changes the explicit path and the epoch under one mutex, then closes connections;
// CurrentRegistryLocation reads both under the same mutex. Handles compare their stored epoch with
// RegistryEpoch to notice a switch. TakeRegistryOption feeds the command line into
// SetRegistryPath.
std::mutex g_pathMutex;
std::string g_explicitPath;  // guarded by g_pathMutex
std::atomic<unsigned long long> g_epoch{1};

// The caller must hold g_pathMutex. A variable that is set but empty counts as unset.
std::string ResolvedPath() {
    if (!g_explicitPath.empty()) {
        return g_explicitPath;
    }
    const char* fromEnvironment = std::getenv("PORTOLAN_REGISTRY");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return DefaultRegistryPath();
}

}  // namespace

std::string DefaultRegistryPath() {
    if (geteuid() == 0) {
        return "/var/lib/portolan/registry.db";
    }
    return UserStateDirectory() + "/portolan/registry.db";
}

void SetRegistryPath(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(g_pathMutex);
        g_explicitPath = path;
        // Raised even when the path is the same as before, so every call retires the open handles.
        g_epoch.fetch_add(1, std::memory_order_acq_rel);
    }
    registry_detail::Connection::CloseForThisThread();
    // Closes idle connections only; one that another thread has taken is not in the pool's idle
    // list.
    registry_detail::ConnectionPool::Instance().Clear();
}

std::string GetRegistryPath() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    return ResolvedPath();
}

std::string GetExplicitRegistryPath() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    return g_explicitPath;
}

unsigned long long RegistryEpoch() {
    return g_epoch.load(std::memory_order_acquire);
}

namespace registry_detail {
// Separate calls to GetRegistryPath and RegistryEpoch could straddle a switch and pair the old
// path with the new epoch.
void CurrentRegistryLocation(std::string& path, unsigned long long& epoch) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    path = ResolvedPath();
    epoch = g_epoch.load(std::memory_order_acquire);
}
}  // namespace registry_detail

bool TakeRegistryOption(std::vector<std::string>& args, std::string& error) {
    static const std::string kOption = "--registry";
    std::vector<std::string> kept;
    std::string path;
    bool found = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i == 0 || arg.compare(0, kOption.size(), kOption) != 0) {
            kept.push_back(arg);
            continue;
        }
        if (arg == kOption) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = "--registry needs a database path";
                return false;
            }
            path = args[++i];
            found = true;
        } else if (arg[kOption.size()] == '=') {
            // Index 10 exists here, since the argument starts with the ten characters of the
            // option and is not equal to it.
            path = arg.substr(kOption.size() + 1);
            if (path.empty()) {
                error = "--registry needs a database path";
                return false;
            }
            found = true;
        } else {
            kept.push_back(arg);  // some other option that merely starts alike
        }
    }
    // Reached only without an error, so a failed call leaves args and the path in force alone.
    // {"prog", "--registry", "a.db", "-v", "--registry=b.db"} becomes {"prog", "-v"} with b.db
    // chosen.
    args = std::move(kept);
    if (found) {
        SetRegistryPath(path);
    }
    return true;
}

void RemoveRegistryFiles(const std::string& path) {
    registry_detail::WriteGeneration::Remove(path);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        // The empty suffix is the database itself; results are ignored because some of these files
        // may not exist.
        unlink((path + suffix).c_str());
    }
}

}  // namespace platform
