// CServicePanel on the offscreen platform over a fake service control: which buttons each
// state enables, what the commands send, and the refresh that follows a pending state.
#include "program/service_panel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/svcctl.h"
#include "platform/ui/ui_automation.h"
#include "program/service_name.h"
#include "tests/support/offscreen_application.h"
#include "tests/support/temp_registry.h"
#include "tests/support/ui_doubles.h"

namespace {

namespace automation = platform::ui::automation;
using test_support::FakeServiceControl;
using test_support::TestWindowSystem;

// The four buttons, in the panel's order.
constexpr int kButtons[] = {IDC_SERVICE_START, IDC_SERVICE_STOP, IDC_SERVICE_PAUSE,
                            IDC_SERVICE_CONTINUE};

// The answers follow the order of kButtons, so {false, true, true, false} reads as Stop and Pause
// enabled, Start and Continue disabled. The expected lists in the tables below depend on that
// order.
std::vector<bool> EnabledButtons(platform::ui::Window* pWnd) {
    std::vector<bool> enabled;
    for (int nId : kButtons) {
        enabled.push_back(pWnd->IsDlgItemEnabled(nId) != FALSE);
    }
    return enabled;
}

// The panel lives inside Run while the two doubles belong to the fixture, so a test can set the
// service state before Run, change it from the script, and read the recorded commands after the
// panel is gone.
class ServicePanelTest : public ::testing::Test {
  protected:
    // Runs the panel; the script acts once it is shown, then the panel is closed.
    void Run(const std::function<void(platform::ui::Window*)>& script, LPCSTR pszMachine = "") {
        CServicePanel panel(m_windows, m_services, pszMachine, "portolan");
        // DoModal below does not return until the panel closes, so the script has to be queued
        // first and runs from inside the modal loop. Capturing by reference holds because panel
        // and script both outlive DoModal.
        automation::RunLater(0, [&]() {
            platform::ui::Window* pWnd = nullptr;
            // Pumps events for up to 5000 ms until the window exists and is visible. The predicate
            // itself sets pWnd, so the pointer is meant for use after a successful wait.
            const BOOL bShown = automation::ProcessEvents(5000, [&]() {
                pWnd = panel.GetWindow();
                return pWnd != nullptr && pWnd->IsWindowVisible();
            });
            EXPECT_TRUE(bShown);
            if (bShown) {
                script(pWnd);
                automation::PressCloseBox(pWnd);
            }
        });
        // The close box must count as Cancel, and the panel must have let go of its window by the
        // time DoModal returns.
        EXPECT_EQ(IDCANCEL, panel.DoModal(nullptr));
        EXPECT_EQ(nullptr, panel.GetWindow());
    }

    TestWindowSystem m_windows;
    FakeServiceControl m_services;
};

// With bReachable FALSE the state query fails, and dwState is merely what the service would have
// answered.
struct StateCase {
    const char* pszName;
    DWORD dwState;
    BOOL bReachable;
    std::vector<bool> enabled;  // Start, Stop, Pause, Continue
};

class ServicePanelStateTest : public ServicePanelTest,
                              public ::testing::WithParamInterface<StateCase> {};

TEST_P(ServicePanelStateTest, EnablesTheButtonsThatFitTheState) {
    const StateCase& c = GetParam();
    m_services.m_dwState = c.dwState;
    m_services.m_bReachable = c.bReachable;
    Run([&](platform::ui::Window* pWnd) { EXPECT_EQ(c.enabled, EnabledButtons(pWnd)); });
    // Opening, showing and closing the panel must not send a command in whatever state the service
    // is.
    EXPECT_TRUE(m_services.m_commands.empty());
}

const std::vector<bool> kNone = {false, false, false, false};

// 99 is none of the SERVICE_ states, so the panel has to fall back to no buttons. QueryFails keeps
// SERVICE_RUNNING on purpose: a panel that overlooked the failed query would enable Stop and
// Pause, and the case would fail.
INSTANTIATE_TEST_SUITE_P(
    States, ServicePanelStateTest,
    ::testing::Values(StateCase{"Stopped", SERVICE_STOPPED, TRUE, {true, false, false, false}},
                      StateCase{"Running", SERVICE_RUNNING, TRUE, {false, true, true, false}},
                      StateCase{"Paused", SERVICE_PAUSED, TRUE, {false, false, false, true}},
                      StateCase{"StartPending", SERVICE_START_PENDING, TRUE, kNone},
                      StateCase{"StopPending", SERVICE_STOP_PENDING, TRUE, kNone},
                      StateCase{"PausePending", SERVICE_PAUSE_PENDING, TRUE, kNone},
                      StateCase{"ContinuePending", SERVICE_CONTINUE_PENDING, TRUE, kNone},
                      StateCase{"UnknownNumber", 99, TRUE, kNone},
                      StateCase{"QueryFails", SERVICE_RUNNING, FALSE, kNone}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.pszName; });

struct CommandCase {
    const char* pszName;
    DWORD dwStateBefore;
    int nButton;
    const char* pszCommand;
    std::vector<bool> enabledAfter;
};

class ServicePanelCommandTest : public ServicePanelTest,
                                public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ServicePanelCommandTest, SendsTheCommandAndShowsTheStateReached) {
    const CommandCase& c = GetParam();
    m_services.m_dwState = c.dwStateBefore;
    Run([&](platform::ui::Window* pWnd) {
        EXPECT_TRUE(automation::ClickButton(pWnd, c.nButton));
        // Comparing the whole list also proves that one click sends one command, not merely that
        // the right one is among them.
        EXPECT_EQ(std::vector<std::string>{c.pszCommand}, m_services.m_commands);
        EXPECT_EQ(c.enabledAfter, EnabledButtons(pWnd));
    });
}

