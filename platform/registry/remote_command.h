// The command line that reaches another machine's registry: ssh in batch mode (no password
// ever passes through the program; keys and agent come from its environment), host keys
// checked strictly, the optional client configuration of $PORTOLAN_SSH_CONFIG, and
// "portolan-reg --stdio" on the far side.
//
// The machine name is "[user@]name", leading backslashes dropped, and must pass the host check
// shared with the service control (platform/host_name.h; ':' refused here). A name that fails
// gives no command, so nothing runs for it. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

// TRUE and the argument vector (argv[0] "ssh", looked up on PATH by the caller); FALSE for a
// refused name.
BOOL BuildRemoteRegistryCommand(LPCSTR pszMachine, std::vector<std::string>* pArgs);

}  // namespace platform
