// CMainDialog: start-up of the server, the connection count, Exit, Configure, Service.
#include "program/main_dialog.h"

#include <cstring>

#include "base/resource_string.h"
#include "platform/registry/registry.h"
#include "platform/svcctl.h"
#include "program/configure_hook.h"
#include "program/service_name.h"
#include "program/service_panel.h"
#include "server/server_control.h"
#include "server/status_block.h"

ShellNotifyIconFn g_pfnShellNotifyIcon = nullptr;

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// The window's template: the icon beside the title, the count below, the commands at the foot.
const DialogItem kMainDialogItems[] = {
    {ItemKind::Icon, static_cast<int>(IDI_MAIN_DIALOG), nullptr, 0, 0, 3, 1},
    {ItemKind::Heading, IDC_TITLE, "", 0, 1, 1, 2},
    {ItemKind::Text, 0, "Internet server", 1, 1, 1, 2},
    {ItemKind::Text, 0, "Active connections:", 2, 1},
    {ItemKind::Text, IDC_CONNECTION_COUNT, CONNECTION_COUNT_PLACEHOLDER, 2, 2},
    {ItemKind::Button, IDC_SERVICE_PANEL, "&Service..."},
    {ItemKind::Button, IDC_CONFIGURE, "&Configure..."},
    {ItemKind::Button, IDOK, "E&xit"},
};

const DialogTemplate kMainDialogTemplate = {
    IDD_MAIN_DIALOG, "", kMainDialogItems,
    static_cast<int>(sizeof kMainDialogItems / sizeof kMainDialogItems[0])};

}  // namespace

CMainDialog::CMainDialog(platform::ui::WindowSystem& windows,
                         platform::ServiceControl& serviceControl)
    : m_hIcon(windows.LoadIcon(IDI_MAIN_DIALOG)),
      m_windows(windows),
      m_serviceControl(serviceControl) {}

CMainDialog::~CMainDialog() = default;

int CMainDialog::DoModal() {
    m_bEnding = FALSE;
    m_pWnd = m_windows.CreateDialogWindow(kMainDialogTemplate, this, nullptr);
    const int nResult = m_pWnd->DoModal();
    m_pWnd.reset();
    return nResult;
}

NOTIFYICONDATA CMainDialog::IconRecord(DWORD dwMessage) const {
    NOTIFYICONDATA record = {};
    record.cbSize = sizeof record;
    record.hWnd = m_pWnd->GetSafeHwnd();
    record.uID = NOTIFY_ICON_ID;
    record.uCallbackMessage = WM_NOTIFY_ICON;
    if (dwMessage == NIM_ADD) {
        record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        record.hIcon = m_windows.LoadIcon(IDI_NOTIFY_ICON);
        std::strncpy(record.szTip, m_strTitle, sizeof record.szTip - 1);
    }
    return record;
}

BOOL CMainDialog::OnInitDialog() {
    m_wndCount.Attach(m_pWnd.get(), IDC_CONNECTION_COUNT);
    m_pWnd->SetIcon(m_hIcon);
    m_strTitle = core::LoadResourceString(IDS_APP_TITLE);
    if (g_pfnShellNotifyIcon != nullptr) {
        NOTIFYICONDATA record = IconRecord(NIM_ADD);
        g_pfnShellNotifyIcon(NIM_ADD, &record);
    }
    m_pWnd->SetWindowText(m_strTitle);
    m_pWnd->SetDlgItemText(IDC_TITLE, m_strTitle);
    StartServer();  // a failure inside is not reported here: the window opens regardless
    m_pWnd->CenterWindow();
    m_pWnd->PostMessage(WM_HIDE_TO_TRAY, 0, 0);
    return TRUE;
}

void CMainDialog::OnCommand(int nId) {
    switch (nId) {
        case IDC_CONFIGURE:
            OnConfigure();
            break;
        case IDC_SERVICE_PANEL:
            OnServicePanel();
            break;
        default:
            WindowEvents::OnCommand(nId);  // IDOK: OnOK, IDCANCEL: OnCancel
            break;
    }
}

LRESULT CMainDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_HIDE_TO_TRAY:
            return OnHideToTray(wParam, lParam);
        case WM_NOTIFY_ICON:
            return OnTrayNotify(wParam, lParam);
        default:
            return 0;
    }
}

