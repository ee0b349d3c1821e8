/*
 * Resolves a path string from the environment, with the user database as fallback, without
 * checking that the directory exists.
 */
#include "platform/state_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    // Uses the effective user, so a process that has switched its effective identity gets that
    // user's home.
    if (const struct passwd* entry = getpwuid(geteuid())) {
        if (entry->pw_dir != nullptr) {
            return entry->pw_dir;
        }
    }
    return "/tmp";
}

}  // namespace

std::string UserStateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // XDG base directory rules: a relative XDG_STATE_HOME is ignored.
    return (state != nullptr && state[0] == '/') ? std::string(state)
                                                 : HomeDirectory() + "/.local/state";
}

}  // namespace platform
