// The sheet protocol with pages of the test's own, against the headless double and the Qt
// windows alike: pages made when first shown and loaded again when shown again, a failed
// exchange keeping the sheet on its page, OK calling OnOK of the shown pages in tab order,
// Cancel, Escape and the close box committing nothing, m_bModified starting FALSE on every
// run, a nested sheet's flag reaching the outer sheet only through its OK, and an entry dialog
// opened from a page returning to the sheet still running.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/config_sheet.h"
#include "admin/module_list_page.h"
#include "admin/text_field_dialog.h"
#include "tests/admin/ui_backends.h"

namespace {

using admin_test::UiBackend;
using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;
using platform::ui::Window;

// All three pages use these same ids, so an id alone does not say which page's edit is meant. The
// tests therefore look items up through a page's own window, PageWindow(n), while the tabs and the
// OK and Cancel buttons are reached through the sheet's window.
constexpr int IDC_VALUE = 4001;
constexpr int IDC_OPEN_NESTED = 4002;
constexpr int IDC_OPEN_TEXT = 4003;

// One array serves all three templates below. Each template repeats its length, 4, as a plain
// number, so adding an item here means changing that number in all three.
const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "Value (0 to 100):", 0, 0},
    {ItemKind::Edit, IDC_VALUE, nullptr, 0, 1},
    {ItemKind::Button, IDC_OPEN_NESTED, "Nested..."},
    {ItemKind::Button, IDC_OPEN_TEXT, "Text..."},
};
const DialogTemplate kPageTemplates[] = {
    {4100, "One", kPageItems, 4},
    {4101, "Two", kPageItems, 4},
    {4102, "Three", kPageItems, 4},
};

// A page that records its life and can open a nested sheet or a text dialog.
class TestPage : public CPropertyPage {
  public:
    // nIndex picks the template and is also the page's name in the log, so "ok 2" comes from the
    // page titled "Three". The log is held by reference and must live as long as the page can
    // still be called.
    TestPage(int nIndex, std::vector<std::string>& log)
        : CPropertyPage(kPageTemplates[nIndex]), m_name(std::to_string(nIndex)), m_log(log) {}

    // The same line works in both directions: it fills the edit from m_dwValue when the page is
    // shown, and reads the edit back when the page is left or OK is pressed. Both ends of the
    // range are allowed, so 100 passes, while "12a" is refused and m_dwValue is not taken from it.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Number(pDX, IDC_VALUE, m_dwValue, 0, 100);
    }
    // The entry is written before the base class runs, so the log gives the order in which the
    // sheet calls its pages, whatever the base class does afterwards.
    BOOL OnInitDialog() override {
        m_log.push_back("init " + m_name);
        return CPropertyPage::OnInitDialog();
    }
    // The expected logs show that this is called when a page is shown again, not on its first
    // showing: going from page 0 to 1 and back gives "init 0", "init 1", "active 0".
    BOOL OnSetActive() override {
        m_log.push_back("active " + m_name);
        return CPropertyPage::OnSetActive();
    }
    // The change is reported on the sheet, not on the page, because the code that ran the sheet
    // reads the flag there after DoModal returns.
    void OnOK() override {
        m_log.push_back("ok " + m_name);
        if (m_bMarkOnOK) {
            GetSheet()->m_bModified = TRUE;
        }
    }
    void OnCommand(int nId) override {
        if (nId == IDC_OPEN_NESTED && m_openNested) {
            m_openNested(*this);
        } else if (nId == IDC_OPEN_TEXT) {
            // The dialog lives on the stack for the length of this branch. A test's queued script
            // reaches it through m_pTextDialog while DoModal is running.
            CTextFieldDialog dialog(GetWindow());
            dialog.m_strText = m_strText;
            m_pTextDialog = &dialog;
            // After a cancel m_strText keeps its old value, as the edited text is copied back for
            // IDOK alone.
            if (dialog.DoModal() == IDOK) {
                m_strText = dialog.m_strText;
            }
            // Cleared before the dialog goes out of scope, so the pointer never outlives it. A
            // null here also tells a test that the dialog's loop has returned.
            m_pTextDialog = nullptr;
        }
    }

    DWORD m_dwValue = 1;
    // When TRUE, this page's OnOK reports a change. It has no effect on a cancelled run, where
    // OnOK is not called.
    BOOL m_bMarkOnOK = FALSE;
    CString m_strText;
    // Called for the Nested button with the page itself, from which the callback gets the parent
    // window and the outer sheet. While it is empty the button does nothing.
    std::function<void(TestPage&)> m_openNested;
    CTextFieldDialog* m_pTextDialog = nullptr;

  private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

