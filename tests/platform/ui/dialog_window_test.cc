// QtDialogWindow: a template becomes a window whose events reach the dialog's code.
#include "platform/ui/dialog_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/qt_window_system.h"
#include "platform/ui/ui_automation.h"
#include "tests/support/offscreen_application.h"

namespace {

namespace automation = platform::ui::automation;
using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Runs a small dialog through its life: built from a template, shown in a modal loop, driven by
// clicks, keys, timers and posted messages, and ended with a result. DoModal blocks, so Run queues
// a script that acts from inside the loop and makes sure the loop ends afterwards. RecordingEvents
// logs what the window reports and can end the dialog when a chosen command arrives. The last
// tests nest a second dialog in the first, to show how the two loops depend on each other.
constexpr int kText = 10;
constexpr int kButton = 11;
constexpr int kOther = 12;

const DialogItem kItems[] = {
    {ItemKind::Icon, 138, nullptr, 0, 0},       {ItemKind::Heading, 0, "Heading", 0, 1},
    {ItemKind::Text, kText, "first", 1, 1},     {ItemKind::Button, kButton, "Press"},
    {ItemKind::DefaultButton, kOther, "Other"},
};
// The 5 is the number of entries in kItems and must be kept in step with them.
const platform::ui::DialogTemplate kTemplate = {7, "Test window", kItems, 5};

// Records what the window tells; scripted reactions per command.
class RecordingEvents : public platform::ui::WindowEvents {
  public:
    BOOL OnInitDialog() override {
        m_log.push_back("init");
        return TRUE;
    }
    void OnCommand(int nId) override {
        m_log.push_back("command " + std::to_string(nId));
        if (nId == m_nEndOn) {
            // The result is the id times 100, 1100 for kButton, so that a result cannot be
            // mistaken for the bare command id.
            m_pWnd->EndDialog(nId * 100);
        }
    }
    // Kept out of m_log, because the tests compare that log as a whole and size events would
    // disturb it.
    void OnSize(UINT nType, int, int) override { m_sizes.push_back(nType); }
    void OnTimer(UINT nId) override { m_log.push_back("timer " + std::to_string(nId)); }
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        m_log.push_back("message " + std::to_string(message) + " " + std::to_string(wParam) + " " +
                        std::to_string(lParam));
        return 0;
    }
    void OnDestroy() override { m_log.push_back("destroy"); }

    // Has to be set before a command equal to m_nEndOn arrives, since OnCommand calls it without a
    // check. The window does not exist yet when this object is built.
    platform::ui::Window* m_pWnd = nullptr;
    int m_nEndOn = IDCANCEL;
    std::vector<std::string> m_log;
    std::vector<UINT> m_sizes;
};

class DialogWindowTest : public ::testing::Test {
  protected:
    DialogWindowTest() : m_pWnd(m_windows.CreateDialogWindow(kTemplate, &m_events, nullptr)) {
        m_events.m_pWnd = m_pWnd.get();
    }

    // DoModal with a script queued for once the window is shown.
    int Run(const std::function<void()>& script) {
        // Queued before DoModal, which does not return until the dialog has ended. Capturing by
        // reference works because Run stays on the stack while the loop runs.
        automation::RunLater(0, [&]() {
            automation::ProcessEvents(5000, [&]() { return m_pWnd->IsWindowVisible() != FALSE; });
            script();
            // A script that ended the dialog itself has hidden it, so its result is kept and not
            // replaced by -1.
            if (m_pWnd->IsWindowVisible()) {
                m_pWnd->EndDialog(-1);  // ends the loop whatever the script did
            }
        });
        return m_pWnd->DoModal();
    }

    bool Logged(const std::string& entry) const {
        for (const std::string& logged : m_events.m_log) {
            if (logged == entry) {
                return true;
            }
        }
        return false;
    }

    platform::ui::QtWindowSystem m_windows;
    RecordingEvents m_events;
    // Declared last, because it is built from the two members above and has to be destroyed before
    // them.
    std::unique_ptr<platform::ui::Window> m_pWnd;
};

TEST_F(DialogWindowTest, TheTemplateGivesTheItemsAndTheCaption) {
    EXPECT_STREQ("Test window", m_pWnd->GetWindowText());
    EXPECT_STREQ("first", m_pWnd->GetDlgItemText(kText));
    EXPECT_STREQ("Press", m_pWnd->GetDlgItemText(kButton));
    m_pWnd->SetDlgItemText(kText, "second");
    EXPECT_STREQ("second", m_pWnd->GetDlgItemText(kText));
    m_pWnd->SetWindowText("Renamed");
    // The window is found by its present caption, so the old one must stop matching as soon as it
    // is renamed.
    EXPECT_EQ(m_pWnd.get(), m_windows.FindWindow("Renamed"));
    EXPECT_EQ(nullptr, m_windows.FindWindow("Test window"));
    EXPECT_STREQ("", m_pWnd->GetDlgItemText(999));  // no such item
}

TEST_F(DialogWindowTest, ClicksBecomeCommandsAndEndDialogGivesTheResult) {
    m_events.m_nEndOn = kButton;
    const int nResult = Run([&]() {
        m_pWnd->EnableDlgItem(kOther, FALSE);
        EXPECT_FALSE(m_pWnd->IsDlgItemEnabled(kOther));
        EXPECT_FALSE(automation::ClickButton(m_pWnd.get(), kOther));  // disabled: nothing
        EXPECT_TRUE(automation::ClickButton(m_pWnd.get(), kButton));
        // EndDialog hides the window at once, although DoModal returns only after the script has
        // finished.
        EXPECT_FALSE(m_pWnd->IsWindowVisible());
    });
    EXPECT_EQ(kButton * 100, nResult);
    EXPECT_EQ((std::vector<std::string>{"init", "command 11", "destroy"}), m_events.m_log);
}

