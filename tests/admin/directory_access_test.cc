// The directory-access dialog on the headless windows over a temporary tree: the entries and
// their order, rule files and their backups never listed, the bound with its note, a change of
// root; the rules of an entry read from and written to its rule file at once (Cancel creates
// nothing, no rules delete the file); and a real request refused right after OK, with no
// configuration save in between.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/directory_access_dialog.h"
#include "admin/rule_list_dialog.h"
#include "tests/admin/headless_parent.h"
#include "tests/support/change_counter_scope.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_directory.h"

namespace {

using test_support::HeadlessWindow;
using Strings = std::vector<std::string>;

constexpr char kDenyLine[] = "DENY-USER: *, *, *";

Strings Rows(HeadlessWindow* pWnd, int nId) {
    Strings rows;
    for (int i = 0; i < pWnd->GetCount(nId); ++i) {
        rows.emplace_back(pWnd->GetItemText(nId, i));
    }
    return rows;
}

// The dialog and the person's steps in it and in the rule editor it opens.
class DirectoryAccess {
  public:
    explicit DirectoryAccess(admin_test::HeadlessParent& ui) : m_ui(ui) {}

    // Runs the dialog on the site's document root; script acts on it. The dialog's result.
    int Run(CHttpSiteSettings& site, const std::function<void(HeadlessWindow*)>& script,
            size_t nMaxEntries = admin::kMaxDirectoryEntries) {
        CDirectoryAccessDialog dialog(m_ui.pParent.get());
        dialog.m_pHttpSettings = &site;
        dialog.m_pUsers = &m_users;
        dialog.m_pGroups = &m_groups;
        dialog.m_nMaxEntries = nMaxEntries;
        m_ui.windows.Later([&]() { Act(script); });
        return dialog.DoModal();
    }

    // Names the entry in the box, clicks the rules button; inList acts on the rule editor.
    void InRules(HeadlessWindow* pDialog, const char* pszEntry,
                 const std::function<void(HeadlessWindow*)>& inList) {
        ASSERT_TRUE(pDialog->Type(IDC_DIRACCESS_ENTRIES, pszEntry));
        m_ui.windows.Later([&]() { Act(inList); });
        ASSERT_TRUE(pDialog->Click(IDC_DIRACCESS_RULES));
    }

    // In the editor: adds the rule dialog's first proposal (deny everyone everything).
    void AddDenyRule(HeadlessWindow* pList) {
        m_ui.windows.Later([&]() {
            HeadlessWindow* pRule = m_ui.windows.ActiveModalWindow();
            ASSERT_TRUE(pRule->Click(IDOK));
        });
        ASSERT_TRUE(pList->Click(IDC_RULE_ADD));
    }

    // Acts on the modal window shown last; Escape closes it when script left it open.
    void Act(const std::function<void(HeadlessWindow*)>& script) {
        HeadlessWindow* pWnd = m_ui.windows.ActiveModalWindow();
        script(pWnd);
        if (pWnd->IsWindowVisible()) {
            pWnd->PressEscape();
        }
    }

    admin_test::HeadlessParent& m_ui;
    CRegStringMap m_users;
    CRegGroupMap m_groups;
};

class DirectoryAccessTest : public ::testing::Test {
  protected:
    DirectoryAccessTest() { m_site.m_strDocumentRoot = m_root.Path().c_str(); }

    void MakeDirectory(const std::string& name) {
        ASSERT_EQ(0, ::mkdir(m_root.File(name).c_str(), 0755)) << name;
    }
    Strings Entries(size_t nMax = admin::kMaxDirectoryEntries, std::string* pNote = nullptr) {
        Strings entries;
        m_dialog.Run(
            m_site,
            [&](HeadlessWindow* pDialog) {
                entries = Rows(pDialog, IDC_DIRACCESS_ENTRIES);
                EXPECT_EQ(m_root.Path(), std::string(pDialog->GetDlgItemText(IDC_DIRACCESS_ROOT)));
                if (pNote != nullptr) {
                    *pNote = pDialog->GetDlgItemText(IDC_DIRACCESS_NOTE);
                }
                EXPECT_EQ(0, pDialog->WaitCursorDepth());
            },
            nMax);
        return entries;
    }