LRESULT CMainDialog::OnHideToTray(WPARAM, LPARAM) {
    if (m_bEnding) {
        return 0;
    }
    if (g_pfnShellNotifyIcon != nullptr) {
        m_pWnd->ShowWindow(SW_HIDE);
        return 0;
    }
    m_pWnd->ShowWindow(SW_MINIMIZE);
    // Without a notification area the window never hides, and whether it is really minimised is
    // up to the window manager (without one it simply stays in view, and no restore ever comes):
    // the count is shown now and refreshed from here on.
    StartCountRefresh();
    return 0;
}

LRESULT CMainDialog::OnTrayNotify(WPARAM, LPARAM lParam) {
    if (lParam == WM_LBUTTONDOWN && !m_bEnding) {
        m_pWnd->ShowWindow(SW_SHOWNORMAL);
        m_pWnd->UpdateWindow();
        StartCountRefresh();
    }
    return 0;
}

void CMainDialog::ShowConnectionCount() {
    if (IsServerRunning()) {
        CString strCount;
        strCount.Format("%ld", static_cast<long>(GetActiveConnectionCount()));
        m_wndCount.SetWindowText(strCount);
    } else {
        m_wndCount.SetWindowText(CONNECTION_COUNT_PLACEHOLDER);
    }
}

void CMainDialog::OnTimer(UINT nIdEvent) {
    if (nIdEvent == TIMER_CONNECTION_COUNT) {
        ShowConnectionCount();
    }
}

void CMainDialog::OnSize(UINT nType, int, int) {
    if (nType == SIZE_RESTORED && !m_bEnding) {
        StartCountRefresh();
    }
}

void CMainDialog::StartCountRefresh() {
    ShowConnectionCount();
    m_pWnd->SetTimer(TIMER_CONNECTION_COUNT, CONNECTION_COUNT_PERIOD);
}

void CMainDialog::OnCancel() {
    if (g_pfnShellNotifyIcon != nullptr) {
        m_pWnd->ShowWindow(SW_HIDE);
    } else {
        OnOK();
    }
    // The count is refreshed only while the window is in view: a window that stays open
    // because the exit question was answered No keeps its refresh.
    if (m_bEnding || !m_pWnd->IsWindowVisible()) {
        m_pWnd->KillTimer(TIMER_CONNECTION_COUNT);
    }
}

void CMainDialog::OnOK() {
    const LONG nActive = GetActiveConnectionCount();
    if (nActive > 0) {
        CString strCount;
        strCount.Format("%ld", static_cast<long>(nActive));
        const CString strQuestion = core::FormatResourceString(IDS_EXIT_QUESTION, strCount);
        if (m_windows.MessageBox(m_pWnd.get(), strQuestion, m_strTitle, MB_YESNO) != IDYES) {
            return;  // keep running
        }
    }
    EndAndStopServer();
}

void CMainDialog::OnTerminateSignal() {
    if (m_pWnd != nullptr) {
        EndAndStopServer();
    }
}

void CMainDialog::EndAndStopServer() {
    if (m_bEnding) {
        return;  // already on the way out (a signal came while the question was open)
    }
    m_bEnding = TRUE;
    m_pWnd->KillTimer(TIMER_CONNECTION_COUNT);
    m_pWnd->EndDialog(IDOK);
    if (g_pfnShellNotifyIcon != nullptr) {
        NOTIFYICONDATA record = IconRecord(NIM_DELETE);
        g_pfnShellNotifyIcon(NIM_DELETE, &record);
    }
    StopServer();
}

void CMainDialog::OnConfigure() {
    if (!core::RunPropertiesSheet(m_pWnd->GetSafeHwnd(), HKEY_LOCAL_MACHINE, nullptr) ||
        m_bEnding) {
        return;
    }
    const CString strQuestion = core::LoadResourceString(IDS_RESTART_QUESTION);
    if (m_windows.MessageBox(m_pWnd.get(), strQuestion, m_strTitle, MB_YESNO) == IDYES &&
        !m_bEnding) {
        StopServer();
        StartServer();  // every instance is rebuilt from the saved configuration
    }
}

void CMainDialog::OnServicePanel() {
    CServicePanel panel(m_windows, m_serviceControl, "",
                        core::GetServiceUnitName(HKEY_LOCAL_MACHINE));
    panel.DoModal(m_pWnd.get());
}

void CMainDialog::OnDestroy() {
    m_wndCount.Detach();
}