// The parameter is the name of a backend, so each test below runs once per backend and may use
// only what UiBackend and Window offer to both.
class SheetProtocolTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { m_pUi = admin_test::MakeBackend(GetParam()); }
    void TearDown() override { m_pUi.reset(); }

    // Three pages in a sheet over the backend's parent window.
    void MakeSheet() {
        // The sheet gets plain pointers and m_pages owns the pages, each in its own allocation, so
        // growth of the vector does not move them. Pages are appended to whatever m_pages holds,
        // which is why a test that builds a sheet per case clears m_pages first.
        m_pSheet = std::make_unique<CConfigSheet>("Test Sheet", m_pUi->Parent(), 0);
        for (int i = 0; i < 3; ++i) {
            m_pages.push_back(std::make_unique<TestPage>(i, m_log));
            m_pSheet->AddPage(m_pages.back().get());
        }
    }

    // Runs the sheet with the script queued; a sheet the script left open is ended (99).
    int Run(CConfigSheet& sheet, const std::function<void(Window*)>& script) {
        bool bRan = false;
        // DoModal does not return until the sheet closes, so the script has to be queued
        // beforehand and runs inside the sheet's loop. bRan catches a run in which the script was
        // never called, which would otherwise pass without checking anything.
        m_pUi->Later([&]() {
            bRan = true;
            EXPECT_TRUE(sheet.GetWindow() != nullptr && sheet.GetWindow()->IsWindowVisible());
            script(sheet.GetWindow());
            // A failed ASSERT leaves just the script's lambda, with the sheet still open and
            // DoModal waiting. Ending the sheet here keeps the test from hanging, and 99 is
            // neither IDOK nor IDCANCEL, so the caller's check of the result fails too.
            if (sheet.GetWindow() != nullptr && sheet.GetWindow()->IsWindowVisible()) {
                sheet.GetWindow()->EndDialog(99);
            }
        });
        const int nResult = sheet.DoModal();
        EXPECT_TRUE(bRan);
        return nResult;
    }

    Window* PageWindow(int n) const { return m_pages[n]->GetWindow(); }

    std::unique_ptr<UiBackend> m_pUi;
    std::unique_ptr<CConfigSheet> m_pSheet;
    std::vector<std::unique_ptr<TestPage>> m_pages;
    // Shared by the fixture's pages, so one vector shows the order of calls across pages.
    std::vector<std::string> m_log;
};

TEST_P(SheetProtocolTest, APageIsMadeWhenFirstShownAndLoadedAgainWhenShownAgain) {
    MakeSheet();
    const int nResult = Run(*m_pSheet, [&](Window* pSheet) {
        ASSERT_NE(nullptr, pSheet);
        EXPECT_EQ("Test Sheet", std::string(pSheet->GetWindowText()));
        EXPECT_TRUE(m_pages[0]->WasShown());
        EXPECT_FALSE(m_pages[1]->WasShown());
        EXPECT_EQ("1", std::string(PageWindow(0)->GetDlgItemText(IDC_VALUE)));
        ASSERT_TRUE(m_pUi->Type(PageWindow(0), IDC_VALUE, "7"));
        // Leaving page 0 runs its exchange, so 7 reaches m_dwValue before any OK. A later cancel
        // does not take such a value back out of the page object.
        ASSERT_TRUE(m_pUi->ClickTab(pSheet, IDC_SHEET_TABS, 1));
        EXPECT_EQ(1, pSheet->GetSelectedTab(IDC_SHEET_TABS));
        EXPECT_EQ(7u, m_pages[0]->m_dwValue);  // taken when the page was left
        m_pages[0]->m_dwValue = 42;            // changed behind the page's back
        ASSERT_TRUE(m_pUi->ClickTab(pSheet, IDC_SHEET_TABS, 0));
        // The edit last held "7", so "42" proves that showing the page again loads it from the
        // member instead of keeping the old window contents.
        EXPECT_EQ("42", std::string(PageWindow(0)->GetDlgItemText(IDC_VALUE)));
        m_pUi->PressCloseBox(pSheet);
    });
    EXPECT_EQ(IDCANCEL, nResult);
    EXPECT_EQ((std::vector<std::string>{"init 0", "init 1", "active 0"}), m_log);
    // Neither leaving a page with an edited value nor closing the sheet asks the person anything.
    EXPECT_TRUE(m_pUi->Prompter().m_questions.empty());
}