// Each enabledAfter equals the row of the state reached in the table above. Pause, for example,
// starts from SERVICE_RUNNING and must end with the Paused row, where Continue alone is enabled.
INSTANTIATE_TEST_SUITE_P(
    Commands, ServicePanelCommandTest,
    ::testing::Values(
        CommandCase{
            "Start", SERVICE_STOPPED, IDC_SERVICE_START, "start", {false, true, true, false}},
        CommandCase{"Stop", SERVICE_RUNNING, IDC_SERVICE_STOP, "stop", {true, false, false, false}},
        CommandCase{
            "Pause", SERVICE_RUNNING, IDC_SERVICE_PAUSE, "pause", {false, false, false, true}},
        CommandCase{"Continue",
                    SERVICE_PAUSED,
                    IDC_SERVICE_CONTINUE,
                    "continue",
                    {false, true, true, false}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.pszName; });

TEST_F(ServicePanelTest, DisabledButtonsSendNothing) {
    m_services.m_dwState = SERVICE_PAUSED;
    Run([&](platform::ui::Window* pWnd) {
        for (int nId : {IDC_SERVICE_START, IDC_SERVICE_STOP, IDC_SERVICE_PAUSE}) {
            // A click on a disabled button reports FALSE, which tells a refused click from a click
            // that was delivered but ignored.
            EXPECT_FALSE(automation::ClickButton(pWnd, nId));
        }
        // This has to be checked before Continue is clicked, because that click records a command
        // of its own.
        EXPECT_TRUE(m_services.m_commands.empty());
        // Stop comes back only after Continue.
        EXPECT_TRUE(automation::ClickButton(pWnd, IDC_SERVICE_CONTINUE));
        EXPECT_TRUE(pWnd->IsDlgItemEnabled(IDC_SERVICE_STOP));
    });
}

TEST_F(ServicePanelTest, AFailedCommandLeavesTheButtonsAsTheStateIs) {
    m_services.m_dwState = SERVICE_STOPPED;
    m_services.m_results.clear();  // the start is accepted, but nothing happens
    Run([&](platform::ui::Window* pWnd) {
        // The click is delivered although the service stays stopped. The buttons must come from
        // the state read afterwards, not from the state the command was meant to reach, so Start
        // stays enabled.
        EXPECT_TRUE(automation::ClickButton(pWnd, IDC_SERVICE_START));
        EXPECT_EQ((std::vector<bool>{true, false, false, false}), EnabledButtons(pWnd));
        // From here the state cannot be read. The second click still goes through, since Start was
        // enabled, and the failed read after it disables all four buttons.
        m_services.m_bReachable = FALSE;
        EXPECT_TRUE(automation::ClickButton(pWnd, IDC_SERVICE_START));
        EXPECT_EQ(kNone, EnabledButtons(pWnd));
    });
}

TEST_F(ServicePanelTest, APendingStartIsFollowedByTheRefresh) {
    m_services.m_dwState = SERVICE_STOPPED;
    // Replaces the fake's outcome for "start", so the service stops halfway instead of running at
    // once.
    m_services.m_results["start"] = SERVICE_START_PENDING;
    Run([&](platform::ui::Window* pWnd) {
        EXPECT_TRUE(automation::ClickButton(pWnd, IDC_SERVICE_START));
        EXPECT_EQ(kNone, EnabledButtons(pWnd));
        EXPECT_TRUE(pWnd->IsTimerRunning(TIMER_SERVICE_STATE));
        // The service comes up; the panel's timer finds it running.
        m_services.m_dwState = SERVICE_RUNNING;
        // No button is clicked here, so the timer has to bring the change. Waiting up to three
        // periods leaves room for a late tick.
        EXPECT_TRUE(automation::ProcessEvents(
            3 * SERVICE_STATE_PERIOD, [&]() { return pWnd->IsDlgItemEnabled(IDC_SERVICE_STOP); }));
        EXPECT_EQ((std::vector<bool>{false, true, true, false}), EnabledButtons(pWnd));
    });
}

TEST_F(ServicePanelTest, AsksTheGivenMachine) {
    m_services.m_dwState = SERVICE_RUNNING;
    Run(
        [&](platform::ui::Window* pWnd) {
            EXPECT_STREQ("portolan on harbour", pWnd->GetDlgItemText(IDC_SERVICE_NAME));
        },
        "harbour");
    ASSERT_FALSE(m_services.m_queries.empty());
    // The fake records a query as machine, slash, service name. The first entry is checked, so the
    // panel must ask the given machine from its very first query.
    EXPECT_EQ("harbour/portolan", m_services.m_queries[0]);
}

class ServiceUnitNameTest : public test_support::TempRegistryTest {};

TEST_F(ServiceUnitNameTest, IsTheFixedNameUnlessTheConfigurationNamesAnother) {
    // Read before the value is written, so this is the fallback name.
    EXPECT_STREQ(SERVER_SERVICE_NAME, core::GetServiceUnitName(HKEY_LOCAL_MACHINE));
    test_support::ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Portolan\\Configuration", key.Out()));
    const char szUnit[] = "portolan-edge.service";
    // The size of a REG_SZ value includes the terminating zero, which sizeof on the array counts:
    // 21 characters and the zero make 22 bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, ServiceUnitValue, 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(szUnit), sizeof szUnit));
    EXPECT_STREQ("portolan-edge.service", core::GetServiceUnitName(HKEY_LOCAL_MACHINE));
}

}  // namespace
