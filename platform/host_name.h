// The check of the names that go onto the command line of a helper program (systemctl's
// --host, ssh's destination, a unit name): one function, so every caller refuses the same
// things before any program runs.
//
// A name is never empty, never longer than 255 characters, never starts with '-' (it would be
// read as an option) and holds only letters, digits and the extra characters its kind allows.
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "platform/string.h"
#include "platform/types.h"

namespace platform {

enum class NameKind {
    kUnit,           // a systemd unit: letters, digits and ":-_.\@"
    kHostContainer,  // a host as systemctl --host takes it, [user@]host[:container]: "-_.@:"
    kHost,           // a host as ssh takes it, [user@]host: "-_.@"
};

constexpr size_t kMaxCommandName = 255;

BOOL IsValidCommandName(LPCSTR psz, NameKind kind);

// A machine name as the person or a stored setting gives it ("\\host", "user@host"): the
// leading backslashes dropped.
CString StripMachinePrefix(LPCSTR pszMachine);

}  // namespace platform