TEST_P(SheetProtocolTest, AFailedExchangeKeepsTheSheetOnItsPage) {
    MakeSheet();
    const int nResult = Run(*m_pSheet, [&](Window* pSheet) {
        ASSERT_TRUE(m_pUi->Type(PageWindow(0), IDC_VALUE, "12a"));
        // TRUE here means that the click was delivered, not that the tab changed; the next checks
        // show that it did not.
        ASSERT_TRUE(m_pUi->ClickTab(pSheet, IDC_SHEET_TABS, 2));
        // The tab control and the sheet each hold a current page. Both are checked, since the
        // control could move on while the sheet stayed behind.
        EXPECT_EQ(0, pSheet->GetSelectedTab(IDC_SHEET_TABS));
        EXPECT_EQ(0, m_pSheet->GetActiveIndex());
        EXPECT_FALSE(m_pages[2]->WasShown());
        ASSERT_EQ(1u, m_pUi->Prompter().m_questions.size());
        EXPECT_EQ("Enter a whole number from 0 to 100.", m_pUi->Prompter().m_questions[0]);
        // The mask strips icon and other flags, leaving the set of buttons to compare.
        EXPECT_EQ(MB_OK, m_pUi->Prompter().m_types[0] & MB_TYPEMASK);
        // The focus goes back to the edit that was refused, so the person can correct it at once.
        EXPECT_EQ(IDC_VALUE, PageWindow(0)->GetFocusItem());
        // OK is refused the same way.
        ASSERT_TRUE(m_pUi->Click(pSheet, IDOK));
        EXPECT_TRUE(pSheet->IsWindowVisible());
        // The count rises from 1 to 2: OK runs the exchange again and reports the same bad value a
        // second time.
        EXPECT_EQ(2u, m_pUi->Prompter().m_questions.size());
        // Mended, the page can be left.
        ASSERT_TRUE(m_pUi->Type(PageWindow(0), IDC_VALUE, "100"));
        ASSERT_TRUE(m_pUi->ClickTab(pSheet, IDC_SHEET_TABS, 2));
        EXPECT_EQ(2, pSheet->GetSelectedTab(IDC_SHEET_TABS));
        EXPECT_TRUE(m_pages[2]->WasShown());
        ASSERT_TRUE(m_pUi->Click(pSheet, IDOK));
    });
    EXPECT_EQ(IDOK, nResult);
    EXPECT_EQ(100u, m_pages[0]->m_dwValue);
}

TEST_P(SheetProtocolTest, OkCallsOnOKOfTheShownPagesInTabOrder) {
    MakeSheet();
    const int nResult = Run(*m_pSheet, [&](Window* pSheet) {
        ASSERT_TRUE(m_pUi->ClickTab(pSheet, IDC_SHEET_TABS, 2));
        ASSERT_TRUE(m_pUi->Type(PageWindow(2), IDC_VALUE, "3"));
        ASSERT_TRUE(m_pUi->Click(pSheet, IDOK));
    });
    EXPECT_EQ(IDOK, nResult);
    // Page 1 was skipped, so it has neither an "init" nor an "ok" entry. Pages 0 and 2 were each
    // shown once, which is why no "active" entry appears.
    EXPECT_EQ((std::vector<std::string>{"init 0", "init 2", "ok 0", "ok 2"}), m_log);
    EXPECT_EQ(3u, m_pages[2]->m_dwValue);  // the active page's exchange ran first
    // OK by itself does not count as a change, even with a new value typed; a page has to set the
    // flag.
    EXPECT_FALSE(m_pSheet->m_bModified);
}

struct CancelCase {
    const char* pszName;
    bool bEscapeInPage;  // else the close box of the sheet
};

TEST_P(SheetProtocolTest, EscapeAndTheCloseBoxCommitNothing) {
    for (const CancelCase& c : {CancelCase{"escape", true}, CancelCase{"close box", false}}) {
        SCOPED_TRACE(c.pszName);
        // The log and the pages of the previous case go first, so that index 0 means this case's
        // page and the log holds this case's calls alone.
        m_log.clear();
        m_pages.clear();
        MakeSheet();
        const int nResult = Run(*m_pSheet, [&](Window* pSheet) {
            ASSERT_TRUE(m_pUi->Type(PageWindow(0), IDC_VALUE, "55"));
            if (c.bEscapeInPage) {
                // Escape is sent to the page's window, not the sheet's, yet it must end the whole
                // sheet.
                m_pUi->PressEscape(PageWindow(0));
            } else {
                m_pUi->PressCloseBox(pSheet);
            }
        });
        EXPECT_EQ(IDCANCEL, nResult);
        // Still the initial 1, not the typed 55: cancelling runs no exchange on the active page.
        EXPECT_EQ(1u, m_pages[0]->m_dwValue);
        EXPECT_EQ((std::vector<std::string>{"init 0"}), m_log);
    }
}

