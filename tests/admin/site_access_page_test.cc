// The site access page on the headless windows, in both forms: the address shown as a dotted
// quad and parsed back with inet_addr's rules, only an address change marking the sheet, the
// rule-file switch only in the HTTP form, and the rule editor working on the site's rules.
#include <gtest/gtest.h>

#include <string>

#include "admin/directory_access_dialog.h"
#include "admin/rule_list_dialog.h"
#include "admin/site_access_page.h"
#include "platform/socket.h"
#include "tests/admin/table_fixture.h"
#include "tests/support/temp_directory.h"

namespace {

using admin_test::HeadlessWindow;
using admin_test::TablePageTest;

// The two pages differ in their dialog template and in their data. m_http gets the same m_site
// through both of its pointers, so the address, the rules and the rule-file switch end up in one
// object; m_chat is given plain site settings only. The pages keep raw pointers, so tests change
// m_site and m_chatSite in place and run a page again.
class SiteAccessPageTest : public TablePageTest {
  protected:
    SiteAccessPageTest() {
        m_http.m_pSettings = &m_site;
        m_http.m_pHttpSettings = &m_site;
        m_chat.m_pSettings = &m_chatSite;
    }
    CHttpSiteSettings m_site;
    CSiteSettings m_chatSite;
    CSiteAccessPage m_http{IDD_SITE_ACCESS_HTTP};
    CSiteAccessPage m_chat{IDD_SITE_ACCESS};
};

TEST_F(SiteAccessPageTest, TheAddressRoundTripsAndOnlyItsChangeMarksTheSheet) {
    m_site.m_dwAddress = 0;
    EXPECT_EQ(IDOK, RunSheet(m_http, [&](HeadlessWindow* pPage) {
                  EXPECT_EQ("0.0.0.0", std::string(pPage->GetDlgItemText(IDC_SITE_ADDRESS)));
                  ASSERT_TRUE(pPage->Click(IDC_SITE_RULE_FILES));
              }));
    EXPECT_EQ(0u, m_site.m_dwAddress);
    EXPECT_TRUE(m_site.m_bDirectoryRules);
    EXPECT_FALSE(m_pSheet->m_bModified);

    const struct {
        const char* pszTyped;
        bool bAccepted;
    } kCases[] = {
        {"127.0.0.1", true}, {"255.255.255.255", false}, {"not an address", false}, {"", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszTyped);
        m_site.m_dwAddress = 0;
        const int nResult = RunSheet(m_http, [&](HeadlessWindow* pPage) {
            ASSERT_TRUE(pPage->Type(IDC_SITE_ADDRESS, c.pszTyped));
        });
        EXPECT_EQ(c.bAccepted ? IDOK : IDCANCEL, nResult);
        EXPECT_EQ(c.bAccepted ? inet_addr("127.0.0.1") : 0u, m_site.m_dwAddress);
        EXPECT_EQ(c.bAccepted, m_pSheet->m_bModified != FALSE);
        EXPECT_EQ(c.bAccepted ? 0u : 1u, TakeMessages().size());
    }
    // The typed text has 17 characters and the field keeps 16, one more than the 15 of the longest
    // dotted quad. How the sheet ends is not checked here.
    RunSheet(m_http, [&](HeadlessWindow* pPage) {
        ASSERT_TRUE(pPage->Type(IDC_SITE_ADDRESS, "111.111.111.111.1"));
        EXPECT_EQ(16, pPage->GetDlgItemText(IDC_SITE_ADDRESS).GetLength());
    });
}

TEST_F(SiteAccessPageTest, TheChatFormHasNoRuleFileSwitchAndTheEditorWritesTheSiteRules) {
    m_chatSite.m_dwAddress = inet_addr("127.0.0.2");
    EXPECT_EQ(IDOK, RunSheet(m_chat, [&](HeadlessWindow* pPage) {
                  EXPECT_EQ("127.0.0.2", std::string(pPage->GetDlgItemText(IDC_SITE_ADDRESS)));
                  // Click returns FALSE because the item is not in this form's template; the same
                  // click is taken in the HTTP form.
                  EXPECT_FALSE(pPage->Click(IDC_SITE_RULE_FILES));
                  // Three windows deep: the rule dialog is accepted with its fields untouched, and
                  // then the list needs an OK of its own, because InDialog would otherwise close
                  // it with Escape.
                  InDialog(pPage, IDC_SITE_ACCESS_RULES, [&](HeadlessWindow* pList) {
                      InDialog(pList, IDC_RULE_ADD,
                               [](HeadlessWindow* pRule) { pRule->Click(IDOK); });
                      ASSERT_TRUE(pList->Click(IDOK));
                  });
              }));
    ASSERT_EQ(1, m_chatSite.m_Rules.m_Lines.GetCount());
    // The line that an untouched rule dialog writes.
    EXPECT_EQ("DENY-USER: *, *, *", std::string(m_chatSite.m_Rules.m_Lines.GetHead()));
    EXPECT_FALSE(m_pSheet->m_bModified);  // rules apply without a restart
}

TEST_F(SiteAccessPageTest, TheDirectoryAccessButtonOpensTheSiteRootOnlyOnThisMachine) {
    test_support::TempDirectory root;
    // The only file in the root, so the dialog must list exactly one entry.
    root.Write("index.html", "");
    m_site.m_strDocumentRoot = root.Path().c_str();
    for (const BOOL bRemote : {FALSE, TRUE}) {
        SCOPED_TRACE(bRemote);
        // Set before the sheet is run, so that the page opens with its button already in the right
        // state.
        m_http.m_bRemoteRoot = bRemote;
        RunSheet(m_http, [&](HeadlessWindow* pPage) {
            EXPECT_EQ(!bRemote, pPage->IsDlgItemEnabled(IDC_SITE_DIRECTORY_ACCESS) != FALSE);
            if (bRemote) {
                EXPECT_FALSE(pPage->Click(IDC_SITE_DIRECTORY_ACCESS));
                // Leaves only the script; RunSheet goes on and clicks OK on the sheet.
                return;
            }
            EXPECT_TRUE(InDialog(pPage, IDC_SITE_DIRECTORY_ACCESS, [&](HeadlessWindow* pDialog) {
                EXPECT_EQ(root.Path(), std::string(pDialog->GetDlgItemText(IDC_DIRACCESS_ROOT)));
                EXPECT_EQ(1, pDialog->GetCount(IDC_DIRACCESS_ENTRIES));
            }));
        });
    }
    // The chat form takes no click on this button, with m_bRemoteRoot left as the page was
    // constructed.
    RunSheet(m_chat,
             [&](HeadlessWindow* pPage) { EXPECT_FALSE(pPage->Click(IDC_SITE_DIRECTORY_ACCESS)); });
}

}  // namespace
