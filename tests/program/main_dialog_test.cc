// CMainDialog on the offscreen platform, with the real server running line services.
//
// Each test runs the dialog's DoModal as the program does; a script queued on the window loop
// acts as the person would (buttons, the close box, the notification icon) once the window
// has gone out of sight, and the prompter answers the questions. The offscreen platform has no
// notification area; tests that need one use the fake of tests/support/ui_doubles.h.
#include "program/main_dialog.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTabWidget>

#include "admin/config_sheet.h"
#include "admin/server_properties_sheet.h"
#include "admin/variable_list_page.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialog_window.h"
#include "platform/ui/ui_automation.h"
#include "program/configure_hook.h"
#include "program/service_panel.h"
#include "server/server_control.h"
#include "server/status_block.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/offscreen_application.h"
#include "tests/support/ui_doubles.h"
#include "tests/support/wait_until.h"

namespace {

namespace automation = platform::ui::automation;
using test_support::FakeNotificationArea;
using test_support::LineServiceTest;
using test_support::LoopbackClient;
using test_support::TestWindowSystem;
using test_support::WaitUntil;

class MainDialogTest : public LineServiceTest {
  protected:
    MainDialogTest() { PlanServices({test_support::LoopbackSettings()}); }
    ~MainDialogTest() override {
        g_pfnShellNotifyIcon = nullptr;
        core::SetPropertiesSheet(nullptr);
    }

    void MakeDialog(bool bWithNotificationArea) {
        m_pWindows = std::make_unique<TestWindowSystem>(bWithNotificationArea);
        g_pfnShellNotifyIcon = m_pWindows->ResolveShellNotifyIcon();
        m_pDialog = std::make_unique<CMainDialog>(*m_pWindows, m_services);
    }

    // Runs the dialog with the script once the window is out of sight (tests/support).
    int Run(const std::function<void(platform::ui::Window*)>& script) {
        return test_support::RunOutOfSight(*m_pDialog, script);
    }

    test_support::ScriptedPrompter& Prompter() { return m_pWindows->Prompter(); }

    UINT Port() const { return CreatedServices().at(0)->GetListenPort(FALSE); }

    // n clients whose connections stay busy, counted by the server.
    void ConnectHanging(int n) {
        for (int i = 0; i < n; ++i) {
            m_clients.push_back(std::make_unique<LoopbackClient>());
            ASSERT_TRUE(m_clients.back()->Connect(Port()));
            ASSERT_TRUE(m_clients.back()->SendLine("HANG"));
        }
        ASSERT_TRUE(WaitUntil([n]() { return GetActiveConnectionCount() == n; }));
    }

    // The server still answers a new connection.
    void ExpectServing() {
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(Port()));
        EXPECT_EQ("still here", client.Ask("ECHO still here"));
    }

    test_support::FakeServiceControl m_services;
    std::unique_ptr<TestWindowSystem> m_pWindows;
    std::unique_ptr<CMainDialog> m_pDialog;
    std::vector<std::unique_ptr<LoopbackClient>> m_clients;
};

TEST_F(MainDialogTest, StartsTheServerMinimisedAndExitStopsItWithoutAQuestion) {
    MakeDialog(false);
    const int nResult = Run([&](platform::ui::Window* pWnd) {
        EXPECT_TRUE(IsServerRunning());
        EXPECT_TRUE(pWnd->IsIconic());
        EXPECT_STREQ("Portolan", pWnd->GetWindowText());
        EXPECT_EQ(0, GetActiveConnectionCount());
        EXPECT_TRUE(automation::ClickButton(pWnd, IDOK));
        EXPECT_FALSE(IsServerRunning());
    });
    EXPECT_EQ(IDOK, nResult);
    EXPECT_TRUE(Prompter().m_questions.empty());
    EXPECT_FALSE(IsServerRunning());
    EXPECT_EQ(nullptr, m_pDialog->GetWindow());
}

