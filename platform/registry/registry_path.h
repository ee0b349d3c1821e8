// Where the registry database lives, and the switch to another file.
//
// The location is, in this order: the path set with SetRegistryPath (the programs pass their
// `--registry PATH` option here), the environment variable PORTOLAN_REGISTRY, and otherwise
// /var/lib/portolan/registry.db for root or $XDG_STATE_HOME/portolan/registry.db (by default
// ~/.local/state/portolan/registry.db; see platform/state_dir) for everybody else. The file
// and its directory are created on first use, the file with mode 0600.
//
// The chosen path is process-wide state guarded by its own mutex. Switching the path retires
// every open registry handle (they give ERROR_INVALID_HANDLE afterwards; closing them still
// works) and makes each thread open a fresh connection to the new file at its next registry
// call; the calling thread's connection is closed at once.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Sets the database path; an empty path returns to the environment and default rules.
void SetRegistryPath(const std::string& path);

// The database path now in force (explicit, environment or default).
std::string GetRegistryPath();

// The path set with SetRegistryPath, or empty when none is.
std::string GetExplicitRegistryPath();

// The default path for this user, ignoring SetRegistryPath and the environment.
std::string DefaultRegistryPath();

// Removes "--registry PATH" and "--registry=PATH" from args (args[0] is the program name and
// is left alone) and calls SetRegistryPath with the last one given. Returns false with a
// message in error when the option lacks its path.
bool TakeRegistryOption(std::vector<std::string>& args, std::string& error);

// Deletes a registry database file with its journal files and its shared write generation.
// Meant for temporary registries in tests; the path must not be in use by this process.
void RemoveRegistryFiles(const std::string& path);

// Incremented by every SetRegistryPath; connections and handles remember the epoch they were
// made in.
unsigned long long RegistryEpoch();

namespace registry_detail {
// The path and the epoch it belongs to, read together.
void CurrentRegistryLocation(std::string& path, unsigned long long& epoch);
}  // namespace registry_detail

}  // namespace platform
