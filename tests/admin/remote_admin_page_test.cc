// The remote administration page over the tests' own sshd (tests/support/ssh_server.h): the
// Connect button follows the machine name; the remote sheet has ten tabs; a confirmed change
// reaches the far registry with its counter raised, here only the counter moves, and the
// service question is asked; Cancel writes nothing anywhere; a machine that cannot be reached
// gives the message and no sheet.
#include "admin/remote_admin_page.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/config_sheet.h"
#include "admin/module_list_page.h"
#include "base/change_counter.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"
#include "tests/admin/single_page_sheet.h"
#include "tests/admin/ui_backends.h"
#include "tests/support/ssh_server.h"
#include "tests/support/temp_registry.h"
#include "tests/support/ui_doubles.h"

namespace {

using test_support::HeadlessWindow;
using test_support::ScopedKey;
using test_support::SshServer;

// Clicks Connect against a test sshd and compares the registries on both sides before and after.
// SetUp gives both a change counter of 1000 and only the far one a start-up template, so a test
// can tell which side a page has read. Connect types the machine name, queues a script for the
// remote sheet and returns the local sheet's mark. The checks read the far side through the
// registry tool and the local side through registry calls, not through the page. A confirmed run
// moves the local counter, so tests write kOldCounter back before they compare trees.
constexpr DWORD kOldCounter = 1000;
// Connect finds the remote sheet by this exact text; with any other caption it reports that no
// sheet opened.
const std::string kRemoteCaption = std::string("Server Properties on ") + SshServer::kAlias;

// Gives 0 if the key or the value is missing. That is below kOldCounter, so the check for a raised
// counter fails instead of passing by accident.
DWORD ReadCounter(HKEY hRoot) {
    ScopedKey key;
    DWORD dwValue = 0;
    // In and out: it must hold the buffer's size before the query.
    DWORD cb = sizeof dwValue;
    if (RegOpenKeyA(hRoot, ConfigurationKey, key.Out()) == ERROR_SUCCESS) {
        RegQueryValueExA(key, ChangeCounterValue, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&dwValue), &cb);
    }
    return dwValue;
}

// Returns void because the ASSERT macros need it; a failed one ends this function, but its caller
// goes on. A null template leaves the template value as it is.
void WriteConfiguration(HKEY hRoot, DWORD dwCounter, const char* pszTemplate) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyA(hRoot, ConfigurationKey, key.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, ChangeCounterValue, 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&dwCounter), sizeof dwCounter),
              ERROR_SUCCESS);
    if (pszTemplate != nullptr) {
        // The size of a REG_SZ value includes the terminating null, hence the + 1.
        ASSERT_EQ(RegSetValueExA(key, StartupTemplateValue, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(pszTemplate),
                                 static_cast<DWORD>(strlen(pszTemplate) + 1)),
                  ERROR_SUCCESS);
    }
}

int TabIndex(HeadlessWindow* pSheet, const std::string& title) {
    for (int i = 0; i < pSheet->TabCount(IDC_SHEET_TABS); ++i) {
        if (pSheet->TabTitle(IDC_SHEET_TABS, i) == title) {
            return i;
        }
    }
    return -1;
}

class RemoteAdminPageTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        // Written before the counter is opened, so that it opens on an existing key, and again
        // afterwards, because the tests start from exactly 1000.
        WriteConfiguration(HKEY_LOCAL_MACHINE, kOldCounter, nullptr);
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
        WriteConfiguration(HKEY_LOCAL_MACHINE, kOldCounter, nullptr);  // Open wrote the time
        // Skipping here leaves out the test body, but TearDown still runs and closes the counter
        // opened above.
        if (!m_ssh.Available()) {
            GTEST_SKIP() << "no test sshd: " << m_ssh.Reason();
        }
        // The tool prints nothing when a set succeeds, so any output counts as a failure and is
        // shown by the ASSERT.
        ASSERT_EQ(m_ssh.RunRegistryTool({"set", std::string("HKLM\\") + ConfigurationKey,
                                         StartupTemplateValue, "old template"}),
                  "");
        // The same number as kOldCounter, written as text; the two have to be changed together,
        // along with the "1000\n" compared below.
        ASSERT_EQ(m_ssh.RunRegistryTool({"set", std::string("HKLM\\") + ConfigurationKey,
                                         ChangeCounterValue, "--type", "dword", "1000"}),
                  "");
        // The page talks to the fake, so no real service is paused, and the fake records each
        // query and command.
        m_page.m_pServiceControl = &m_services;
        m_services.m_dwState = SERVICE_RUNNING;
    }
    // The counter is global and would otherwise stay open on this test's registry after the
    // fixture has gone.
    void TearDown() override { g_ConfigChangeCounter.Close(); }

    // Describes the whole SOFTWARE tree, so a stray write under any other key there shows up too.
    std::string LocalTree() {
        return test_support::DescribeRegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
    }
    std::string RemoteExport() { return m_ssh.RunRegistryTool({"export", "HKLM"}); }
    std::string RemoteValue(const char* pszName) {
        return m_ssh.RunRegistryTool({"get", std::string("HKLM\\") + ConfigurationKey, pszName});
    }

    // Types the machine name and clicks Connect; remoteScript runs in the remote sheet when one
    // opens (*pbOpened tells whether one did). The local sheet's m_bModified.
    BOOL Connect(const char* pszMachine, const std::function<void(HeadlessWindow*)>& remoteScript,
                 bool* pbOpened) {
        *pbOpened = false;
        // Returns the mark of the local sheet that holds the page, not that of the remote sheet.
        return admin_test::RunSinglePageSheet(
            m_ui, &m_page, [&](HeadlessWindow*, HeadlessWindow* pPage) {
                ASSERT_TRUE(pPage->Type(IDC_REMOTE_MACHINE, pszMachine));
                // Queued before the click, because the remote sheet opens and closes inside it. If
                // the machine can't be reached, no window has the caption, the cast of null stays
                // null and *pbOpened stays false.
                m_ui.Later([&]() {
                    auto* pSheet = static_cast<HeadlessWindow*>(
                        m_ui.Windows().FindWindow(kRemoteCaption.c_str()));
                    *pbOpened = pSheet != nullptr;
                    if (pSheet != nullptr) {
                        remoteScript(pSheet);
                    }
                });
                ASSERT_TRUE(pPage->Click(IDC_REMOTE_CONNECT));
            });
    }

    // Members are destroyed in reverse order: the page goes before the service fake it points to,
    // and the sshd goes last.
    SshServer m_ssh{std::string(PORTOLAN_BINARY_DIR) + "/portolan-reg"};
    admin_test::HeadlessBackend m_ui;
    test_support::FakeServiceControl m_services;
    CRemoteAdminPage m_page;
};

// Clearing the field again matters: the button has to follow every edit, not just the first
// character.
TEST_F(RemoteAdminPageTest, ConnectIsEnabledOnlyWithAMachineName) {
    admin_test::RunSinglePageSheet(m_ui, &m_page, [](HeadlessWindow*, HeadlessWindow* pPage) {
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_REMOTE_CONNECT));
        ASSERT_TRUE(pPage->Type(IDC_REMOTE_MACHINE, "h"));
        EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_REMOTE_CONNECT));
        ASSERT_TRUE(pPage->Type(IDC_REMOTE_MACHINE, ""));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_REMOTE_CONNECT));
    });
}

