// CServerApp: the program's start-up, from the single-instance check to the end of the main
// window.
//
// One copy of the program runs per registry (the registry is the machine's configuration, so
// this is "one per machine" for each configuration in use). InitInstance claims the
// single-instance lock that belongs to the registry in use (its path is the registry's with
// INSTANCE_LOCK_SUFFIX). A later copy asks the first to show its window and ends; when the
// first copy cannot be reached or has no window yet, it shows message 2098 and ends, without
// touching the server or the configuration. The first copy records the system version,
// resolves the notification-area call where the desktop has one, writes the start time into
// the configuration change counter, starts the socket layer, turns SIGINT and SIGTERM into the
// main window's exit, and runs the main window (program/main_dialog); the program ends when
// that window ends. The lock is held, and later copies are answered, for the whole of that time.
//
// g_ServerApp is the program's one instance (app/main.cc runs it). The windowing and the
// service control come in as interfaces, so tests run the same start-up with their own.
// Threads: the window thread.
#pragma once

#include <string>

#include "platform/types.h"

class CMainDialog;

namespace platform {
class ServiceControl;
}
namespace platform::ui {
class WindowSystem;
}

// What the lock file's path adds to the registry's.
inline constexpr char INSTANCE_LOCK_SUFFIX[] = ".instance";

class CServerApp {
  public:
    // Runs the program as described above; always FALSE (nothing is left to run afterwards).
    BOOL InitInstance(platform::ui::WindowSystem& windows,
                      platform::ServiceControl& serviceControl);

    // The main window while it runs, else NULL.
    CMainDialog* m_pMainWnd = nullptr;
};

extern CServerApp g_ServerApp;

namespace core {

// The single-instance lock file of a registry database (an absolute path).
std::string InstanceLockPath(const std::string& registryPath);

}  // namespace core