TEST_F(DialogWindowTest, TheCloseBoxAndEscapeAreCancelAndCloseNothingByThemselves) {
    // No control in the template has this id, so the commands are logged but end nothing.
    m_events.m_nEndOn = -2;  // nothing ends the dialog but the script
    Run([&]() {
        automation::PressCloseBox(m_pWnd.get());
        EXPECT_TRUE(m_pWnd->IsWindowVisible());
        automation::PressEscape(m_pWnd.get());
        EXPECT_TRUE(m_pWnd->IsWindowVisible());
    });
    // Both ways of closing arrive as command 2, which is IDCANCEL. The destroy entry comes from
    // Run ending the dialog after the script.
    EXPECT_EQ((std::vector<std::string>{"init", "command 2", "command 2", "destroy"}),
              m_events.m_log);
}

TEST_F(DialogWindowTest, PostedMessagesAndTimersArriveOnTheLoop) {
    Run([&]() {
        // 0x544 is 1348 in decimal, the form in which the log shows it.
        m_pWnd->PostMessage(0x544, 3, 4);
        EXPECT_FALSE(Logged("message 1348 3 4"));  // not before the loop runs
        automation::ProcessEvents(2000, [&]() { return Logged("message 1348 3 4"); });
        EXPECT_TRUE(Logged("message 1348 3 4"));

        m_pWnd->SetTimer(5, 10);
        EXPECT_TRUE(m_pWnd->IsTimerRunning(5));
        EXPECT_TRUE(automation::ProcessEvents(2000, [&]() { return Logged("timer 5"); }));
        m_pWnd->KillTimer(5);
        EXPECT_FALSE(m_pWnd->IsTimerRunning(5));
        // A minute is far longer than the test, so this timer is still waiting when the dialog
        // ends. It is there to show that the end stops it.
        m_pWnd->SetTimer(6, 60000);
    });
    // The window's timers end with it.
    EXPECT_FALSE(m_pWnd->IsTimerRunning(6));
}

TEST_F(DialogWindowTest, ShowCommandsAndTheSizeKinds) {
    Run([&]() {
        // Showing the window may already have reported sizes. Without clearing them, the first two
        // entries would not be those of this script.
        m_events.m_sizes.clear();
        // ShowWindow returns whether the window was visible before the call, not whether the call
        // worked: TRUE when hiding it below, then FALSE when showing it again.
        EXPECT_TRUE(m_pWnd->ShowWindow(SW_MINIMIZE));
        EXPECT_TRUE(m_pWnd->IsIconic());
        m_pWnd->ShowWindow(SW_SHOWNORMAL);
        EXPECT_FALSE(m_pWnd->IsIconic());
        // Gives size events that are still waiting in the loop time to arrive.
        automation::ProcessEvents(100);
        ASSERT_GE(m_events.m_sizes.size(), 2u);
        EXPECT_EQ(SIZE_MINIMIZED, m_events.m_sizes[0]);
        EXPECT_EQ(SIZE_RESTORED, m_events.m_sizes[1]);
        EXPECT_TRUE(m_pWnd->ShowWindow(SW_HIDE));
        EXPECT_FALSE(m_pWnd->IsWindowVisible());
        EXPECT_FALSE(m_pWnd->ShowWindow(SW_SHOW));
        EXPECT_TRUE(m_pWnd->IsWindowVisible());
    });
}

TEST_F(DialogWindowTest, AChildWindowRunsALoopOfItsOwnInsideItsParents) {
    // Lives outside the script, so it outlasts the child window that reports to it.
    RecordingEvents childEvents;
    childEvents.m_nEndOn = kButton;
    int nChildResult = 0;
    Run([&]() {
        auto pChild = m_windows.CreateDialogWindow(kTemplate, &childEvents, m_pWnd.get());
        childEvents.m_pWnd = pChild.get();
        // The click on the child must be queued first, because the child's DoModal blocks this
        // script. It then runs in the child's own loop.
        automation::RunLater(0, [&]() {
            automation::ProcessEvents(5000, [&]() { return pChild->IsWindowVisible() != FALSE; });
            automation::ClickButton(pChild.get(), kButton);
        });
        nChildResult = pChild->DoModal();
        EXPECT_TRUE(m_pWnd->IsWindowVisible());  // the parent runs on
    });
    EXPECT_EQ(kButton * 100, nChildResult);
}

TEST_F(DialogWindowTest, EndingTheMainWindowEndsTheLoopsInsideIt) {
    RecordingEvents childEvents;
    childEvents.m_nEndOn = -2;
    bool bChildReturned = false;
    Run([&]() {
        auto pChild = m_windows.CreateDialogWindow(kTemplate, &childEvents, m_pWnd.get());
        childEvents.m_pWnd = pChild.get();
        // Fires while the child's DoModal is still running and ends the parent, not the child. The
        // child's loop has to give way too, or the script could never go on.
        automation::RunLater(50, [&]() { m_pWnd->EndDialog(IDOK); });
        pChild->DoModal();
        // Reached only when the child's DoModal returned, which nothing in its own events could
        // bring about.
        bChildReturned = true;
    });
    EXPECT_TRUE(bChildReturned);
}

}  // namespace
