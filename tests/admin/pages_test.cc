// The pages of the server-properties sheet on the headless window system: the sheet's caption
// and tab order, the about page's version line, the server page's buttons and wait cursor, the
// global values shown and taken back.
#include <gtest/gtest.h>

#include <string>

#include "admin/about_page.h"
#include "admin/config_sheet.h"
#include "admin/global_values_page.h"
#include "admin/module_list_page.h"
#include "admin/server_control_page.h"
#include "admin/server_properties_sheet.h"
#include "server/server_control.h"
#include "tests/admin/ui_backends.h"
#include "tests/support/line_service.h"

namespace {

using test_support::HeadlessWindow;

// Drives the real edit step, admin::EditConfiguration, with a script queued beforehand that works
// the sheet while it is open. A test builds a SheetContext, hands Edit a lambda that finds a page
// by its tab title and operates its controls, and afterwards checks the restart flag and, where it
// matters, the result and m_configuration. Each script ends by closing the sheet with Escape or a
// button, because the checks behind Edit need that call to come back. The configuration belongs to
// the fixture, so values confirmed in one Edit are what the next Edit in the same test starts
// from.
class PagesTest : public test_support::LineServiceTest {
  protected:
    // Only plans the loopback service; a test that needs a running server calls StartServer
    // itself.
    PagesTest() { PlanServices({test_support::LoopbackSettings()}); }
    // Stops what a test leaves running: the server page test ends with its server up.
    ~PagesTest() override { StopServer(); }

    // Runs the server-properties sheet's edit step with the script in the open sheet.
    BOOL Edit(const config::SheetContext& context,
              const std::function<void(HeadlessWindow*)>& script, BOOL* pbRestart) {
        // Must be queued before EditConfiguration, which runs the sheet and comes back only after
        // it has closed. The reference captures hold because the script runs inside that call,
        // while this frame still exists.
        m_ui.Later([&]() {
            // The sheet is found by the caption from the context, so a sheet showing another
            // caption fails here and the script never runs. The ASSERT leaves only the lambda, not
            // the test.
            auto* pSheet =
                static_cast<HeadlessWindow*>(m_ui.Windows().FindWindow(context.strCaption));
            ASSERT_NE(nullptr, pSheet);
            script(pSheet);
        });
        return admin::EditConfiguration(m_ui.Parent(), m_configuration, context, pbRestart);
    }

