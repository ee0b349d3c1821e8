// CServerApp::InitInstance.
#include "program/server_app.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/change_counter.h"
#include "base/event_log.h"
#include "base/resource_string.h"
#include "config/registry_keys.h"
#include "fibers/completion_port.h"
#include "platform/registry/registry.h"
#include "platform/ui/window_system.h"
#include "program/main_dialog.h"
#include "program/windows_version.h"
#include "server/connection_stream.h"
#include "server/server_control.h"
#include "ssl/ssl_install.h"

CServerApp g_ServerApp;

namespace core {

std::string InstanceLockPath(const std::string& registryPath) {
    // Absolute, so that copies started in different directories meet at the same lock.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(registryPath, error);
    return (error ? registryPath : absolute.string()) + INSTANCE_LOCK_SUFFIX;
}

}  // namespace core

BOOL CServerApp::InitInstance(platform::ui::WindowSystem& windows,
                              platform::ServiceControl& serviceControl) {
    // One copy per registry.
    const std::unique_ptr<platform::ui::InstanceClaim> pClaim =
        windows.ClaimInstance(core::InstanceLockPath(platform::GetRegistryPath()));
    const CString strTitle = core::LoadResourceString(IDS_APP_TITLE);
    if (!pClaim->IsFirstCopy()) {
        if (!pClaim->AskFirstCopyToShow()) {
            windows.MessageBox(nullptr, core::LoadResourceString(IDS_ALREADY_RUNNING), strTitle,
                               MB_OK);
        } else {
            // Started from a terminal, this copy would otherwise end without a word.
            LogEvent(1, platform::kEventFailure,
                     "the program runs already for this registry; that copy shows its window");
        }
        return FALSE;
    }
    // From here on SIGINT and SIGTERM end the program as Exit does; one that comes before the
    // main window runs waits for its loop.
    windows.WatchTerminationSignals([this]() {
        if (m_pMainWnd != nullptr) {
            m_pMainWnd->OnTerminateSignal();
        }
    });
    // A later copy's request: the first copy shows the window of the program's title.
    pClaim->ListenForShowRequests([&windows, strTitle]() -> BOOL {
        platform::ui::Window* pWnd = windows.FindWindow(strTitle);
        if (pWnd == nullptr) {
            return FALSE;
        }
        pWnd->ShowWindow(SW_SHOW);
        pWnd->UpdateWindow();
        return TRUE;
    });

    // The system's version and the notification area.
    g_wWindowsVersion = core::PLATFORM_WINDOWS_VERSION;
    g_pfnShellNotifyIcon = g_wWindowsVersion >= 0x400 ? windows.ResolveShellNotifyIcon() : nullptr;

    // Every running holder sees the start as the latest change.
    g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);

    // The main window.
    CMainDialog dialog(windows, serviceControl);
    m_pMainWnd = &dialog;

    // Fibers, and the completion port only where there are fibers.
    ResolveFiberFunctions();
    if (g_bFibersAvailable) {
        ResolveCompletionPortFunctions();
    }

    // The socket layer, and SSL 2.0 on the secure listeners.
    InitSockets();
    security::ssl::InstallSslLayer();

    // Everything else happens inside the main window.
    dialog.DoModal();
    windows.StopWatchingSignals();
    // The window can only end through Exit, which stops the server; should the loop have
    // ended otherwise, the server still stops cleanly before the program ends.
    if (IsServerRunning()) {
        StopServer();
    }

    CleanupSockets();
    m_pMainWnd = nullptr;
    g_pfnShellNotifyIcon = nullptr;
    return FALSE;
}
