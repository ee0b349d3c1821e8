// The controls of QtDialogWindow on the real widgets: list rows with tab stops and
// pointer-sized item data, combo boxes with an edit part, check boxes, password and multi-line
// edits, texts as bytes, tabs whose change the code decides, and which notifications reach the
// dialog's code (only what the person does, never what the code sets).
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog_window.h"
#include "platform/ui/qt_window_system.h"
#include "platform/ui/ui_automation.h"
#include "tests/support/offscreen_application.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;
using platform::ui::QtDialogWindow;

// Drives the controls of one dialog window from both sides: as the dialog's code, through the
// Window interface, and as the person, through simulated mouse and key events on the Qt widgets.
// RecordingEvents writes each notification into one log, and the tests compare that log with exact
// entries to tell the two sides apart. The texts hold bytes above 0x7F on purpose, to show when a
// text keeps its bytes and when it is encoded anew. The ids below appear as numbers in the log, so
// changing one means changing the expected entries.
constexpr int kList = 20;
constexpr int kCombo = 21;
constexpr int kCheck = 22;
constexpr int kPassword = 23;
constexpr int kLines = 24;
constexpr int kLabel = 25;
constexpr int kTabs = 26;
constexpr int kEdit = 27;

const DialogItem kItems[] = {
    {ItemKind::ListBox, kList, nullptr, 0, 0},
    {ItemKind::ComboBox, kCombo, nullptr, 1, 0},
    {ItemKind::CheckBox, kCheck, "Check", 2, 0},
    {ItemKind::PasswordEdit, kPassword, nullptr, 3, 0},
    {ItemKind::MultiLineEdit, kLines, nullptr, 4, 0},
    {ItemKind::Text, kLabel, "label", 5, 0},
    {ItemKind::Tabs, kTabs, nullptr, 6, 0},
    {ItemKind::Edit, kEdit, nullptr, 7, 0},
};
// The last value is the number of entries in kItems and has to follow when one is added or
// removed.
const platform::ui::DialogTemplate kTemplate = {30, "Controls", kItems, 8};

const DialogItem kPageItems[] = {{ItemKind::Text, 0, "page"}};
const platform::ui::DialogTemplate kPageTemplate = {31, "Page", kPageItems, 1};

class RecordingEvents : public platform::ui::WindowEvents {
  public:
    void OnCommand(int nId) override { m_log.push_back("command " + std::to_string(nId)); }
    void OnControlNotify(int nId, UINT nCode) override {
        m_log.push_back("notify " + std::to_string(nId) + " " + std::to_string(nCode));
    }
    void OnTabSelect(int nId, int nTab) override {
        m_log.push_back("tab " + std::to_string(nId) + " " + std::to_string(nTab));
    }
    // One list for all kinds of notification, so a comparison also checks their order.
    std::vector<std::string> m_log;
};

// Builds the window from kTemplate and shows it before each test, so that the widgets have a
// layout to click on. The window is created from m_windows and m_events, so m_pWnd has to be
// declared after both: members are built in that order and destroyed in reverse, which lets the
// window go first.
class ControlsTest : public ::testing::Test {
  protected:
    ControlsTest() : m_pWnd(m_windows.CreateDialogWindow(kTemplate, &m_events, nullptr)) {
        m_pWnd->ShowWindow(SW_SHOW);
    }
    template <class T>
    T* Item(int nId) {
        // qobject_cast gives null when the widget is not of the type asked for.
        return qobject_cast<T*>(dynamic_cast<QtDialogWindow*>(m_pWnd.get())->Item(nId));
    }
    std::string Text(int nId) const {
        const CString text = m_pWnd->GetDlgItemText(nId);
        return std::string(text.GetString(), static_cast<size_t>(text.GetLength()));
    }

    platform::ui::QtWindowSystem m_windows;
    RecordingEvents m_events;
    std::unique_ptr<platform::ui::Window> m_pWnd;
};