// One sheet object is run twice, because a flag left over from an earlier run would show up only
// on reuse.
TEST_P(SheetProtocolTest, ModifiedIsFalseOnEveryRun) {
    MakeSheet();
    m_pages[0]->m_bMarkOnOK = TRUE;
    EXPECT_EQ(IDOK, Run(*m_pSheet, [&](Window* pSheet) {
                  EXPECT_FALSE(m_pSheet->m_bModified);
                  m_pUi->Click(pSheet, IDOK);
              }));
    // The flag set in OnOK outlives the sheet's window, so a caller can read it after DoModal.
    EXPECT_TRUE(m_pSheet->m_bModified);
    // The second run starts again from FALSE, and a cancel leaves it there.
    EXPECT_EQ(IDCANCEL, Run(*m_pSheet, [&](Window* pSheet) {
                  // The first run left TRUE, so FALSE here means the sheet reset it before the
                  // script ran. Page 0 would still mark a change on OK, but Cancel never gets that
                  // far.
                  EXPECT_FALSE(m_pSheet->m_bModified);
                  EXPECT_FALSE(m_pages[1]->WasShown());
                  m_pUi->Click(pSheet, IDCANCEL);
              }));
    EXPECT_FALSE(m_pSheet->m_bModified);
}

struct NestedCase {
    const char* pszName;
    BOOL bNestedMarks;  // the nested sheet's page reports a change
    int nNestedButton;  // how the nested sheet is closed
    BOOL bOuterModified;
};

TEST_P(SheetProtocolTest, ANestedSheetsFlagReachesTheOuterSheetOnlyOnItsOK) {
    const NestedCase cases[] = {
        {"changed and confirmed", TRUE, IDOK, TRUE},
        {"confirmed without a change", FALSE, IDOK, FALSE},
        {"changed and cancelled", TRUE, IDCANCEL, FALSE},
    };
    for (const NestedCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_log.clear();
        m_pages.clear();
        MakeSheet();
        std::vector<std::string> nestedLog;
        // The nested page logs to a vector of its own, keeping its calls out of the outer pages'
        // log.
        TestPage nestedPage(2, nestedLog);
        nestedPage.m_bMarkOnOK = c.bNestedMarks;
        // Non-null just while the nested sheet exists on the callback's stack.
        CConfigSheet* pNested = nullptr;
        m_pages[0]->m_openNested = [&](TestPage& page) {
            CConfigSheet nested("Nested Sheet", page.GetWindow(), 0);
            nested.AddPage(&nestedPage);
            pNested = &nested;
            // The nested sheet's script, queued before its loop runs.
            m_pUi->Later([&]() {
                EXPECT_TRUE(nested.GetWindow()->IsWindowVisible());
                EXPECT_FALSE(nested.m_bModified);
                m_pUi->Click(nested.GetWindow(), c.nNestedButton);
            });
            // Both tests matter: a confirmed sheet may have changed nothing, and a cancelled one
            // must not count. Passing the flag on is the opener's job, done here by the callback.
            if (nested.DoModal() == IDOK && nested.m_bModified) {
                page.GetSheet()->m_bModified = TRUE;
            }
            pNested = nullptr;
        };
        const int nResult = Run(*m_pSheet, [&](Window* pSheet) {
            ASSERT_TRUE(m_pUi->Click(PageWindow(0), IDC_OPEN_NESTED));
            // The click returns after the callback has finished, so the nested loop is already
            // over when the outer script goes on.
            EXPECT_EQ(nullptr, pNested);
            EXPECT_EQ(c.bOuterModified, m_pSheet->m_bModified);
            EXPECT_TRUE(pSheet->IsWindowVisible());
            ASSERT_TRUE(m_pUi->Click(pSheet, IDOK));
        });
        EXPECT_EQ(IDOK, nResult);
        // The outer page does not mark a change itself, so TRUE can come from the nested sheet
        // alone, and the outer OK must not clear it.
        EXPECT_EQ(c.bOuterModified, m_pSheet->m_bModified);
    }
}