TEST_F(RemoteAdminPageTest, AConfirmedChangeReachesTheFarRegistryAndAsksAboutItsService) {
    const std::string localBefore = LocalTree();
    // A single answer for the single question expected, the one about the far service; Yes leads
    // to the commands checked below.
    m_ui.Prompter().m_answers = {IDYES};
    bool bOpened = false;
    const BOOL bModified = Connect(
        SshServer::kAlias,
        [&](HeadlessWindow* pSheet) {
            EXPECT_EQ(pSheet->TabCount(IDC_SHEET_TABS), 10);
            EXPECT_EQ(TabIndex(pSheet, "Remote Administration"), -1);
            const int nTab = TabIndex(pSheet, "Start-up Template");
            ASSERT_TRUE(pSheet->ClickTab(IDC_SHEET_TABS, nTab));
            HeadlessWindow* pPage = pSheet->TabPage(IDC_SHEET_TABS, nTab);
            // The local key was written without a template, so this text can only have come from
            // the far registry.
            EXPECT_EQ(std::string(pPage->GetDlgItemText(IDC_STARTUP_TEMPLATE)), "old template");
            ASSERT_TRUE(pPage->Type(IDC_STARTUP_TEMPLATE, "new template"));
            pSheet->Click(IDOK);
        },
        &bOpened);
    ASSERT_TRUE(bOpened) << m_ssh.Log();
    EXPECT_FALSE(bModified) << "the local sheet is left as it was";

    // The tool ends each value with a newline, which belongs in the comparison.
    EXPECT_EQ(RemoteValue(StartupTemplateValue), "new template\n");
    EXPECT_NE(RemoteValue(ChangeCounterValue), "1000\n");
    // The order counts: pause, then continue. The one query names the machine first and then the
    // service.
    EXPECT_EQ(m_services.m_commands, (std::vector<std::string>{"pause", "continue"}));
    ASSERT_EQ(m_services.m_queries.size(), 1u);
    EXPECT_EQ(m_services.m_queries[0], std::string(SshServer::kAlias) + "/portolan");

    // The local counter must have gone up. It is then put back to 1000, so that comparing the
    // whole tree shows whether anything else was written here.
    EXPECT_GT(ReadCounter(HKEY_LOCAL_MACHINE), kOldCounter);
    WriteConfiguration(HKEY_LOCAL_MACHINE, kOldCounter, nullptr);
    EXPECT_EQ(LocalTree(), localBefore) << "here only the counter moved";
}

TEST_F(RemoteAdminPageTest, CancelWritesNothingAnywhereAndAsksNothing) {
    // A first confirmed run without a change leaves the keys a load would make.
    bool bOpened = false;
    Connect(
        SshServer::kAlias, [](HeadlessWindow* pSheet) { pSheet->Click(IDOK); }, &bOpened);
    ASSERT_TRUE(bOpened) << m_ssh.Log();
    // The confirmed run may have moved the local counter, and both snapshots should be taken from
    // the known value.
    WriteConfiguration(HKEY_LOCAL_MACHINE, kOldCounter, nullptr);
    // Drops what the first run asked, so the check at the end is about the cancelled run. The
    // service queries are not cleared, so a confirmed run without a change must not make one
    // either.
    m_ui.Prompter().Clear();
    const std::string remoteBefore = RemoteExport();
    const std::string localBefore = LocalTree();
    Connect(
        SshServer::kAlias,
        [](HeadlessWindow* pSheet) {
            const int nTab = TabIndex(pSheet, "Start-up Template");
            ASSERT_TRUE(pSheet->ClickTab(IDC_SHEET_TABS, nTab));
            pSheet->TabPage(IDC_SHEET_TABS, nTab)->Type(IDC_STARTUP_TEMPLATE, "never saved");
            pSheet->PressEscape();
        },
        &bOpened);
    // Without an open sheet nothing would have been typed, and the unchanged registries below
    // would prove nothing.
    ASSERT_TRUE(bOpened);
    EXPECT_EQ(RemoteExport(), remoteBefore);
    EXPECT_EQ(LocalTree(), localBefore);
    EXPECT_TRUE(m_ui.Prompter().m_questions.empty());
    EXPECT_TRUE(m_services.m_queries.empty());
}

// Tries an unknown host, a refused key and a name that starts with a dash, as an ssh option does;
// each must end in the same message.
TEST_F(RemoteAdminPageTest, AMachineThatCannotBeReachedGivesTheMessageAndNoSheet) {
    for (const char* pszMachine :
         {SshServer::kUnknownHostAlias, SshServer::kRefusedKeyAlias, "-oProxyCommand=x"}) {
        SCOPED_TRACE(pszMachine);
        // Clearing on each round makes the count of one question hold for this machine alone.
        m_ui.Prompter().Clear();
        // Starts as true, so the false checked below must have been set by Connect.
        bool bOpened = true;
        Connect(
            pszMachine, [](HeadlessWindow*) {}, &bOpened);
        EXPECT_FALSE(bOpened);
        ASSERT_EQ(m_ui.Prompter().m_questions.size(), 1u);
        EXPECT_NE(m_ui.Prompter().m_questions[0].find("cannot be reached"), std::string::npos);
        EXPECT_EQ(m_ui.Prompter().m_types[0], static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    }
    // Checked once after the loop, as the queries of all three rounds add up in the same fake.
    EXPECT_TRUE(m_services.m_queries.empty());
}

}  // namespace
