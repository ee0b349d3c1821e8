// The virtual-directory page on the headless windows: Add then Cancel stores nothing even after
// rules and records were edited through the buttons; Edit then Cancel keeps alias and
// directory while the rules and records edited through the buttons stay; aliases lower-cased
// and a case-only duplicate refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/named_record_page.h"
#include "admin/rule_list_dialog.h"
#include "admin/virtual_directory_page.h"
#include "tests/admin/table_fixture.h"

namespace {

using admin_test::HeadlessWindow;
using admin_test::TablePageTest;
using Strings = std::vector<std::string>;

// Holds the table, the user map and the group map that the page works on through pointers, so a
// test can seed the table before RunSheet and read it once the sheet is gone. Each dialog is
// driven by a lambda given to InDialog, and the lambdas nest as the dialogs do. gtest builds a new
// fixture for every test, so no entry carries over from one to the next.
class VirtualDirectoryPageTest : public TablePageTest {
  protected:
    VirtualDirectoryPageTest() {
        m_page.m_pTable = &m_table;
        m_page.m_pUsers = &m_users;
        m_page.m_pGroups = &m_groups;
    }

    // In the entry dialog: one rule added through the rule editor and one record through the
    // named-record sheet, both accepted.
    void EditRulesAndRecords(HeadlessWindow* pDialog) {
        // A failed ASSERT in one of these lambdas returns from that lambda only: the failure is
        // recorded and the caller goes on.
        InDialog(pDialog, IDC_VDIR_RULES, [&](HeadlessWindow* pList) {
            // OK is clicked with nothing typed, so the rule is whatever the editor opens with. The
            // tests count rules and do not look at their content.
            InDialog(pList, IDC_RULE_ADD, [](HeadlessWindow* pRule) { pRule->Click(IDOK); });
            ASSERT_TRUE(pList->Click(IDOK));
        });
        InDialog(pDialog, IDC_VDIR_RECORDS, [&](HeadlessWindow* pSheet) {
            // The Add button is clicked in the window that holds it, while OK further down is
            // clicked on the sheet itself.
            HeadlessWindow* pRecords = pSheet->WindowOfItem(IDC_NAMED_RECORD_ADD);
            ASSERT_NE(nullptr, pRecords);
            InDialog(pRecords, IDC_NAMED_RECORD_ADD, [](HeadlessWindow* pRecord) {
                ASSERT_TRUE(pRecord->Type(IDC_NAMED_RECORD_NAME, "dll"));
                ASSERT_TRUE(pRecord->Choose(IDC_NAMED_RECORD_RUNNER, 2));
                ASSERT_TRUE(pRecord->Click(IDOK));
            });
            ASSERT_TRUE(pSheet->Click(IDOK));
        });
    }

    // The three maps come before m_page because members are destroyed in reverse order, so the
    // page and its pointers go first.
    CRegVirtualDirectoryTable m_table;
    CRegStringMap m_users;
    CRegGroupMap m_groups;
    CVirtualDirectoryPage m_page;
};

TEST_F(VirtualDirectoryPageTest, AddThenCancelStoresNothingAndAddThenOkStoresLowerCased) {
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_VDIR_EDIT));
        EXPECT_EQ(std::vector<int>{40}, pPage->TabStops(IDC_VDIR_LIST));
        InDialog(pPage, IDC_VDIR_ADD, [&](HeadlessWindow* pDialog) {
            ASSERT_TRUE(pDialog->Type(IDC_VDIR_ALIAS, "Docs"));
            // An alias alone is not enough: OK stays disabled until the directory is filled in
            // too.
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            ASSERT_TRUE(pDialog->Type(IDC_VDIR_DIRECTORY, "/srv/docs"));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
            EditRulesAndRecords(pDialog);
        });  // Escape
        EXPECT_EQ(0, pPage->GetCount(IDC_VDIR_LIST));
        InDialog(pPage, IDC_VDIR_ADD, [&](HeadlessWindow* pDialog) {
            ASSERT_TRUE(pDialog->Type(IDC_VDIR_ALIAS, "Docs"));
            ASSERT_TRUE(pDialog->Type(IDC_VDIR_DIRECTORY, "/srv/docs"));
            EditRulesAndRecords(pDialog);
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        EXPECT_EQ(Strings{"docs\t/srv/docs"}, Rows(pPage, IDC_VDIR_LIST));
        // A case-only duplicate and the backslash are refused.
        for (const char* pszAlias : {"DOCS", "a\\b"}) {
            InDialog(pPage, IDC_VDIR_ADD, [&](HeadlessWindow* pDialog) {
                ASSERT_TRUE(pDialog->Type(IDC_VDIR_ALIAS, pszAlias));
                ASSERT_TRUE(pDialog->Type(IDC_VDIR_DIRECTORY, "/x"));
                ASSERT_TRUE(pDialog->Click(IDOK));
                // The click itself succeeds; the refusal shows in the dialog staying open and in
                // the one message taken below.
                EXPECT_TRUE(pDialog->IsWindowVisible());
            });
            EXPECT_EQ(1u, TakeMessages().size());
        }
    });
    // One entry is left of four Add dialogs: the first was cancelled and the last two were
    // refused.
    ASSERT_EQ(1, m_table.GetCount());
    const CVirtualDirectory* pDocs = m_table.PLookup("docs");
    ASSERT_NE(nullptr, pDocs);
    // Exactly one each: had the cancelled dialog's rule or record leaked into the second Add, the
    // counts would be 2.
    EXPECT_EQ(1, pDocs->m_Rules.m_Lines.GetCount());
    EXPECT_EQ(1, pDocs->m_Records.GetCount());
}

TEST_F(VirtualDirectoryPageTest, EditThenCancelKeepsAliasAndDirectoryButTheEditedRulesAndRecords) {
    CVirtualDirectory entry;
    entry.m_strDirectory = "/srv/old";
    m_table.SetAt("old", entry);
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InDialogByDoubleClick(pPage, IDC_VDIR_LIST, 0, [&](HeadlessWindow* pDialog) {
            EXPECT_EQ("old", std::string(pDialog->GetDlgItemText(IDC_VDIR_ALIAS)));
            ASSERT_TRUE(pDialog->Type(IDC_VDIR_ALIAS, "new"));
            ASSERT_TRUE(pDialog->Type(IDC_VDIR_DIRECTORY, "/srv/new"));
            EditRulesAndRecords(pDialog);
        });  // Escape
        EXPECT_EQ(Strings{"old\t/srv/old"}, Rows(pPage, IDC_VDIR_LIST));
    });
    const CVirtualDirectory* pOld = m_table.PLookup("old");
    ASSERT_NE(nullptr, pOld);
    EXPECT_EQ("/srv/old", std::string(pOld->m_strDirectory));
    // The seeded entry had no rules or records, so the 1 here and below was added in the dialog
    // left by Escape.
    EXPECT_EQ(1, pOld->m_Rules.m_Lines.GetCount());
    EXPECT_EQ(1, pOld->m_Records.GetCount());
    // Rules out a "new" entry stored beside "old".
    EXPECT_EQ(1, m_table.GetCount());
}

}  // namespace