TEST_P(SheetProtocolTest, AnEntryDialogFromAPageReturnsToTheRunningSheet) {
    MakeSheet();
    m_pages[0]->m_strText = "before";
    const int nResult = Run(*m_pSheet, [&](Window* pSheet) {
        // OK with an edited text, then Cancel with another: only the first comes back.
        for (const auto& [pszTyped, nButton] :
             {std::pair<const char*, int>{"first line\nsecond line", IDOK},
              std::pair<const char*, int>{"dropped", IDCANCEL}}) {
            // Queued before the click because the click does not return until the dialog closes.
            // The two values are captured by name since C++17 lambdas cannot capture structured
            // bindings directly.
            m_pUi->Later([&, pszTyped = pszTyped, nButton = nButton]() {
                Window* pDialog = m_pages[0]->m_pTextDialog->GetWindow();
                ASSERT_NE(nullptr, pDialog);
                EXPECT_TRUE(pDialog->IsWindowVisible());
                ASSERT_TRUE(m_pUi->Type(pDialog, IDC_TEXT_FIELD, pszTyped));
                ASSERT_TRUE(m_pUi->Click(pDialog, nButton));
            });
            ASSERT_TRUE(m_pUi->Click(PageWindow(0), IDC_OPEN_TEXT));
            EXPECT_EQ(nullptr, m_pages[0]->m_pTextDialog);
            EXPECT_TRUE(pSheet->IsWindowVisible());
        }
        // An empty text is handed back as empty.
        m_pUi->Later([&]() {
            Window* pDialog = m_pages[0]->m_pTextDialog->GetWindow();
            // The dialog opens with the text confirmed in the first pass; "dropped" was cancelled
            // and left no trace.
            EXPECT_EQ("first line\nsecond line",
                      std::string(pDialog->GetDlgItemText(IDC_TEXT_FIELD)));
            ASSERT_TRUE(m_pUi->Type(pDialog, IDC_TEXT_FIELD, ""));
            ASSERT_TRUE(m_pUi->Click(pDialog, IDOK));
        });
        EXPECT_EQ("first line\nsecond line", std::string(m_pages[0]->m_strText));
        ASSERT_TRUE(m_pUi->Click(PageWindow(0), IDC_OPEN_TEXT));
        // An empty result replaces the old text and is not mistaken for "nothing entered".
        EXPECT_EQ("", std::string(m_pages[0]->m_strText));
        ASSERT_TRUE(m_pUi->Click(pSheet, IDOK));
    });
    EXPECT_EQ(IDOK, nResult);
}

struct TemplateCase {
    const char* pszName;
    // NULL and "" differ: NULL skips the typing, while "" empties the edit and counts as a change.
    const char* pszTyped;  // NULL: left as it is
    BOOL bModified;
};

TEST_P(SheetProtocolTest, TheStartupTemplatePageMarksOnlyARealChange) {
    const TemplateCase cases[] = {
        {"unchanged", nullptr, FALSE},
        {"typed the same", "<SetVar Name=x>\nline", FALSE},
        {"case only", "<setvar Name=x>\nline", TRUE},
        {"emptied", "", TRUE},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CString text = "<SetVar Name=x>\nline";
        CModuleListPage page;
        // The page works on the caller's string through this pointer, so text must outlive the
        // run.
        page.m_pText = &text;
        CConfigSheet sheet("Template Sheet", m_pUi->Parent(), 0);
        sheet.AddPage(&page);
        const int nResult = Run(sheet, [&](Window* pSheet) {
            if (c.pszTyped != nullptr) {
                ASSERT_TRUE(m_pUi->Type(page.GetWindow(), IDC_STARTUP_TEMPLATE, c.pszTyped));
            }
            ASSERT_TRUE(m_pUi->Click(pSheet, IDOK));
        });
        EXPECT_EQ(IDOK, nResult);
        // The comparison is by content and respects case: retyping identical text leaves the flag
        // FALSE, while "setvar" for "SetVar" sets it.
        EXPECT_EQ(c.bModified, sheet.m_bModified);
        if (c.pszTyped == nullptr) {
            // The line break must survive the trip through the edit unchanged, or a plain OK would
            // look like an edit.
            EXPECT_EQ("<SetVar Name=x>\nline", std::string(text));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, SheetProtocolTest, ::testing::Values("Headless", "Qt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The name becomes the suffix of the test's name, where GoogleTest
                             // accepts letters, digits and underscores, so a new backend's name
                             // must keep to these.
                             return std::string(info.param);
                         });

}  // namespace
