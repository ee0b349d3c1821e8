// CMainDialog: the program's main window, inside whose loop the whole program lives.
//
// The window is small: the number of active connections, refreshed every 15 seconds while the
// window is in view, and the commands Exit, Configure and Service. Its initialisation starts
// the in-process server; Exit stops it (asking first while connections are active) and ends
// the window, and with it the program. Where the desktop has a notification area the window
// puts an icon there and hides itself into it: the close box then only hides the window, and
// a click on the icon shows it again. Without a notification area the window minimises itself
// instead, and the close box acts as Exit. SIGINT and SIGTERM end the program as Exit does,
// without the question (OnTerminateSignal). Configure runs the configuration editor
// (program/configure_hook) and offers a restart of the server when a saved change needs one;
// Service opens the service control panel (program/service_panel).
//
// The window is built by the window system from the template in main_dialog.cc; the dialog
// owns that window while its DoModal runs. g_pfnShellNotifyIcon is the notification-area call
// (NULL: no notification area), set by CServerApp::InitInstance.
//
// Threads: the window thread; the server is started and stopped on it.
#pragma once

#include <memory>

#include "platform/string.h"
#include "platform/types.h"
#include "platform/ui/notify_icon.h"
#include "platform/ui/window.h"
#include "platform/ui/window_system.h"

namespace platform {
class ServiceControl;
}

// ---- the window's resources ---------------------------------------------------------------
constexpr int IDD_MAIN_DIALOG = 102;
constexpr int IDC_CONNECTION_COUNT = 1001;
constexpr int IDC_CONFIGURE = 1002;
constexpr int IDC_SERVICE_PANEL = 1003;
constexpr int IDC_TITLE = 1004;
constexpr UINT IDI_MAIN_DIALOG = 138;
constexpr UINT IDI_NOTIFY_ICON = 217;
constexpr UINT IDS_APP_TITLE = 0xE000;
constexpr UINT IDS_RESTART_QUESTION = 2055;
constexpr UINT IDS_EXIT_QUESTION = 2057;
constexpr UINT IDS_ALREADY_RUNNING = 2098;

// The icon's callback message and the message that sends the new window out of sight.
constexpr UINT WM_NOTIFY_ICON = 0x543;
constexpr UINT WM_HIDE_TO_TRAY = 0x544;
// The notification icon's id within the window.
constexpr UINT NOTIFY_ICON_ID = 1;
// The timer of the connection count and its period.
constexpr UINT TIMER_CONNECTION_COUNT = 1;
constexpr UINT CONNECTION_COUNT_PERIOD = 15000;
// What the count shows while the server is not running.
inline constexpr char CONNECTION_COUNT_PLACEHOLDER[] = "-";

extern ShellNotifyIconFn g_pfnShellNotifyIcon;

class CMainDialog : public platform::ui::WindowEvents {
  public:
    // The window system makes the window and asks the questions; serviceControl is what the
    // service panel controls the installed service through.
    CMainDialog(platform::ui::WindowSystem& windows, platform::ServiceControl& serviceControl);
    ~CMainDialog();
    CMainDialog(const CMainDialog&) = delete;
    CMainDialog& operator=(const CMainDialog&) = delete;

    // Makes the window and runs it until Exit; returns IDOK.
    int DoModal();
    // The window while DoModal runs, else NULL.
    platform::ui::Window* GetWindow() const { return m_pWnd.get(); }

    // ---- handlers ------------------------------------------------------------------------
    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnOK() override;      // Exit
    void OnCancel() override;  // the close box and Escape
    void OnConfigure();
    void OnServicePanel();
    LRESULT OnHideToTray(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    void ShowConnectionCount();
    // Shows the count at once and (re)starts its timer.
    void StartCountRefresh();
    void OnSize(UINT nType, int cx, int cy) override;
    void OnTimer(UINT nIdEvent) override;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;
    // SIGINT or SIGTERM: Exit without the question (nobody may be there to answer it).
    void OnTerminateSignal();

    platform::ui::DialogControl m_wndCount;
    HICON m_hIcon;

  private:
    // The end of Exit: the window ends, the icon goes, the server stops.
    void EndAndStopServer();
    // The record of the notification icon for operation dwMessage.
    NOTIFYICONDATA IconRecord(DWORD dwMessage) const;

    platform::ui::WindowSystem& m_windows;
    platform::ServiceControl& m_serviceControl;
    std::unique_ptr<platform::ui::Window> m_pWnd;
    CString m_strTitle;
    BOOL m_bEnding = FALSE;
};
