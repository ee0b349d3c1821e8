// The sheet on the real Qt widgets, driven with QTest on the offscreen platform: keys typed
// into edits, mouse clicks on tabs, buttons and the stepper's arrows, Escape and the close box.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>

#include "admin/config_sheet.h"
#include "admin/global_values_page.h"
#include "platform/ui/dialog_window.h"
#include "tests/admin/ui_backends.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;
using platform::ui::QtDialogWindow;
using platform::ui::Window;

// The page has a single edit. Its template below repeats the length of the item array, 2, which
// must follow any item added.
constexpr int IDC_NAME = 4301;

const DialogItem kNameItems[] = {
    {ItemKind::Text, 0, "Name:", 0, 0},
    {ItemKind::Edit, IDC_NAME, nullptr, 0, 1},
};
const DialogTemplate kNameTemplate = {4300, "Name", kNameItems, 2};

// A page with one name of at most 260 characters.
class NamePage : public CPropertyPage {
  public:
    NamePage() : CPropertyPage(kNameTemplate) {}
    // No limit is passed here, yet the tests below depend on 260 characters both while typing and
    // at OK.
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_NAME, m_strName); }
    CString m_strName;
};

// pWnd must be a window of the Qt backend, as the cast result is used unchecked. That is why this
// fixture holds a QtBackend directly and does not take the backend as a parameter.
QWidget* Widget(Window* pWnd, int nId) {
    return dynamic_cast<QtDialogWindow*>(pWnd)->FindItem(nId);
}

// Gives null both when the item is absent and when its widget is of another class, so one
// ASSERT_NE in a test covers both.
template <class T>
T* WidgetAs(Window* pWnd, int nId) {
    return qobject_cast<T*>(Widget(pWnd, nId));
}

// Clicks tab nTab of the sheet with the mouse.
void ClickTabWithMouse(Window* pSheet, int nTab) {
    // The tabs are parts of one QTabBar, not widgets of their own, so the click has to be aimed at
    // the middle of the tab's rectangle.
    QTabBar* pBar = WidgetAs<QTabWidget>(pSheet, IDC_SHEET_TABS)->tabBar();
    QTest::mouseClick(pBar, Qt::LeftButton, Qt::NoModifier, pBar->tabRect(nTab).center());
}

void ClickWithMouse(Window* pWnd, int nId) {
    QWidget* pButton = Widget(pWnd, nId);
    // A failed ASSERT returns from this helper alone; the calling script carries on.
    ASSERT_NE(nullptr, pButton);
    QTest::mouseClick(pButton, Qt::LeftButton);
}

class SheetWidgetsTest : public ::testing::Test {
  protected:
    // Each test starts with a sheet that opens on the name page. A test that wants another first
    // page calls MakeSheet again, which replaces this sheet while the two page objects stay the
    // same.
    SheetWidgetsTest() { MakeSheet(0); }

    // The two pages in a sheet that opens on page nFirst.
    void MakeSheet(UINT nFirst) {
        m_pSheet = std::make_unique<CConfigSheet>("Widgets", m_ui.Parent(), nFirst);
        m_pSheet->AddPage(&m_name);
        m_pSheet->AddPage(&m_global);
    }

    int Run(const std::function<void(Window*)>& script) {
        bool bRan = false;
        // The script is queued first since DoModal blocks until the sheet closes. A script that
        // stops early leaves the sheet open, and it is then ended with 99, a result no test here
        // expects.
        m_ui.Later([&]() {
            bRan = true;
            script(m_pSheet->GetWindow());
            if (m_pSheet->GetWindow() != nullptr && m_pSheet->GetWindow()->IsWindowVisible()) {
                m_pSheet->GetWindow()->EndDialog(99);
            }
        });
        const int nResult = m_pSheet->DoModal();
        EXPECT_TRUE(bRan);
        return nResult;
    }

    // Order matters: members are destroyed in reverse, so the sheet goes before the pages it
    // points to and before the backend that supplied its parent window.
    admin_test::QtBackend m_ui;
    NamePage m_name;
    CGlobalValuesPage m_global;
    std::unique_ptr<CConfigSheet> m_pSheet;
};

