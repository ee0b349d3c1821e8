// SystemctlServiceControl: the installed service as a systemd unit.
#include "platform/svcctl.h"

#include <signal.h>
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

#include "platform/host_name.h"
#include "platform/run_child.h"
#include "platform/time.h"

namespace platform {
namespace {

// systemctl's exit status for a unit it does not know.
constexpr int kNoSuchUnitStatus = 4;

// The value of NAME=value in show output, or empty.
std::string PropertyValue(const std::string& properties, std::string_view name) {
    size_t pos = 0;
    // Goes line by line; the last line needs no '\n', since end then becomes the size and pos
    // moves past it.
    while (pos < properties.size()) {
        size_t end = properties.find('\n', pos);
        if (end == std::string::npos) {
            end = properties.size();
        }
        const std::string_view line(properties.data() + pos, end - pos);
        // The '=' right after the name rules out longer names that begin alike: "LoadState" does
        // not match "LoadStateX=1". The length test comes first so that the index name.size()
        // exists.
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
    // A missing property and one without a value look the same to the caller; the freezer lookup
    // relies on this.
    return std::string();
}

// The argument vector of one systemctl call, before the verb.
std::vector<std::string> CommonArguments(const std::string& program, LPCSTR pszMachine) {
    // A pager or a password prompt could hold up the call waiting for a user.
    std::vector<std::string> args = {program, "--no-pager", "--no-ask-password"};
    if (pszMachine != nullptr && *pszMachine != '\0') {
        args.push_back(std::string("--host=") + pszMachine);
    }
    return args;
}

// FALSE with ERROR_INVALID_NAME unless the machine (when given) and the unit are well-formed.
BOOL CheckNames(LPCSTR pszMachine, LPCSTR pszService) {
    // An empty machine name means the local one, by the same test that leaves out --host in
    // CommonArguments.
    const bool bLocal = pszMachine == nullptr || *pszMachine == '\0';
    if ((!bLocal && !IsValidCommandName(pszMachine, NameKind::kHostContainer)) ||
        !IsValidCommandName(pszService, NameKind::kUnit)) {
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
    // A local stop becomes: program, --no-pager, --no-ask-password, --no-block, stop, --, unit.
    // The "--" ends option parsing, so a unit name that begins with '-' is not read as an option.
    std::vector<std::string> args = CommonArguments(program, pszMachine);
    args.insert(args.end(), verb.begin(), verb.end());
    args.push_back("--");
    args.push_back(pszService);
    ChildResult result = RunChild(program, args, dwTimeout);
    // The exit status is looked at only when RunChild itself reports success; its own error is
    // passed on unchanged.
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
    // Output is handed over only on success, so after a failure *pOutput keeps its old value.
    if (pOutput != nullptr) {
        *pOutput = std::move(result.output);
    }
    return TRUE;
}

}  // namespace

// Returns a SERVICE_* state, or 0 with the reason in *pdwError; 0 can mark failure because the
// service state constants start at 1. The load state is tested first, since systemd reports an
// unknown unit as inactive, which would otherwise pass for a stopped service.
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
    // A frozen unit stays "active" for systemd, so ActiveState alone cannot tell paused from
    // running.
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
        // "active" with "frozen" gives SERVICE_PAUSED. A freezer value outside the table leaves
        // the loop and ends in ERROR_INVALID_DATA, as an unlisted ActiveState does.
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
    // systemctl show normally succeeds even for a unit that does not exist, so success here means
    // only that properties were printed; their LoadState decides whether there is a service.
    if (!RunVerb(m_program, m_dwTimeout, pszMachine, pszService,
                 {"--property=LoadState,ActiveState,SubState,FreezerState", "show"}, &output)) {
        return FALSE;
    }
    DWORD dwError = ERROR_SUCCESS;
    const DWORD dwState = ServiceStateFromUnitProperties(output, &dwError);
    // *pdwState is left alone on failure, and the reason goes to the last error.
    if (dwState == 0) {
        SetLastError(dwError);
        return FALSE;
    }
    *pdwState = dwState;
    return TRUE;
}

// With --no-block systemctl returns once the job is queued, so TRUE means the request was
// accepted, not that the service is running. QueryServiceState shows the progress.
BOOL SystemctlServiceControl::StartService(LPCSTR pszMachine, LPCSTR pszService) {
    return RunVerb(m_program, m_dwTimeout, pszMachine, pszService, {"--no-block", "start"});
}

BOOL SystemctlServiceControl::ControlService(LPCSTR pszMachine, LPCSTR pszService,
                                             DWORD dwControl) {
    switch (dwControl) {
        case SERVICE_CONTROL_STOP:
            return RunVerb(m_program, m_dwTimeout, pszMachine, pszService, {"--no-block", "stop"});
        // Pause and continue use systemd's freezer, which suspends the unit's processes from
        // outside. QueryServiceState reads the result back from FreezerState.
        case SERVICE_CONTROL_PAUSE:
            return RunVerb(m_program, m_dwTimeout, pszMachine, pszService, {"freeze"});
        case SERVICE_CONTROL_CONTINUE:
            return RunVerb(m_program, m_dwTimeout, pszMachine, pszService, {"thaw"});
        // Any other control fails before a child is started.
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

}  // namespace platform
