// The access-rule editor on the headless windows: lines split as the server splits them and
// joined back, entries that would split into other words refused (so split(join(fields)) gives
// the fields back for every accepted entry), the buttons at both ends, Cancel after many
// changes, the who list following the kind; and a rule written by the editor into a virtual
// directory's list refusing a real request there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/rule_list_dialog.h"
#include "tests/admin/headless_parent.h"
#include "tests/support/http_server.h"

namespace {

using test_support::HeadlessWindow;
using Strings = std::vector<std::string>;

// Copies the stored lines in list order. GetNext returns the line at pos and moves pos on; pos is
// NULL after the last line, and from the start for an empty list.
Strings Lines(const CRuleList& rules) {
    Strings lines;
    for (POSITION pos = rules.m_Lines.GetHeadPosition(); pos;) {
        lines.emplace_back(rules.m_Lines.GetNext(pos));
    }
    return lines;
}

// What a control shows, top to bottom: the rows of the rule list, or the entries offered by the
// kind and who boxes.
Strings Rows(HeadlessWindow* pWnd, int nId) {
    Strings rows;
    for (int i = 0; i < pWnd->GetCount(nId); ++i) {
        rows.emplace_back(pWnd->GetItemText(nId, i));
    }
    return rows;
}

// The editor on a rule list, with the person's steps.
class RuleEditorTest : public ::testing::Test {
  protected:
    RuleEditorTest() {
        m_users.SetAt("alice", "");
        m_groups.SetAt("staff", CRegStringMap());
    }

    // Runs the list dialog on rules and returns DoModal's result. DoModal blocks, so the script is
    // queued first and runs while the dialog is the active modal window. A script that ends
    // without OK is closed with Escape, which discards its changes, so a test that wants the rules
    // written has to click IDOK itself.
    int Edit(CRuleList& rules, const std::function<void(HeadlessWindow*)>& script) {
        CRuleListDialog dialog(m_ui.pParent.get());
        dialog.m_pRules = &rules;
        dialog.m_pUsers = &m_users;
        dialog.m_pGroups = &m_groups;
        m_ui.windows.Later([&]() {
            HeadlessWindow* pList = m_ui.windows.ActiveModalWindow();
            script(pList);
            if (pList->IsWindowVisible()) {
                pList->PressEscape();
            }
        });
        return dialog.DoModal();
    }

    // Clicks nButton of the list (or double-clicks row nRow when nButton is 0); inRule acts
    // on the rule dialog, which Escape closes when it stays open.
    void InRule(HeadlessWindow* pList, int nButton, int nRow,
                const std::function<void(HeadlessWindow*)>& inRule) {
        // Queued before the click below, because the click opens the rule dialog and these steps
        // need it as the active modal window. Escape closes a dialog that refused OK, so the list
        // is in front again afterwards.
        m_ui.windows.Later([&]() {
            HeadlessWindow* pRule = m_ui.windows.ActiveModalWindow();
            inRule(pRule);
            if (pRule->IsWindowVisible()) {
                pRule->PressEscape();
            }
        });
        if (nButton != 0) {
            ASSERT_TRUE(pList->Click(nButton));
        } else {
            ASSERT_TRUE(pList->DoubleClick(IDC_RULE_LIST, nRow));
        }
    }

    // Returns how many messages came up since the last call and forgets them, so the next case in
    // a loop counts from zero.
    size_t TakeMessages() {
        const size_t nCount = m_ui.windows.Prompter().m_questions.size();
        m_ui.windows.Prompter().m_questions.clear();
        m_ui.windows.Prompter().m_types.clear();
        return nCount;
    }

