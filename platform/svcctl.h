// Controlling an installed service: the service control manager's part that the program uses.
//
// The program can query, start, stop, pause and continue an installed service of a fixed name
// (program/service_panel, the remote administration page). ServiceControl is that facility as
// an interface, so that tests put a fake in its place; SystemctlServiceControl is the real one,
// over systemd: the service is a unit, queried with `systemctl show`, started and stopped with
// `systemctl start/stop --no-block` (the call returns while the unit is still starting, as the
// service control manager's start does), paused with `systemctl freeze` and continued with
// `systemctl thaw`. Another machine is reached with systemctl's --host (over ssh).
//
// States are the service control manager's numbers. A unit maps to them so:
//   inactive or failed                    -> SERVICE_STOPPED
//   activating / deactivating             -> SERVICE_START_PENDING / SERVICE_STOP_PENDING
//   active (or reloading), freezer state: running -> SERVICE_RUNNING,
//       frozen -> SERVICE_PAUSED, freezing -> SERVICE_PAUSE_PENDING,
//       thawing -> SERVICE_CONTINUE_PENDING
// A unit systemd does not know, a state it does not name, or a failed query is no state at all:
// the query fails (the caller then enables nothing).
//
// systemctl runs as a child process through posix_spawn with an argv array (never a shell),
// its standard input from /dev/null, in a process group of its own, and with a time-out after
// which the group is killed and the child reaped. Machine and unit names are checked against
// the characters such names have before they reach the command line. Nothing here holds state
// or takes a lock; each call waits for its child on the calling thread.
#pragma once

#include <string>

#include "platform/types.h"

// ---- the service control manager's numbers ---------------------------------------------------
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;

namespace platform {

class ServiceControl {
  public:
    virtual ~ServiceControl() = default;

    // The current state of the service on pszMachine (NULL or empty: this machine). FALSE,
    // with the last error set, when it cannot be told (machine or service missing, no rights,
    // a state without a number).
    virtual BOOL QueryServiceState(LPCSTR pszMachine, LPCSTR pszService, DWORD* pdwState) = 0;
    // Starts the service (no arguments). TRUE once the start was accepted.
    virtual BOOL StartService(LPCSTR pszMachine, LPCSTR pszService) = 0;
    // Sends SERVICE_CONTROL_STOP, _PAUSE or _CONTINUE. TRUE once the command was accepted.
    virtual BOOL ControlService(LPCSTR pszMachine, LPCSTR pszService, DWORD dwControl) = 0;
};

class SystemctlServiceControl final : public ServiceControl {
  public:
    // How long one systemctl call may take, in milliseconds.
    static constexpr DWORD DEFAULT_TIMEOUT = 10000;

    // program: the systemctl to run (a name is looked up in PATH).
    explicit SystemctlServiceControl(std::string program = "systemctl",
                                     DWORD dwTimeout = DEFAULT_TIMEOUT);

    BOOL QueryServiceState(LPCSTR pszMachine, LPCSTR pszService, DWORD* pdwState) override;
    BOOL StartService(LPCSTR pszMachine, LPCSTR pszService) override;
    BOOL ControlService(LPCSTR pszMachine, LPCSTR pszService, DWORD dwControl) override;

  private:
    std::string m_program;
    DWORD m_dwTimeout;
};

// The state that `systemctl show` output (NAME=value lines of LoadState, ActiveState and
// FreezerState) describes; 0 when it describes none. *pdwError tells why: the unit is unknown
// (ERROR_SERVICE_DOES_NOT_EXIST) or its state has no number (ERROR_INVALID_DATA).
DWORD ServiceStateFromUnitProperties(const std::string& properties, DWORD* pdwError);

}  // namespace platform
