// CServerControlPage: Start and Stop.
#include "admin/server_control_page.h"

#include "server/server_control.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

const DialogItem kItems[] = {
    {ItemKind::Text, 0, "The server inside this program:", 0, 0},
    {ItemKind::Text, IDC_SERVER_STATE, "", 0, 1},
    {ItemKind::Text, 0,
     "Stop and start it to try a change that takes effect only when the server starts again.", 1, 0,
     1, 2},
    {ItemKind::Button, IDC_SERVER_STOP, "S&top"},
    {ItemKind::Button, IDC_SERVER_START, "&Start"},
};

const platform::ui::DialogTemplate kTemplate = {IDD_SERVER_CONTROL, "Server", kItems,
                                                static_cast<int>(sizeof kItems / sizeof kItems[0])};

constexpr char kRunning[] = "The server inside this program is running.";
constexpr char kStopped[] = "The server inside this program is stopped.";

}  // namespace

CServerControlPage::CServerControlPage() : CPropertyPage(kTemplate) {}

// The buttons are attached first because ShowButtonStates enables and disables them through the
// two members.
BOOL CServerControlPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_btnStop.Attach(GetWindow(), IDC_SERVER_STOP);
    m_btnStart.Attach(GetWindow(), IDC_SERVER_START);
    ShowButtonStates();
    return TRUE;
}

// Reads the state again each time the page comes to the front, as the server may have started or
// stopped while another page was showing.
BOOL CServerControlPage::OnSetActive() {
    CPropertyPage::OnSetActive();
    ShowButtonStates();
    return TRUE;
}

void CServerControlPage::OnCommand(int nId) {
    if (nId == IDC_SERVER_START) {
        OnStart();
    } else if (nId == IDC_SERVER_STOP) {
        OnStop();
    }
}

// The result of StartServer is not looked at. After a failed start IsServerRunning still says no,
// so the text stays at stopped and Start can be pressed again.
void CServerControlPage::OnStart() {
    StartServer();
    ShowButtonStates();
}

// Releases both buttons before the window goes; OnInitDialog attaches them anew.
void CServerControlPage::OnDestroy() {
    m_btnStop.Detach();
    m_btnStart.Detach();
}

// StopServer blocks this thread, so the buttons and the text change only after it has returned.
void CServerControlPage::OnStop() {
    platform::ui::Window* pWnd = GetWindow();
    pWnd->BeginWaitCursor();
    StopServer();
    pWnd->EndWaitCursor();
    ShowButtonStates();
}

// Asks once and uses that one answer for both buttons and the text, so the three cannot contradict
// each other if the state changes in between.
void CServerControlPage::ShowButtonStates() {
    const BOOL bRunning = IsServerRunning();
    m_btnStart.EnableWindow(!bRunning);
    m_btnStop.EnableWindow(bRunning);
    GetWindow()->SetDlgItemText(IDC_SERVER_STATE, bRunning ? kRunning : kStopped);
}