TEST_F(SheetWidgetsTest, TypingStopsAtTheLimit) {
    const int nResult = Run([&](Window*) {
        auto* pEdit = WidgetAs<QLineEdit>(m_name.GetWindow(), IDC_NAME);
        ASSERT_NE(nullptr, pEdit);
        QTest::keyClicks(pEdit, QString(300, QLatin1Char('k')));
        // Of the 300 keys the last 40 are dropped as they are typed, so OK then finds nothing to
        // refuse.
        EXPECT_EQ(260, pEdit->text().size());
        ClickWithMouse(m_pSheet->GetWindow(), IDOK);
    });
    EXPECT_EQ(IDOK, nResult);
    EXPECT_EQ(std::string(260, 'k'), std::string(m_name.m_strName));
}

TEST_F(SheetWidgetsTest, AStoredTextOverItsLimitShowsWholeAndIsRefusedAtOK) {
    m_name.m_strName = CString(std::string(300, 's').c_str());
    const int nResult = Run([&](Window* pSheet) {
        auto* pEdit = WidgetAs<QLineEdit>(m_name.GetWindow(), IDC_NAME);
        // A QLineEdit cuts its text to its maximum length, so a plain limit of 260 would silently
        // lose 40 stored characters here.
        EXPECT_EQ(300, pEdit->text().size());
        ClickWithMouse(pSheet, IDOK);
        EXPECT_TRUE(pSheet->IsWindowVisible());
        ASSERT_EQ(1u, m_ui.Prompter().m_questions.size());
        EXPECT_EQ("Enter no more than 260 characters.", m_ui.Prompter().m_questions[0]);
        // Once shortened by the person, the text can grow back only to the limit.
        QTest::keyClick(pEdit, Qt::Key_End);
        // The End key first puts the cursor after the last character, so Backspace removes exactly
        // one and leaves 299. That is still over 260, so none of "xyz" is accepted.
        QTest::keyClick(pEdit, Qt::Key_Backspace);
        QTest::keyClicks(pEdit, QStringLiteral("xyz"));
        EXPECT_EQ(299, pEdit->text().size());
        m_ui.PressCloseBox(pSheet);
    });
    EXPECT_EQ(IDCANCEL, nResult);
    // Neither the refused OK nor the close box changed the stored text, which keeps its 300
    // characters.
    EXPECT_EQ(300, m_name.m_strName.GetLength());
}

TEST_F(SheetWidgetsTest, AnotherTabClickedWithABadValueKeepsThePage) {
    MakeSheet(1);  // the global values first
    const int nResult = Run([&](Window* pSheet) {
        auto* pEdit = WidgetAs<QLineEdit>(m_global.GetWindow(), IDC_WORKER_THREADS);
        ASSERT_NE(nullptr, pEdit);
        // With the old value selected, typing replaces it instead of adding digits to it.
        pEdit->selectAll();
        QTest::keyClicks(pEdit, QStringLiteral("32001"));
        ClickTabWithMouse(pSheet, 0);
        // A QTabWidget changes pages on a click by itself, so the sheet has to hold it on, or
        // bring it back to, page 1 when the exchange fails.
        EXPECT_EQ(1, WidgetAs<QTabWidget>(pSheet, IDC_SHEET_TABS)->currentIndex());
        EXPECT_FALSE(m_name.WasShown());
        ASSERT_EQ(1u, m_ui.Prompter().m_questions.size());
        EXPECT_EQ("Enter a whole number from 0 to 32000.", m_ui.Prompter().m_questions[0]);
        pEdit->selectAll();
        // One less than the refused 32001: the top of the range is itself allowed.
        QTest::keyClicks(pEdit, QStringLiteral("32000"));
        ClickTabWithMouse(pSheet, 0);
        EXPECT_EQ(0, WidgetAs<QTabWidget>(pSheet, IDC_SHEET_TABS)->currentIndex());
        EXPECT_TRUE(m_name.WasShown());
        ClickWithMouse(pSheet, IDOK);
    });
    EXPECT_EQ(IDOK, nResult);
    EXPECT_EQ(32000u, m_global.m_dwWorkerThreads);
}