TEST_F(MainDialogTest, ExitWithActiveConnectionsAsksAndNoKeepsServing) {
    MakeDialog(false);
    Prompter().m_answers = {IDNO, IDYES};
    Run([&](platform::ui::Window* pWnd) {
        ConnectHanging(3);
        EXPECT_TRUE(automation::ClickButton(pWnd, IDOK));
        ASSERT_EQ(1u, Prompter().m_questions.size());
        EXPECT_NE(std::string::npos, Prompter().m_questions[0].find("3 connections"))
            << Prompter().m_questions[0];
        EXPECT_EQ(MB_YESNO, Prompter().m_types[0]);
        // No: everything runs on.
        EXPECT_TRUE(IsServerRunning());
        EXPECT_EQ(pWnd, m_pDialog->GetWindow());
        EXPECT_TRUE(pWnd->IsWindowVisible());
        ExpectServing();
        // Yes: the server stops although connections are busy.
        EXPECT_TRUE(automation::ClickButton(pWnd, IDOK));
        EXPECT_EQ(2u, Prompter().m_questions.size());
        EXPECT_FALSE(IsServerRunning());
    });
    EXPECT_FALSE(IsServerRunning());
}

struct CloseBoxCase {
    const char* pszName;
    bool bNotificationArea;
    int nConnections;
    size_t nQuestions;        // asked on closing
    bool bRunningAfterClose;  // the server
    bool bVisibleAfterClose;  // the window
    bool bRefreshAfterClose;  // the 15-second count timer
};

class MainDialogCloseBoxTest : public MainDialogTest,
                               public ::testing::WithParamInterface<CloseBoxCase> {};