    admin_test::HeadlessBackend m_ui;
    config::Configuration m_configuration;
};

// The tab of the page with this title, or -1.
int TabIndex(HeadlessWindow* pSheet, const std::string& title) {
    // Compares whole titles, case included, and returns the first match.
    for (int i = 0; i < pSheet->TabCount(IDC_SHEET_TABS); ++i) {
        if (pSheet->TabTitle(IDC_SHEET_TABS, i) == title) {
            return i;
        }
    }
    return -1;
}

TEST_F(PagesTest, TheSheetShowsItsPagesInTabOrderWithItsCaption) {
    // The second caption names a remote host, yet the context keeps a null machine name and TRUE.
    // Twelve tabs in both rounds show that the caption text alone takes no page away.
    for (const char* pszCaption : {"Server Properties", "Server Properties on remote-host"}) {
        SCOPED_TRACE(pszCaption);
        const config::SheetContext context{pszCaption, HKEY_LOCAL_MACHINE, nullptr, TRUE};
        BOOL bRestart = FALSE;
        EXPECT_FALSE(Edit(
            context,
            [&](HeadlessWindow* pSheet) {
                EXPECT_EQ(pszCaption, std::string(pSheet->GetWindowText()));
                const char* const titles[] = {
                    "Services",   "Global Values",         "Users",        "Groups",
                    "Host Names", "Tag Modules",           "Variables",    "Start-up Template",
                    "Server",     "Remote Administration", "Data Sources", "About"};
                // An ASSERT, so that the loop below doesn't ask for titles of tabs that don't
                // exist.
                ASSERT_EQ(12, pSheet->TabCount(IDC_SHEET_TABS));
                for (int i = 0; i < 12; ++i) {
                    EXPECT_EQ(titles[i], pSheet->TabTitle(IDC_SHEET_TABS, i));
                }
                EXPECT_EQ(0, pSheet->GetSelectedTab(IDC_SHEET_TABS));
                pSheet->PressEscape();
            },
            &bRestart));
        EXPECT_FALSE(bRestart);
    }
}

TEST_F(PagesTest, AnotherMachinesSheetHasNoDataSourcePage) {
    // A machine name together with FALSE gives ten tabs: the twelve of the local sheet less the
    // two looked up below.
    const config::SheetContext context{"Server Properties on remote-host", HKEY_LOCAL_MACHINE,
                                       "remote-host", FALSE};
    BOOL bRestart = FALSE;
    Edit(
        context,
        [&](HeadlessWindow* pSheet) {
            ASSERT_EQ(10, pSheet->TabCount(IDC_SHEET_TABS));
            EXPECT_EQ(-1, TabIndex(pSheet, "Data Sources"));
            EXPECT_EQ(-1, TabIndex(pSheet, "Remote Administration"));
            pSheet->PressEscape();
        },
        &bRestart);
}

TEST_F(PagesTest, TheAboutPageFillsTheVersionLine) {
    const config::SheetContext context{"Server Properties", HKEY_LOCAL_MACHINE, nullptr, TRUE};
    BOOL bRestart = FALSE;
    Edit(
        context,
        [&](HeadlessWindow* pSheet) {
            const int nTab = TabIndex(pSheet, "About");
            ASSERT_TRUE(pSheet->ClickTab(IDC_SHEET_TABS, nTab));
            HeadlessWindow* pPage = pSheet->TabPage(IDC_SHEET_TABS, nTab);
            ASSERT_NE(nullptr, pPage);
            EXPECT_EQ("Portolan version 1.51 (build 32.3)",
                      std::string(pPage->GetDlgItemText(IDC_ABOUT_VERSION)));
            EXPECT_FALSE(pPage->GetDlgItemText(IDC_ABOUT_INFO).IsEmpty());
            pSheet->PressEscape();
        },
        &bRestart);
}

TEST_F(PagesTest, TheGlobalValuesGoBackOnlyOnOKAndNeverAskForARestart) {
    // Set on the configuration, not typed, so the "12" read from the page below must have been
    // loaded from it.
    m_configuration.m_nWorkerThreads = 12;
    const config::SheetContext context{"Server Properties", HKEY_LOCAL_MACHINE, nullptr, TRUE};
    // Cancel has to come first: it must leave 12 and 0 in the configuration, which the OK round
    // then expects to see on the page. The other way round, the second pass would open on 32000
    // and 1.
    for (const int nButton : {IDCANCEL, IDOK}) {
        BOOL bRestart = FALSE;
        const BOOL bConfirmed = Edit(
            context,
            [&](HeadlessWindow* pSheet) {
                const int nTab = TabIndex(pSheet, "Global Values");
                ASSERT_TRUE(pSheet->ClickTab(IDC_SHEET_TABS, nTab));
                HeadlessWindow* pPage = pSheet->TabPage(IDC_SHEET_TABS, nTab);
                EXPECT_EQ("12", std::string(pPage->GetDlgItemText(IDC_WORKER_THREADS)));
                EXPECT_EQ("0", std::string(pPage->GetDlgItemText(IDC_PORT_CONCURRENCY)));
                // The stepper steps 0 -> 1 -> 0 and stops at 0.
                pPage->Step(IDC_PORT_CONCURRENCY_SPIN, 1);
                pPage->Step(IDC_PORT_CONCURRENCY_SPIN, -1);
                // The second step down is the one that would pass below 0.
                pPage->Step(IDC_PORT_CONCURRENCY_SPIN, -1);
                EXPECT_EQ("0", std::string(pPage->GetDlgItemText(IDC_PORT_CONCURRENCY)));
                // Leaves the field at 1, different from the stored 0, so that a save can be told
                // from a cancel.
                pPage->Step(IDC_PORT_CONCURRENCY_SPIN, 1);
                pPage->Type(IDC_WORKER_THREADS, "32000");
                pSheet->Click(nButton);
            },
            &bRestart);
        EXPECT_EQ(nButton == IDOK, bConfirmed != FALSE);
        EXPECT_FALSE(bRestart);
        // Both rounds make the same edits, so the button alone decides: Cancel keeps 12 and 0, OK
        // stores 32000 and 1.
        EXPECT_EQ(nButton == IDOK ? 32000u : 12u, m_configuration.m_nWorkerThreads);
        EXPECT_EQ(nButton == IDOK ? 1u : 0u, m_configuration.m_nPortConcurrency);
    }
}

TEST_F(PagesTest, TheServerPageFollowsTheServerAndWaitsVisiblyWhileItStops) {
    const config::SheetContext context{"Server Properties", HKEY_LOCAL_MACHINE, nullptr, TRUE};
    // Started before the sheet opens, so that the page finds a running server and offers Stop but
    // not Start.
    StartServer();
    ASSERT_TRUE(IsServerRunning());
    BOOL bRestart = FALSE;
    Edit(
        context,
        [&](HeadlessWindow* pSheet) {
            const int nTab = TabIndex(pSheet, "Server");
            ASSERT_TRUE(pSheet->ClickTab(IDC_SHEET_TABS, nTab));
            HeadlessWindow* pPage = pSheet->TabPage(IDC_SHEET_TABS, nTab);
            EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_SERVER_START));
            ASSERT_TRUE(pPage->Click(IDC_SERVER_STOP));
            // Checked straight after the click, with no waiting: the click returns only once the
            // server has stopped.
            EXPECT_FALSE(IsServerRunning());
            // The script can't look at the cursor during the click, so the highest depth is read
            // afterwards: 1 says it was shown once and not nested, and the present depth of 0 says
            // it was taken back.
            EXPECT_EQ(1, pPage->MaxWaitCursorDepth());
            EXPECT_EQ(0, pPage->WaitCursorDepth());
            EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_SERVER_STOP));
            EXPECT_FALSE(pPage->Click(IDC_SERVER_STOP));  // disabled: nothing happens
            // Shown again, the states are asked again.
            ASSERT_TRUE(pSheet->ClickTab(IDC_SHEET_TABS, 0));
            // Started behind the page's back while another tab is in front, so the page can learn
            // of it only by asking again when its tab is clicked.
            StartServer();
            ASSERT_TRUE(pSheet->ClickTab(IDC_SHEET_TABS, nTab));
            EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_SERVER_STOP));
            EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_SERVER_START));
            pSheet->PressEscape();
        },
        &bRestart);
    // Leaving with Escape does not touch the server started from the script, and neither the stop
    // nor the close asked the user anything.
    EXPECT_TRUE(IsServerRunning());
    EXPECT_TRUE(m_ui.Prompter().m_questions.empty());
}

}  // namespace