    admin_test::HeadlessParent m_ui;
    CRegStringMap m_users;
    CRegGroupMap m_groups;
};

// Opens each line by double-click, confirms it untouched and expects the joined form in its place.
// A run of blanks, tabs and commas separates like a single one; words past the host, such as
// fourth and fifth, are dropped; and ALLOW USER without dash or colon still gives a verdict and a
// kind, followed by three empty words.
TEST_F(RuleEditorTest, EditRewritesEachLineInTheJoinedFormTheServerReadsAlike) {
    const struct {
        const char* pszLine;
        const char* pszAction;
        const char* pszWho;
        const char* pszJoined;
    } kCases[] = {
        {"ALLOW-USER:  GET,,  alice ,\t10.0.0.*", "ALLOW", "alice",
         "ALLOW-USER: GET, alice, 10.0.0.*"},
        {"DENY-GROUP: POST, staff, *, fourth, fifth", "DENY", "staff",
         "DENY-GROUP: POST, staff, *"},
        {"ALLOW USER", "ALLOW", "", "ALLOW-USER: , , "},
        {"DENY-USER:", "DENY", "", "DENY-USER: , , "},
        {"DENY-USER: GET, gone, *", "DENY", "gone", "DENY-USER: GET, gone, *"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszLine);
        CRuleList rules;
        rules.m_Lines.AddTail(CString(c.pszLine));
        EXPECT_EQ(IDOK, Edit(rules, [&](HeadlessWindow* pList) {
                      InRule(pList, 0, 0, [&](HeadlessWindow* pRule) {
                          EXPECT_EQ(c.pszAction,
                                    std::string(pRule->GetDlgItemText(IDC_RULE_ACTION)));
                          // A who no longer offered still shows.
                          EXPECT_EQ(c.pszWho, std::string(pRule->GetDlgItemText(IDC_RULE_WHO)));
                          ASSERT_TRUE(pRule->Click(IDOK));
                      });
                      EXPECT_EQ(-1, pList->GetCurSel(IDC_RULE_LIST));
                      EXPECT_FALSE(pList->IsDlgItemEnabled(IDC_RULE_EDIT));
                      ASSERT_TRUE(pList->Click(IDOK));
                  }));
        EXPECT_EQ(Strings{c.pszJoined}, Lines(rules));
        // Rewriting must not change the meaning: the line as it was and the line as joined have to
        // split into equal fields.
        const http::RuleFields original = http::SplitRuleLine(c.pszLine);
        EXPECT_TRUE(original == http::SplitRuleLine(c.pszJoined));
        EXPECT_EQ(0u, TakeMessages());
    }
}

// Types one bad entry into a new rule whose other fields keep their defaults, then tries OK. With
// resource GET,POST the line would be DENY-USER: GET,POST, *, * and split into resource GET, who
// POST and host *. An empty resource is as bad: DENY-USER: , *, * would read the first * as the
// resource and leave the host empty.
TEST_F(RuleEditorTest, WordsThatWouldSplitIntoOtherWordsAreRefused) {
    const struct {
        int nId;
        const char* pszText;
    } kRefused[] = {
        {IDC_RULE_RESOURCE, "GET POST"},
        {IDC_RULE_RESOURCE, "GET,POST"},
        {IDC_RULE_WHO, "a\tb"},
        {IDC_RULE_HOST, "10.0.0.1\r\nALLOW-USER: *"},
        {IDC_RULE_HOST, "a\nb"},
        {IDC_RULE_ACTION, "AL-LOW"},
        {IDC_RULE_KIND, "US ER"},
        {IDC_RULE_ACTION, "DENY:"},
        {IDC_RULE_ACTION, ""},
        {IDC_RULE_RESOURCE, ""},
        {IDC_RULE_WHO, ""},
    };
    for (const auto& refused : kRefused) {
        SCOPED_TRACE(refused.pszText);
        CRuleList rules;
        Edit(rules, [&](HeadlessWindow* pList) {
            InRule(pList, IDC_RULE_ADD, 0, [&](HeadlessWindow* pRule) {
                ASSERT_TRUE(pRule->Type(refused.nId, refused.pszText));
                ASSERT_TRUE(pRule->Click(IDOK));
                // A refusal leaves the dialog open for correction; InRule then closes it with
                // Escape and no row is added.
                EXPECT_TRUE(pRule->IsWindowVisible());
            });
            EXPECT_EQ(0, pList->GetCount(IDC_RULE_LIST));
            ASSERT_TRUE(pList->Click(IDOK));
        });
        EXPECT_EQ(1u, TakeMessages());
        EXPECT_EQ(Strings{}, Lines(rules));
    }
    // Accepted entries come back as they were typed, the empty host (the last word) included.
    const http::RuleFields kAccepted[] = {
        {"DENY", "USER", "*", "*", "*"},
        {"allow", "group", "TRAVERSE", "staff", "*.example.org"},
        {"ALLOW", "USER", "GET", "alice", ""},
        {"ALLOW", "USER", "GET", "", ""},
    };
    // An empty who is accepted in the last row because the host after it is empty too, so no later
    // word can move into its place.
    for (const auto& fields : kAccepted) {
        CRuleList rules;
        Edit(rules, [&](HeadlessWindow* pList) {
            InRule(pList, IDC_RULE_ADD, 0, [&](HeadlessWindow* pRule) {
                const std::pair<int, const CString&> kTyped[] = {
                    {IDC_RULE_ACTION, fields.verdict},
                    {IDC_RULE_KIND, fields.kind},
                    {IDC_RULE_RESOURCE, fields.resource},
                    {IDC_RULE_WHO, fields.who},
                    {IDC_RULE_HOST, fields.host}};
                for (const auto& [nId, text] : kTyped) {
                    ASSERT_TRUE(pRule->Type(nId, text));
                }
                ASSERT_TRUE(pRule->Click(IDOK));
            });
            ASSERT_TRUE(pList->Click(IDOK));
        });
        ASSERT_EQ(1u, Lines(rules).size());
        EXPECT_TRUE(fields == http::SplitRuleLine(Lines(rules)[0].c_str())) << Lines(rules)[0];
        EXPECT_EQ(0u, TakeMessages());
    }
}

// The numbers in the resource tell the lines apart while they move. Up is disabled on the first
// row and Down on the last.
TEST_F(RuleEditorTest, AddInsertsBeforeTheSelectionAndTheButtonsFollowTheEnds) {
    CRuleList rules;
    for (const char* pszLine : {"A-USER: 1, *, *", "B-USER: 2, *, *", "C-USER: 3, *, *"}) {
        rules.m_Lines.AddTail(CString(pszLine));
    }
    Edit(rules, [&](HeadlessWindow* pList) {
        EXPECT_EQ(-1, pList->GetCurSel(IDC_RULE_LIST));
        EXPECT_TRUE(pList->IsDlgItemEnabled(IDC_RULE_ADD));
        EXPECT_FALSE(pList->IsDlgItemEnabled(IDC_RULE_UP));
        ASSERT_TRUE(pList->Choose(IDC_RULE_LIST, 0));
        EXPECT_FALSE(pList->IsDlgItemEnabled(IDC_RULE_UP));
        EXPECT_TRUE(pList->IsDlgItemEnabled(IDC_RULE_DOWN));
        ASSERT_TRUE(pList->Choose(IDC_RULE_LIST, 2));
        EXPECT_TRUE(pList->IsDlgItemEnabled(IDC_RULE_UP));
        EXPECT_FALSE(pList->IsDlgItemEnabled(IDC_RULE_DOWN));
        // Row 2 is selected, so the new rule with its default fields takes index 2 and C-USER
        // moves to 3.
        InRule(pList, IDC_RULE_ADD, 0, [](HeadlessWindow* pRule) { pRule->Click(IDOK); });
        EXPECT_EQ((Strings{"A-USER: 1, *, *", "B-USER: 2, *, *", "DENY-USER: *, *, *",
                           "C-USER: 3, *, *"}),
                  Rows(pList, IDC_RULE_LIST));
        // Up exchanges row 3 with the new rule and the selection goes along to 2, giving A, B, C,
        // DENY. Removing row 0 leaves B, C, DENY with the selection still at 0, now on B. Down
        // then exchanges B and C.
        ASSERT_TRUE(pList->Choose(IDC_RULE_LIST, 3));
        ASSERT_TRUE(pList->Click(IDC_RULE_UP));
        EXPECT_EQ(2, pList->GetCurSel(IDC_RULE_LIST));
        ASSERT_TRUE(pList->Choose(IDC_RULE_LIST, 0));
        ASSERT_TRUE(pList->Click(IDC_RULE_REMOVE));
        EXPECT_EQ(0, pList->GetCurSel(IDC_RULE_LIST));
        ASSERT_TRUE(pList->Click(IDC_RULE_DOWN));
        EXPECT_EQ((Strings{"C-USER: 3, *, *", "B-USER: 2, *, *", "DENY-USER: *, *, *"}),
                  Rows(pList, IDC_RULE_LIST));
        // Many changes, then Cancel.
    });
    // The script clicked no OK, so Edit pressed Escape and the rules keep the three lines they
    // began with.
    EXPECT_EQ((Strings{"A-USER: 1, *, *", "B-USER: 2, *, *", "C-USER: 3, *, *"}), Lines(rules));

    // A single row is the first and the last at once, so neither Up nor Down is enabled. Removing
    // it leaves no selection to act on, and OK stores the empty list.
    CRuleList one;
    one.m_Lines.AddTail(CString("A-USER: 1, *, *"));
    Edit(one, [&](HeadlessWindow* pList) {
        ASSERT_TRUE(pList->Choose(IDC_RULE_LIST, 0));
        EXPECT_FALSE(pList->IsDlgItemEnabled(IDC_RULE_UP));
        EXPECT_FALSE(pList->IsDlgItemEnabled(IDC_RULE_DOWN));
        ASSERT_TRUE(pList->Click(IDC_RULE_REMOVE));
        EXPECT_EQ(-1, pList->GetCurSel(IDC_RULE_LIST));
        EXPECT_FALSE(pList->IsDlgItemEnabled(IDC_RULE_REMOVE));
        ASSERT_TRUE(pList->Click(IDOK));
    });
    EXPECT_EQ(Strings{}, Lines(one));
}

TEST_F(RuleEditorTest, AKindChangeFillsTheWhoListWithTheWildcardSelected) {
    CRuleList rules;
    Edit(rules, [&](HeadlessWindow* pList) {
        InRule(pList, IDC_RULE_ADD, 0, [&](HeadlessWindow* pRule) {
            EXPECT_EQ((Strings{"*", "alice"}), Rows(pRule, IDC_RULE_WHO));
            EXPECT_EQ("DENY", std::string(pRule->GetDlgItemText(IDC_RULE_ACTION)));
            // A name is typed first, so the wildcard found after the change shows that the old
            // entry was replaced, not that the field was left alone.
            ASSERT_TRUE(pRule->Type(IDC_RULE_WHO, "alice"));
            const Strings kinds = Rows(pRule, IDC_RULE_KIND);
            ASSERT_EQ((Strings{"USER", "GROUP"}), kinds);
            ASSERT_TRUE(pRule->Choose(IDC_RULE_KIND, 1));
            EXPECT_EQ((Strings{"*", "staff"}), Rows(pRule, IDC_RULE_WHO));
            EXPECT_EQ(0, pRule->GetCurSel(IDC_RULE_WHO));
            EXPECT_EQ("*", std::string(pRule->GetDlgItemText(IDC_RULE_WHO)));
        });
    });
}

// ---- what the editor writes, the server enforces --------------------------------------------

class RuleEditorServerTest : public test_support::HttpServerTest {
  protected:
    admin_test::HeadlessParent m_ui;
};

// The user and group maps stay empty, because the rule keeps the wildcard as its who and names
// nobody.
TEST_P(RuleEditorServerTest, ARuleWrittenIntoAVirtualDirectoryRefusesARequestThere) {
    MakeDirectory("manuals");
    WriteFile("manuals/a.txt", "manual");
    WriteFile("a.txt", "root");
    CVirtualDirectory directory;
    directory.m_strDirectory = (DocumentRoot() + "/manuals").c_str();
    CRegStringMap users;
    CRegGroupMap groups;
    CRuleListDialog dialog(m_ui.pParent.get());
    dialog.m_pRules = &directory.m_Rules;
    dialog.m_pUsers = &users;
    dialog.m_pGroups = &groups;
    // The same nesting as Edit and InRule, which belong to the other fixture: the outer step finds
    // the list, and the inner one is queued before Add is clicked so that it finds the rule
    // dialog.
    m_ui.windows.Later([&]() {
        HeadlessWindow* pList = m_ui.windows.ActiveModalWindow();
        m_ui.windows.Later([&]() {
            HeadlessWindow* pRule = m_ui.windows.ActiveModalWindow();
            ASSERT_TRUE(pRule->Type(IDC_RULE_RESOURCE, "GET"));
            ASSERT_TRUE(pRule->Type(IDC_RULE_HOST, "127.0.0.*"));
            ASSERT_TRUE(pRule->Click(IDOK));
        });
        ASSERT_TRUE(pList->Click(IDC_RULE_ADD));
        ASSERT_TRUE(pList->Click(IDOK));
    });
    ASSERT_EQ(IDOK, dialog.DoModal());
    // Only the resource and the host were typed; DENY, USER and * are the defaults of a new rule.
    EXPECT_EQ(Strings{"DENY-USER: GET, *, 127.0.0.*"}, Lines(directory.m_Rules));
    admin_test::MarkFilledByHand(directory.m_Rules);
    Settings().m_VirtualDirectories.SetAt("docs", directory);
    admin_test::MarkFilledByHand(Settings().m_VirtualDirectories);
    Start();
    const int nStatus = Get("GET /docs/a.txt HTTP/1.0\r\n\r\n").Status();
    // Both statuses are refusals, and the test does not depend on which of them the server picks.
    EXPECT_TRUE(nStatus == 401 || nStatus == 403) << nStatus;
    // The same method from the same client gets the file outside docs, so the refusal came from
    // the directory's rule and not from the server as a whole.
    EXPECT_EQ(200, Get("GET /a.txt HTTP/1.0\r\n\r\n").Status());
}

// A TEST_P runs only for the values given here, so this test runs once, on the kThreads model.
INSTANTIATE_TEST_SUITE_P(Models, RuleEditorServerTest,
                         ::testing::Values(test_support::ServerModel::kThreads),
                         test_support::ServerModelName);

}  // namespace