    test_support::TempDirectory m_root;
    CHttpSiteSettings m_site;
    admin_test::HeadlessParent m_ui;
    DirectoryAccess m_dialog{m_ui};
};

TEST_F(DirectoryAccessTest, ListsTheTreeInItsOrderWithoutRuleFilesOrTheirBackups) {
    MakeDirectory("a");
    MakeDirectory("a/b");
    m_root.Write("f", "");
    EXPECT_EQ((Strings{"/a/b/", "/a/", "/f"}), Entries());

    // Rule files of directories and of documents, their backups, in any case: never entries.
    for (const char* pszName : {".rules", ".rules.old", "a/.rules", "a/b/.RULES.OLD", "f.rules",
                                "f.rules.old", "g.Rules"}) {
        m_root.Write(pszName, kDenyLine);
    }
    m_root.Write("a/b/page.html", "");
    m_root.Write("rules", "");
    EXPECT_EQ((Strings{"/a/b/page.html", "/a/b/", "/a/", "/f", "/rules"}), Entries());

    // A link loop is one entry and the walk ends.
    ASSERT_EQ(0, ::symlink("..", m_root.File("a/up").c_str()));
    EXPECT_EQ((Strings{"/a/b/page.html", "/a/b/", "/a/up", "/a/", "/f", "/rules"}), Entries());
}

TEST_F(DirectoryAccessTest, TheListStopsAtItsBoundWithANote) {
    MakeDirectory("a");
    m_root.Write("a/1", "");
    m_root.Write("f", "");
    std::string note;
    EXPECT_EQ((Strings{"/a/1", "/a/"}), Entries(2, &note));
    EXPECT_EQ(admin::kDirectoryListIncomplete, note);
    EXPECT_EQ((Strings{"/a/1", "/a/", "/f"}), Entries(3, &note));
    EXPECT_EQ("", note);
}

TEST_F(DirectoryAccessTest, AChangedRootListsItsOwnTreeAndLosesOneSeparator) {
    MakeDirectory("a");
    MakeDirectory("a/b");
    m_root.Write("a/b/x", "");
    const std::string kDocumentRoot = m_root.Path();
    const struct {
        std::string typed;
        std::string shown;
        Strings entries;
        bool bCancel;
    } kCases[] = {
        {m_root.Path() + "/", m_root.Path(), {"/a/b/x", "/a/b/", "/a/"}, false},
        {m_root.Path() + "\\", m_root.Path(), {"/a/b/x", "/a/b/", "/a/"}, false},
        {m_root.Path() + "//", m_root.Path() + "/", {"/a/b/x", "/a/b/", "/a/"}, false},
        {m_root.File("a"), m_root.File("a"), {"/b/x", "/b/"}, false},
        {m_root.File("missing"), m_root.File("missing"), {}, false},
        {m_root.File("a"), m_root.Path(), {"/a/b/x", "/a/b/", "/a/"}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.typed);
        m_dialog.Run(m_site, [&](HeadlessWindow* pDialog) {
            m_ui.windows.Later([&]() {
                m_dialog.Act([&](HeadlessWindow* pRoot) {
                    EXPECT_EQ(m_root.Path(),
                              std::string(pRoot->GetDlgItemText(IDC_ROOT_DIRECTORY)));
                    ASSERT_TRUE(pRoot->Type(IDC_ROOT_DIRECTORY, c.typed.c_str()));
                    ASSERT_TRUE(pRoot->Click(c.bCancel ? IDCANCEL : IDOK));
                });
            });
            ASSERT_TRUE(pDialog->Click(IDC_DIRACCESS_CHANGE_ROOT));
            EXPECT_EQ(c.shown, std::string(pDialog->GetDlgItemText(IDC_DIRACCESS_ROOT)));
            EXPECT_EQ(c.entries, Rows(pDialog, IDC_DIRACCESS_ENTRIES));
        });
        EXPECT_EQ(kDocumentRoot, std::string(m_site.m_strDocumentRoot));
    }
}

TEST_F(DirectoryAccessTest, RulesAreReadFromAndWrittenToTheEntrysRuleFileAtOnce) {
    MakeDirectory("a");
    m_root.Write("f", "");
    const struct {
        const char* pszEntry;
        const char* pszRuleFile;
    } kCases[] = {{"/a/", "a/.rules"}, {"/f", "f.rules"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszEntry);
        // Rules added, then Cancel: nothing is created.
        m_dialog.Run(m_site, [&](HeadlessWindow* pDialog) {
            m_dialog.InRules(pDialog, c.pszEntry, [&](HeadlessWindow* pList) {
                EXPECT_EQ(0, pList->GetCount(IDC_RULE_LIST));
                m_dialog.AddDenyRule(pList);
                EXPECT_EQ(1, pList->GetCount(IDC_RULE_LIST));
                ASSERT_TRUE(pList->Click(IDCANCEL));
            });
        });
        EXPECT_FALSE(m_root.Exists(c.pszRuleFile));
        EXPECT_FALSE(m_root.Exists(std::string(c.pszRuleFile) + ".old"));

        // OK writes the file, before the dialog ends.
        m_dialog.Run(m_site, [&](HeadlessWindow* pDialog) {
            m_dialog.InRules(pDialog, c.pszEntry, [&](HeadlessWindow* pList) {
                m_dialog.AddDenyRule(pList);
                ASSERT_TRUE(pList->Click(IDOK));
            });
            EXPECT_EQ(std::string(kDenyLine) + "\r\n", m_root.Read(c.pszRuleFile));
            // The entry's rules come back from its file, and the file is still no entry.
            m_dialog.InRules(pDialog, c.pszEntry, [&](HeadlessWindow* pList) {
                EXPECT_EQ(Strings{kDenyLine}, Rows(pList, IDC_RULE_LIST));
            });
            EXPECT_EQ((Strings{"/a/", "/f"}), Rows(pDialog, IDC_DIRACCESS_ENTRIES));
        });
        EXPECT_FALSE(m_root.Exists(std::string(c.pszRuleFile) + ".old"));

        // Removing every rule deletes it.
        m_dialog.Run(m_site, [&](HeadlessWindow* pDialog) {
            m_dialog.InRules(pDialog, c.pszEntry, [&](HeadlessWindow* pList) {
                ASSERT_TRUE(pList->Choose(IDC_RULE_LIST, 0));
                ASSERT_TRUE(pList->Click(IDC_RULE_REMOVE));
                ASSERT_TRUE(pList->Click(IDOK));
            });
        });
        EXPECT_FALSE(m_root.Exists(c.pszRuleFile));
    }
    EXPECT_EQ(0u, m_ui.windows.Prompter().m_questions.size());
}

TEST_F(DirectoryAccessTest, AnEmptyEntryOpensNothingAndAFailedWriteIsTold) {
    m_root.Write("f", "");
    m_dialog.Run(m_site, [&](HeadlessWindow* pDialog) {
        ASSERT_TRUE(pDialog->Type(IDC_DIRACCESS_ENTRIES, ""));
        ASSERT_TRUE(pDialog->Click(IDC_DIRACCESS_RULES));
        EXPECT_EQ(pDialog, m_ui.windows.ActiveModalWindow());
        // An entry whose directory does not exist: the file cannot be written.
        m_dialog.InRules(pDialog, "/missing/", [&](HeadlessWindow* pList) {
            m_dialog.AddDenyRule(pList);
            ASSERT_TRUE(pList->Click(IDOK));
        });
        EXPECT_TRUE(pDialog->IsWindowVisible());
    });
    EXPECT_EQ(1u, m_ui.windows.Prompter().m_questions.size());
    EXPECT_FALSE(m_root.Exists("missing"));
}

// ---- the server obeys a written file at once ----------------------------------------------

class DirectoryAccessServerTest : public test_support::HttpServerTest {
  protected:
    admin_test::HeadlessParent m_ui;
};

TEST_P(DirectoryAccessServerTest, ARequestIsRefusedRightAfterOKWithNoSave) {
    const test_support::ChangeCounterScope counter;
    WriteFile("a.txt", "open");
    Settings().m_bDirectoryRules = TRUE;
    Start();
    // The first request leaves the cache knowing the directory holds no rule file.
    EXPECT_EQ(200, Get("GET /a.txt HTTP/1.0\r\n\r\n").Status());
    EXPECT_EQ(200, Get("GET /a.txt HTTP/1.0\r\n\r\n").Status());

    CHttpSiteSettings site;
    site.m_strDocumentRoot = DocumentRoot().c_str();
    DirectoryAccess dialog(m_ui);
    dialog.Run(site, [&](HeadlessWindow* pDialog) {
        dialog.InRules(pDialog, "/a.txt", [&](HeadlessWindow* pList) {
            dialog.AddDenyRule(pList);
            ASSERT_TRUE(pList->Click(IDOK));
        });
        const int nStatus = Get("GET /a.txt HTTP/1.0\r\n\r\n").Status();
        EXPECT_TRUE(nStatus == 401 || nStatus == 403) << nStatus;
        dialog.InRules(pDialog, "/a.txt", [&](HeadlessWindow* pList) {
            ASSERT_TRUE(pList->Choose(IDC_RULE_LIST, 0));
            ASSERT_TRUE(pList->Click(IDC_RULE_REMOVE));
            ASSERT_TRUE(pList->Click(IDOK));
        });
        EXPECT_EQ(200, Get("GET /a.txt HTTP/1.0\r\n\r\n").Status());
    });
}

INSTANTIATE_TEST_SUITE_P(Models, DirectoryAccessServerTest,
                         ::testing::Values(test_support::ServerModel::kThreads),
                         test_support::ServerModelName);

}  // namespace
