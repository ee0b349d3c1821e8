// CServicePanel: the service's four buttons.
#include "program/service_panel.h"

#include "platform/svcctl.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

const DialogItem kServicePanelItems[] = {
    {ItemKind::Text, 0, "Installed service:", 0, 0},
    {ItemKind::Text, IDC_SERVICE_NAME, "", 0, 1},
    {ItemKind::Button, IDC_SERVICE_START, "&Start"},
    {ItemKind::Button, IDC_SERVICE_STOP, "S&top"},
    {ItemKind::Button, IDC_SERVICE_PAUSE, "&Pause"},
    {ItemKind::Button, IDC_SERVICE_CONTINUE, "C&ontinue"},
    {ItemKind::Button, IDCANCEL, "Close"},
};

// The item count comes from the array's size, so a row added above is included without further
// change; a new command button also needs an entry in OnCommand's table.
const DialogTemplate kServicePanelTemplate = {
    IDD_SERVICE_PANEL, "Service", kServicePanelItems,
    static_cast<int>(sizeof kServicePanelItems / sizeof kServicePanelItems[0])};

// A command of the panel: 0 is the start, the others are control codes.
constexpr DWORD kStartCommand = 0;

}  // namespace

CServicePanel::CServicePanel(platform::ui::WindowSystem& windows,
                             platform::ServiceControl& serviceControl, LPCSTR pszMachine,
                             LPCSTR pszService)
    : m_strMachine(pszMachine),
      m_strService(pszService),
      m_windows(windows),
      m_serviceControl(serviceControl) {}

CServicePanel::~CServicePanel() = default;

// The window is stored in m_pWnd before its loop starts, because the handlers reach it through
// that member; it is destroyed once the loop has returned its result.
int CServicePanel::DoModal(platform::ui::Window* pParent) {
    m_pWnd = m_windows.CreateDialogWindow(kServicePanelTemplate, this, pParent);
    const int nResult = m_pWnd->DoModal();
    m_pWnd.reset();
    return nResult;
}

BOOL CServicePanel::OnInitDialog() {
    m_btnStart.Attach(m_pWnd.get(), IDC_SERVICE_START);
    m_btnStop.Attach(m_pWnd.get(), IDC_SERVICE_STOP);
    m_btnPause.Attach(m_pWnd.get(), IDC_SERVICE_PAUSE);
    m_btnContinue.Attach(m_pWnd.get(), IDC_SERVICE_CONTINUE);
    // The machine is named only when one is set: service "web" on machine "host1" shows as "web on
    // host1", with an empty machine just as "web".
    CString strName = m_strService;
    if (!m_strMachine.IsEmpty()) {
        strName += " on ";
        strName += m_strMachine;
    }
    m_pWnd->SetDlgItemText(IDC_SERVICE_NAME, strName);
    // The buttons must be attached before this first query enables or disables them; without it
    // they would wait 2000 ms for the first timer tick.
    UpdateButtons();
    m_pWnd->SetTimer(TIMER_SERVICE_STATE, SERVICE_STATE_PERIOD);
    m_pWnd->CenterWindow();
    return TRUE;
}

LONG CServicePanel::QueryState() {
    DWORD dwState = 0;
    if (!m_serviceControl.QueryServiceState(m_strMachine, m_strService, &dwState)) {
        return SERVICE_STATE_NONE;
    }
    switch (dwState) {
        case SERVICE_STOPPED:
        case SERVICE_RUNNING:
        case SERVICE_PAUSED:
            return static_cast<LONG>(dwState);
        default:
            return SERVICE_STATE_NONE;  // on its way somewhere: nothing fits yet
    }
}

void CServicePanel::UpdateButtons() {
    // One query serves all four buttons, so they agree with each other even if the service changes
    // meanwhile; SERVICE_STATE_NONE equals none of the compared states and disables them all.
    const LONG nState = QueryState();
    m_btnStop.EnableWindow(nState == SERVICE_RUNNING);
    m_btnPause.EnableWindow(nState == SERVICE_RUNNING);
    m_btnContinue.EnableWindow(nState == SERVICE_PAUSED);
    m_btnStart.EnableWindow(nState == SERVICE_STOPPED);
}

void CServicePanel::SendCommand(DWORD dwControl) {
    if (dwControl == kStartCommand) {
        m_serviceControl.StartService(m_strMachine, m_strService);
    } else {
        m_serviceControl.ControlService(m_strMachine, m_strService, dwControl);
    }
    // The query follows the request at once, so a service still stopping disables all four buttons
    // here, and a later timer tick enables Start once it reports SERVICE_STOPPED.
    UpdateButtons();
}

void CServicePanel::OnStart() {
    SendCommand(kStartCommand);
}

void CServicePanel::OnStop() {
    SendCommand(SERVICE_CONTROL_STOP);
}

void CServicePanel::OnPause() {
    SendCommand(SERVICE_CONTROL_PAUSE);
}

void CServicePanel::OnContinue() {
    SendCommand(SERVICE_CONTROL_CONTINUE);
}

void CServicePanel::OnCommand(int nId) {
    static const struct {
        int nId;
        void (CServicePanel::*pfnHandler)();
    } kCommands[] = {{IDC_SERVICE_START, &CServicePanel::OnStart},
                     {IDC_SERVICE_STOP, &CServicePanel::OnStop},
                     {IDC_SERVICE_PAUSE, &CServicePanel::OnPause},
                     {IDC_SERVICE_CONTINUE, &CServicePanel::OnContinue}};
    // The first matching entry runs its member function on this panel and ends the search; an id
    // without an entry, such as Close's IDCANCEL, goes to the base class.
    for (const auto& command : kCommands) {
        if (command.nId == nId) {
            (this->*command.pfnHandler)();
            return;
        }
    }
    WindowEvents::OnCommand(nId);
}

void CServicePanel::OnCancel() {
    m_pWnd->EndDialog(IDCANCEL);
}

void CServicePanel::OnTimer(UINT nIdEvent) {
    if (nIdEvent == TIMER_SERVICE_STATE) {
        UpdateButtons();
    }
}

// The timer is stopped before the buttons are detached, so that no later tick calls UpdateButtons
// on controls without a window.
void CServicePanel::OnDestroy() {
    m_pWnd->KillTimer(TIMER_SERVICE_STATE);
    m_btnStart.Detach();
    m_btnStop.Detach();
    m_btnPause.Detach();
    m_btnContinue.Detach();
}