TEST_F(SheetWidgetsTest, TheStepperStopsAt32767WhileMoreCanBeTyped) {
    // One below the stepper's top, so of the three clicks the first reaches 32767 and the other
    // two must do nothing.
    m_global.m_dwConcurrency = 32766;
    const int nResult = Run([&](Window* pSheet) {
        ClickTabWithMouse(pSheet, 1);
        Window* pPage = m_global.GetWindow();
        ASSERT_NE(nullptr, pPage);
        auto* pEdit = WidgetAs<QLineEdit>(pPage, IDC_PORT_CONCURRENCY);
        // The stepper item is a container; its arrows are child buttons found by their object
        // names, "up" and "down".
        auto* pUp = Widget(pPage, IDC_PORT_CONCURRENCY_SPIN)->findChild<QToolButton*>("up");
        auto* pDown = Widget(pPage, IDC_PORT_CONCURRENCY_SPIN)->findChild<QToolButton*>("down");
        ASSERT_NE(nullptr, pUp);
        EXPECT_EQ(QStringLiteral("32766"), pEdit->text());
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(pUp, Qt::LeftButton);
        }
        EXPECT_EQ(QStringLiteral("32767"), pEdit->text());
        pEdit->selectAll();
        QTest::keyClicks(pEdit, QStringLiteral("40000"));
        EXPECT_EQ(QStringLiteral("40000"), pEdit->text());  // no silent clamping
        ClickWithMouse(pSheet, IDOK);
        // The typed 40000 stays in the edit until OK, which refuses it with one message and keeps
        // the sheet open.
        EXPECT_TRUE(pSheet->IsWindowVisible());
        ASSERT_EQ(1u, m_ui.Prompter().m_questions.size());
        // Stepping down from outside the range lands on its top, and steps from there.
        QTest::mouseClick(pDown, Qt::LeftButton);
        EXPECT_EQ(QStringLiteral("32767"), pEdit->text());
        pEdit->selectAll();
        QTest::keyClicks(pEdit, QStringLiteral("0"));
        QTest::mouseClick(pDown, Qt::LeftButton);
        // The bottom holds as the top does: a step down from 0 neither goes negative nor wraps
        // round.
        EXPECT_EQ(QStringLiteral("0"), pEdit->text());
        // The Up and Down keys in the edit step as the arrows do.
        QTest::keyClick(pEdit, Qt::Key_Up);
        QTest::keyClick(pEdit, Qt::Key_Up);
        QTest::keyClick(pEdit, Qt::Key_Down);
        // From 0, two steps up and one down give 1, which the last OK stores.
        EXPECT_EQ(QStringLiteral("1"), pEdit->text());
        ClickWithMouse(pSheet, IDOK);
    });
    EXPECT_EQ(IDOK, nResult);
    EXPECT_EQ(1u, m_global.m_dwConcurrency);
}

TEST_F(SheetWidgetsTest, EscapeAndTheCloseBoxCancel) {
    // Both passes use the same sheet and page, so text kept from the first would show up in the
    // second.
    for (const bool bEscape : {true, false}) {
        SCOPED_TRACE(bEscape ? "escape" : "close box");
        const int nResult = Run([&](Window* pSheet) {
            auto* pEdit = WidgetAs<QLineEdit>(m_name.GetWindow(), IDC_NAME);
            QTest::keyClicks(pEdit, QStringLiteral("typed"));
            if (bEscape) {
                QTest::keyClick(pEdit, Qt::Key_Escape);
            } else {
                // Closing the top-level widget sends the same close event as the window's own
                // close button.
                dynamic_cast<QtDialogWindow*>(pSheet)->Widget()->close();
            }
            // The sheet must be hidden by the time the key or close call returns; otherwise Run
            // would end it with 99 and hide the real result.
            EXPECT_FALSE(pSheet->IsWindowVisible());
        });
        EXPECT_EQ(IDCANCEL, nResult);
        EXPECT_TRUE(m_name.m_strName.IsEmpty());
    }
}

TEST_F(SheetWidgetsTest, EnterInAPageIsTheSheetsOK) {
    const int nResult = Run([&](Window*) {
        auto* pEdit = WidgetAs<QLineEdit>(m_name.GetWindow(), IDC_NAME);
        QTest::keyClicks(pEdit, QStringLiteral("entered"));
        // The key goes to the edit inside the page, and the sheet must still treat it as its OK,
        // running the exchange first so that the typed text is stored.
        QTest::keyClick(pEdit, Qt::Key_Return);
    });
    EXPECT_EQ(IDOK, nResult);
    EXPECT_EQ("entered", std::string(m_name.m_strName));
}

}  // namespace
