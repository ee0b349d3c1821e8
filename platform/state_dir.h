// The per-user state directory, where the programs keep their files when they do not run as
// root (the registry database, the event log).
//
// It follows the XDG base directory rules: $XDG_STATE_HOME when it holds an absolute path (a
// relative one is ignored), otherwise ~/.local/state, the home directory taken from $HOME, else
// from the user database, else /tmp. Nothing is created here. No state, no lock: the
// environment is read on every call.
#pragma once

#include <string>

namespace platform {

// The state directory of the effective user, without a trailing '/'.
std::string UserStateDirectory();

}  // namespace platform