TEST_F(ControlsTest, ListRowsKeepTheirBytesAndPointerSizedItemData) {
    const int stops[] = {40, 120};
    m_pWnd->SetTabStops(kList, stops, 2);
    // The first value needs all 64 bits: stored in 32 it would come back as 0x76543210.
    const uintptr_t kData[] = {static_cast<uintptr_t>(0xFEDCBA9876543210ull), 7};
    EXPECT_EQ(0, m_pWnd->AddString(kList, "first\tcol2\tcol3"));
    // The byte 0xE9 followed by a tab is not valid UTF-8, so the text survives only if the
    // original bytes are kept beside what the widget shows.
    EXPECT_EQ(1, m_pWnd->AddString(kList, "caf\xe9\tsecond"));
    m_pWnd->SetItemData(kList, 0, kData[0]);
    m_pWnd->SetItemData(kList, 1, kData[1]);
    EXPECT_EQ(2, m_pWnd->GetCount(kList));
    EXPECT_EQ(kData[0], m_pWnd->GetItemData(kList, 0));
    EXPECT_EQ("caf\xe9\tsecond", std::string(m_pWnd->GetItemText(kList, 1)));
    EXPECT_EQ(platform::ui::LB_ERR, m_pWnd->GetCurSel(kList));
    m_pWnd->SetCurSel(kList, 1);  // the code's selection: no notification
    EXPECT_EQ(1, m_pWnd->GetCurSel(kList));
    EXPECT_TRUE(m_events.m_log.empty());

    QListWidget* pList = Item<QListWidget>(kList);
    const QPoint row0 = pList->visualItemRect(pList->item(0)).center();
    // Item rectangles are relative to the viewport, so the click goes there and not to the list
    // itself. Row 1 was selected by the code, which makes this a real change of selection.
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, row0);
    EXPECT_EQ(0, m_pWnd->GetCurSel(kList));
    QTest::mouseDClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, row0);
    // The single click gives code 1 and the double click code 2. Row 0 was already selected by
    // then, so the double click adds no second code 1.
    EXPECT_EQ((std::vector<std::string>{"notify 20 1", "notify 20 2"}), m_events.m_log);
    // The row is drawn (its tabs at the stops) without trouble.
    EXPECT_FALSE(pList->grab().isNull());
    m_pWnd->ResetContent(kList);
    EXPECT_EQ(0, m_pWnd->GetCount(kList));
}

TEST_F(ControlsTest, ComboBoxesHaveAnEditPartAndRows) {
    m_pWnd->AddString(kCombo, "alpha");
    m_pWnd->AddString(kCombo, "b\xe9ta");
    m_pWnd->SetItemData(kCombo, 1, 99);
    m_pWnd->SetDlgItemText(kCombo, "typed by code");
    EXPECT_EQ("typed by code", Text(kCombo));
    EXPECT_TRUE(m_events.m_log.empty());
    QComboBox* pCombo = Item<QComboBox>(kCombo);
    // The person picks the second row, then types.
    pCombo->setCurrentIndex(1);
    // Qt sends activated only when a person chooses a row, not for setCurrentIndex, so the test
    // sends it itself to complete the choice.
    emit pCombo->activated(1);
    EXPECT_EQ("b\xe9ta", Text(kCombo));
    // The item data is reached through the current row, which shows that the choice also moved
    // GetCurSel to row 1.
    EXPECT_EQ(99u, m_pWnd->GetItemData(kCombo, m_pWnd->GetCurSel(kCombo)));
    QTest::keyClicks(pCombo->lineEdit(), QStringLiteral("!"));
    // Code 1 is the picked row and code 5 the typed character. The texts set by the code earlier
    // left no entry.
    EXPECT_EQ((std::vector<std::string>{"notify 21 1", "notify 21 5"}), m_events.m_log);
    EXPECT_EQ("b\xc3\xa9ta!", Text(kCombo));  // a changed text goes back as UTF-8
}

