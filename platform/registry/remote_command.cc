/*
 * Turns a machine name into an ssh argument vector, refusing a bad name before the output vector
 * is touched.
 */
#include "platform/registry/remote_command.h"

#include <cstdlib>

#include "platform/host_name.h"

namespace platform {

BOOL BuildRemoteRegistryCommand(LPCSTR pszMachine, std::vector<std::string>* pArgs) {
    const CString strHost = StripMachinePrefix(pszMachine);
    if (!IsValidCommandName(strHost, NameKind::kHost)) {
        return FALSE;
    }
    *pArgs = {"ssh", "-T",
              "-o",  "BatchMode=yes",
              "-o",  "StrictHostKeyChecking=yes",
              "-o",  "ConnectTimeout=10"};
    if (const char* pszConfig = std::getenv("PORTOLAN_SSH_CONFIG");
        pszConfig != nullptr && *pszConfig != '\0') {
        pArgs->insert(pArgs->end(), {"-F", pszConfig});
    }
    // The "--" ends ssh's options, so the host is taken as the destination even if it looks like
    // one.
    pArgs->insert(pArgs->end(), {"--", std::string(strHost), "portolan-reg", "--stdio"});
    return TRUE;
}

}  // namespace platform