TEST_P(MainDialogCloseBoxTest, ClosesAsTheNotificationAreaAllows) {
    const CloseBoxCase& c = GetParam();
    MakeDialog(c.bNotificationArea);
    Prompter().m_nDefaultAnswer = IDNO;
    Run([&](platform::ui::Window* pWnd) {
        ConnectHanging(c.nConnections);
        pWnd->ShowWindow(SW_SHOWNORMAL);
        automation::ProcessEvents(200);
        EXPECT_TRUE(pWnd->IsTimerRunning(TIMER_CONNECTION_COUNT));
        automation::PressCloseBox(pWnd);
        EXPECT_EQ(c.nQuestions, Prompter().m_questions.size());
        EXPECT_EQ(c.bRunningAfterClose, IsServerRunning() != FALSE);
        if (c.bRunningAfterClose) {
            EXPECT_EQ(c.bVisibleAfterClose, pWnd->IsWindowVisible() != FALSE);
            EXPECT_EQ(c.bRefreshAfterClose, pWnd->IsTimerRunning(TIMER_CONNECTION_COUNT) != FALSE);
            ExpectServing();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainDialogCloseBoxTest,
    ::testing::Values(
        // Without a notification area the close box is Exit.
        CloseBoxCase{"NoAreaIdleExits", false, 0, 0, false, false, false},
        CloseBoxCase{"NoAreaBusyAsksAndNoKeepsTheWindow", false, 2, 1, true, true, true},
        // With one it only hides the window, whatever runs.
        CloseBoxCase{"AreaBusyHides", true, 2, 0, true, false, false},
        CloseBoxCase{"AreaIdleHides", true, 0, 0, true, false, false}),
    [](const ::testing::TestParamInfo<CloseBoxCase>& info) { return info.param.pszName; });

TEST_F(MainDialogTest, EscapeActsAsTheCloseBox) {
    MakeDialog(true);
    Run([&](platform::ui::Window* pWnd) {
        pWnd->ShowWindow(SW_SHOWNORMAL);
        automation::PressEscape(pWnd);
        EXPECT_FALSE(pWnd->IsWindowVisible());
        EXPECT_TRUE(IsServerRunning());
    });
}

TEST_F(MainDialogTest, NotificationIconHidesTheWindowAndALeftClickShowsIt) {
    MakeDialog(true);
    FakeNotificationArea& area = FakeNotificationArea::Get();
    Run([&](platform::ui::Window* pWnd) {
        ASSERT_EQ(1u, area.m_icons.size());
        const NOTIFYICONDATA& record = area.m_icons.begin()->second.record;
        EXPECT_EQ(pWnd->GetSafeHwnd(), record.hWnd);
        EXPECT_EQ(NOTIFY_ICON_ID, record.uID);
        EXPECT_EQ(NIF_MESSAGE | NIF_ICON | NIF_TIP, record.uFlags);
        EXPECT_EQ(WM_NOTIFY_ICON, record.uCallbackMessage);
        EXPECT_NE(nullptr, record.hIcon);
        EXPECT_EQ("Portolan", area.m_icons.begin()->second.tip);
        EXPECT_FALSE(pWnd->IsWindowVisible());
        pWnd->KillTimer(TIMER_CONNECTION_COUNT);

        // Other buttons do nothing.
        for (UINT uMouse : {WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_LBUTTONDBLCLK}) {
            area.Click(uMouse);
            automation::ProcessEvents(50);
            EXPECT_FALSE(pWnd->IsWindowVisible()) << uMouse;
            EXPECT_FALSE(pWnd->IsTimerRunning(TIMER_CONNECTION_COUNT)) << uMouse;
        }
        area.Click(WM_LBUTTONDOWN);
        EXPECT_TRUE(automation::ProcessEvents(2000, [&]() { return pWnd->IsWindowVisible(); }));
        EXPECT_TRUE(pWnd->IsTimerRunning(TIMER_CONNECTION_COUNT));

        EXPECT_TRUE(automation::ClickButton(pWnd, IDOK));
    });
    // Exit removed the icon.
    EXPECT_TRUE(area.m_icons.empty());
    EXPECT_EQ((std::vector<DWORD>{NIM_ADD, NIM_DELETE}), area.m_operations);
}

TEST_F(MainDialogTest, CountShowsTheActiveConnectionsOrThePlaceholder) {
    MakeDialog(false);
    Run([&](platform::ui::Window* pWnd) {
        // The count is there from the start, not only after the first tick.
        EXPECT_STREQ("0", pWnd->GetDlgItemText(IDC_CONNECTION_COUNT));
        ConnectHanging(2);
        m_pDialog->OnTimer(TIMER_CONNECTION_COUNT);
        EXPECT_STREQ("2", pWnd->GetDlgItemText(IDC_CONNECTION_COUNT));
        // A server that is not running shows the placeholder.
        StopServer();
        m_pDialog->OnTimer(TIMER_CONNECTION_COUNT);
        EXPECT_STREQ(CONNECTION_COUNT_PLACEHOLDER, pWnd->GetDlgItemText(IDC_CONNECTION_COUNT));
    });
}

// Without a notification area the window only minimises itself, and with no window manager
// to do that it simply stays in view: the count refreshes from the start, with no restore.
TEST_F(MainDialogTest, WithoutANotificationAreaTheCountRefreshesFromTheStart) {
    MakeDialog(false);
    Run([&](platform::ui::Window* pWnd) {
        EXPECT_TRUE(pWnd->IsTimerRunning(TIMER_CONNECTION_COUNT));
        ConnectHanging(1);
        m_pDialog->OnTimer(TIMER_CONNECTION_COUNT);
        EXPECT_STREQ("1", pWnd->GetDlgItemText(IDC_CONNECTION_COUNT));
    });
}

TEST_F(MainDialogTest, RestoringTheWindowStartsTheRefresh) {
    MakeDialog(false);
    Run([&](platform::ui::Window* pWnd) {
        pWnd->KillTimer(TIMER_CONNECTION_COUNT);
        pWnd->ShowWindow(SW_RESTORE);
        EXPECT_TRUE(automation::ProcessEvents(
            2000, [&]() { return pWnd->IsTimerRunning(TIMER_CONNECTION_COUNT) != FALSE; }));
    });
}

// The configuration editor of the Configure tests: records its call, returns what it is told.
struct SheetCall {
    int nCalls = 0;
    HWND hParent = nullptr;
    HKEY hRoot = nullptr;
    LPCSTR pszMachine = "unset";
    BOOL bResult = FALSE;
};
SheetCall g_sheet;

BOOL RecordingSheet(HWND hParent, HKEY hRoot, LPCSTR pszMachine) {
    ++g_sheet.nCalls;
    g_sheet.hParent = hParent;
    g_sheet.hRoot = hRoot;
    g_sheet.pszMachine = pszMachine;
    return g_sheet.bResult;
}

struct ConfigureCase {
    const char* pszName;
    BOOL bInstalled;      // a sheet is there
    BOOL bRestartNeeded;  // what it returns
    int nAnswer;
    size_t nQuestions;
    bool bRestarted;
};

class MainDialogConfigureTest : public MainDialogTest,
                                public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(MainDialogConfigureTest, OffersARestartOnlyWhenTheSheetNeedsOne) {
    const ConfigureCase& c = GetParam();
    g_sheet = SheetCall();
    g_sheet.bResult = c.bRestartNeeded;
    if (c.bInstalled) {
        core::SetPropertiesSheet(&RecordingSheet);
    }
    MakeDialog(false);
    Prompter().m_answers = {c.nAnswer};
    Run([&](platform::ui::Window* pWnd) {
        // A connection to the instances of the first start.
        LoopbackClient before;
        ASSERT_TRUE(before.Connect(Port()));
        ASSERT_EQ("hello", before.Ask("ECHO hello"));
        EXPECT_TRUE(automation::ClickButton(pWnd, IDC_CONFIGURE));
        if (c.bInstalled) {
            EXPECT_EQ(1, g_sheet.nCalls);
            EXPECT_EQ(pWnd->GetSafeHwnd(), g_sheet.hParent);
            EXPECT_EQ(HKEY_LOCAL_MACHINE, g_sheet.hRoot);
            EXPECT_EQ(nullptr, g_sheet.pszMachine);
        }
        EXPECT_EQ(c.nQuestions, Prompter().m_questions.size());
        if (c.nQuestions > 0) {
            EXPECT_NE(std::string::npos, Prompter().m_questions[0].find("Restart"));
        }
        EXPECT_TRUE(IsServerRunning());
        ASSERT_EQ(1u, CreatedServices().size());
        // A restart stopped the old instances (ending their connections) and made new ones.
        EXPECT_EQ(c.bRestarted, before.WaitForClose(c.bRestarted ? 10000 : 200));
        ExpectServing();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainDialogConfigureTest,
    ::testing::Values(ConfigureCase{"NoSheet", FALSE, FALSE, IDYES, 0, false},
                      ConfigureCase{"NothingToRestart", TRUE, FALSE, IDYES, 0, false},
                      ConfigureCase{"RestartDeclined", TRUE, TRUE, IDNO, 1, false},
                      ConfigureCase{"RestartAccepted", TRUE, TRUE, IDYES, 1, true}),
    [](const ::testing::TestParamInfo<ConfigureCase>& info) { return info.param.pszName; });

TEST_F(MainDialogTest, ServiceButtonOpensThePanelForTheInstalledService) {
    MakeDialog(false);
    m_services.m_dwState = SERVICE_RUNNING;
    Run([&](platform::ui::Window* pWnd) {
        bool bPanelSeen = false;
        automation::RunLater(0, [&]() {
            platform::ui::Window* pPanel = nullptr;
            automation::ProcessEvents(5000, [&]() {
                pPanel = m_pWindows->FindWindow("Service");
                return pPanel != nullptr && pPanel->IsWindowVisible();
            });
            ASSERT_NE(nullptr, pPanel);
            bPanelSeen = true;
            EXPECT_TRUE(pPanel->IsDlgItemEnabled(IDC_SERVICE_STOP));
            EXPECT_FALSE(pPanel->IsDlgItemEnabled(IDC_SERVICE_START));
            automation::PressCloseBox(pPanel);
        });
        EXPECT_TRUE(automation::ClickButton(pWnd, IDC_SERVICE_PANEL));
        EXPECT_TRUE(bPanelSeen);
        ASSERT_FALSE(m_services.m_queries.empty());
        EXPECT_EQ("/portolan", m_services.m_queries[0]);
        EXPECT_TRUE(IsServerRunning());
    });
}

TEST_F(MainDialogTest, TerminationSignalStopsTheServerWithinItsStopTimes) {
    MakeDialog(false);
    m_pWindows->WatchTerminationSignals([this]() { m_pDialog->OnTerminateSignal(); });
    std::chrono::steady_clock::time_point signalled;
    const int nResult = Run([&](platform::ui::Window*) {
        ConnectHanging(2);
        signalled = std::chrono::steady_clock::now();
        raise(SIGTERM);
        // The window loop takes the signal; the dialog ends without a question.
        automation::ProcessEvents(15000, []() { return !IsServerRunning(); });
    });
    const auto elapsed = std::chrono::steady_clock::now() - signalled;
    m_pWindows->StopWatchingSignals();
    EXPECT_EQ(IDOK, nResult);
    EXPECT_FALSE(IsServerRunning());
    EXPECT_TRUE(Prompter().m_questions.empty());
    // The stop waits 2 + 2 s for connections and gives accept threads 5 s, no more.
    EXPECT_LT(elapsed, std::chrono::seconds(12));
    for (auto& pClient : m_clients) {
        EXPECT_TRUE(pClient->WaitForClose(1000));
    }
}

// Configure with the real sheet on the test's registry: the variables tab, Add, a variable
// typed, OK in the dialog and OK in the sheet. The saved configuration holds the variable; a
// text longer than a load reads back is refused with the length message and nothing is saved.
struct VariableCase {
    const char* pszName;
    size_t nTextLength;
    bool bSaved;
};

class MainDialogVariableTest : public MainDialogTest,
                               public ::testing::WithParamInterface<VariableCase> {};

// The index of the sheet's tab titled pszTitle, or -1.
int TabIndex(platform::ui::Window* pSheet, const char* pszTitle) {
    auto* pTabs = qobject_cast<QTabWidget*>(
        dynamic_cast<platform::ui::QtDialogWindow*>(pSheet)->FindItem(IDC_SHEET_TABS));
    for (int i = 0; pTabs != nullptr && i < pTabs->count(); ++i) {
        if (pTabs->tabText(i) == QLatin1String(pszTitle)) {
            return i;
        }
    }
    return -1;
}

TEST_P(MainDialogVariableTest, ConfigureAddsAServerWideVariable) {
    const VariableCase& c = GetParam();
    admin::InstallPropertiesSheet();
    MakeDialog(false);
    const std::string text(c.nTextLength, 'v');
    bool bSheetSeen = false;
    bool bDialogSeen = false;
    Run([&](platform::ui::Window* pWnd) {
        automation::RunLater(0, [&]() {
            platform::ui::Window* pSheet = automation::ActiveModalWindow();
            ASSERT_NE(nullptr, pSheet);
            bSheetSeen = true;
            const int nTab = TabIndex(pSheet, "Variables");
            ASSERT_GE(nTab, 0);
            ASSERT_TRUE(automation::ClickTab(pSheet, IDC_SHEET_TABS, nTab));
            automation::RunLater(0, [&]() {
                platform::ui::Window* pDialog = automation::ActiveModalWindow();
                ASSERT_NE(pSheet, pDialog);
                bDialogSeen = true;
                EXPECT_TRUE(automation::TypeText(pDialog, IDC_VARIABLE_NAME, "Greeting"));
                EXPECT_TRUE(automation::TypeText(pDialog, IDC_VARIABLE_TEXT, text.c_str()));
                EXPECT_TRUE(automation::ClickButton(pDialog, IDOK));
                if (pDialog->IsWindowVisible()) {
                    automation::PressEscape(pDialog);
                }
            });
            EXPECT_TRUE(automation::ClickButton(pSheet, IDC_VARIABLE_ADD));
            EXPECT_TRUE(automation::ClickButton(pSheet, IDOK));
        });
        EXPECT_TRUE(automation::ClickButton(pWnd, IDC_CONFIGURE));
    });
    EXPECT_TRUE(bSheetSeen);
    EXPECT_TRUE(bDialogSeen);
    const std::vector<std::string>& messages = Prompter().m_questions;
    if (c.bSaved) {
        // The change marks the sheet: the restart question, answered No.
        ASSERT_EQ(1u, messages.size());
        EXPECT_NE(std::string::npos, messages[0].find("Restart"));
    } else {
        ASSERT_GE(messages.size(), 1u);
        EXPECT_EQ("Enter no more than 8191 characters.", messages[0]);
    }
    HKEY hKey = nullptr;
    char data[16384];
    DWORD cbData = sizeof data;
    const bool bFound =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, VariablesKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS &&
        RegQueryValueExA(hKey, "greeting", nullptr, nullptr, reinterpret_cast<LPBYTE>(data),
                         &cbData) == ERROR_SUCCESS;
    if (hKey != nullptr) {
        RegCloseKey(hKey);
    }
    EXPECT_EQ(c.bSaved, bFound);
    if (bFound) {
        EXPECT_EQ(text, std::string(data));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MainDialogVariableTest,
                         ::testing::Values(VariableCase{"Saved", 40, true},
                                           VariableCase{"TooLong", 9000, false}),
                         [](const ::testing::TestParamInfo<VariableCase>& info) {
                             return info.param.pszName;
                         });

}  // namespace