TEST_F(ControlsTest, CheckBoxesPasswordsAndLines) {
    QCheckBox* pCheck = Item<QCheckBox>(kCheck);
    // A check box reacts only over its box and label, which may be narrower than the widget, so
    // the click goes near the left edge instead of the centre.
    QTest::mouseClick(pCheck, Qt::LeftButton, Qt::NoModifier, QPoint(6, pCheck->height() / 2));
    EXPECT_TRUE(m_pWnd->IsDlgButtonChecked(kCheck));
    m_pWnd->CheckDlgButton(kCheck, FALSE);
    EXPECT_FALSE(m_pWnd->IsDlgButtonChecked(kCheck));
    // One entry, from the click: clearing the box by code added none.
    EXPECT_EQ((std::vector<std::string>{"command 22"}), m_events.m_log);

    EXPECT_EQ(QLineEdit::Password, Item<QLineEdit>(kPassword)->echoMode());

    m_pWnd->SetDlgItemText(kLines, "one\r\ntwo\r\n\xff");
    EXPECT_EQ("one\r\ntwo\r\n\xff", Text(kLines));  // unedited: exactly its bytes
    EXPECT_TRUE(m_events.m_log.size() == 1);        // setting it told nothing
    QPlainTextEdit* pLines = Item<QPlainTextEdit>(kLines);
    // The typed keys must land after the last line, wherever setting the text left the cursor.
    pLines->moveCursor(QTextCursor::End);
    QTest::keyClicks(pLines, QStringLiteral("x"));
    QTest::keyClick(pLines, Qt::Key_Return);
    QTest::keyClicks(pLines, QStringLiteral("three"));
    // One edit has the whole text encoded anew: the old byte 0xFF becomes the two bytes C3 BF. The
    // Return key adds a \r\n like the breaks already there.
    EXPECT_EQ("one\r\ntwo\r\n\xc3\xbfx\r\nthree", Text(kLines));  // the line breaks kept

    m_pWnd->SetDlgItemText(kLabel, "na\xefve");
    EXPECT_EQ(QString::fromLatin1("na\xefve"), Item<QLabel>(kLabel)->text());
    EXPECT_EQ("na\xefve", Text(kLabel));
}

TEST_F(ControlsTest, EditsTakeTextsOfAnyLengthFromTheCode) {
    // Longer than the 32767 characters a QLineEdit takes by default, so that limit has to be
    // raised for the text to arrive whole.
    const std::string text(70000, 'z');
    m_pWnd->SetDlgItemText(kEdit, text.c_str());
    EXPECT_EQ(text.size(), Text(kEdit).size());
    m_pWnd->LimitText(kEdit, 10);
    EXPECT_EQ(text.size(), Text(kEdit).size());  // a limit never cuts what is there
    m_pWnd->SetDlgItemText(kEdit, "");
    // The field is emptied first, as the long text is already over the limit. Of the 20 keys
    // typed, 10 are taken.
    QTest::keyClicks(Item<QLineEdit>(kEdit), QString(20, QLatin1Char('q')));
    EXPECT_EQ(std::string(10, 'q'), Text(kEdit));
}

TEST_F(ControlsTest, ATabClickedIsToldAndTheTabsStayUntilTheCodeSelects) {
    EXPECT_EQ(0, m_pWnd->AddTab(kTabs, "First"));
    EXPECT_EQ(1, m_pWnd->AddTab(kTabs, "Second"));
    auto pPage = m_pWnd->CreateTabPage(kTabs, 1, kPageTemplate, nullptr);
    ASSERT_NE(nullptr, pPage);
    EXPECT_EQ(0, m_pWnd->GetSelectedTab(kTabs));
    EXPECT_TRUE(platform::ui::automation::ClickTab(m_pWnd.get(), kTabs, 1));
    // The click is only reported. The dialog's code may refuse the change, so the old tab stays
    // selected until SelectTab is called.
    EXPECT_EQ(0, m_pWnd->GetSelectedTab(kTabs));
    EXPECT_EQ((std::vector<std::string>{"tab 26 1"}), m_events.m_log);
    m_pWnd->SelectTab(kTabs, 1);
    EXPECT_EQ(1, m_pWnd->GetSelectedTab(kTabs));
    // Still just the click: a selection made by the code is not reported.
    EXPECT_EQ(1u, m_events.m_log.size());
    EXPECT_TRUE(pPage->IsWindowVisible());
}

}  // namespace
