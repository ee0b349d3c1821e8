// The data exchange as a table, against the headless double and the Qt windows alike: a field
// of a kind with its limit or range, a value loaded into its control, maybe a text typed over
// it, and what the save makes of it: the stored value, or the one-button message with the
// focus on the field and the old value kept.
#include "admin/data_exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/admin/ui_backends.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::EDIT_NO_LIMIT;
using platform::ui::ItemKind;
using platform::ui::Window;

// Runs the admin data exchange through a table of cases and three narrower tests, once for each UI
// backend named at the end. One dialog template supplies a control of each kind, and the fixture
// builds a fresh window from it for each test. A case moves in one direction at a time: a load
// exchange puts the variable into the control, the backend may type over it, and a second exchange
// saves it back. Its Finish result, the variable, the recorded prompts and the focus are then
// compared with the row.
constexpr int IDC_NUMBER = 4201;
constexpr int IDC_TEXT = 4202;
constexpr int IDC_LINES = 4203;
constexpr int IDC_COMBO = 4204;
constexpr int IDC_CHECK = 4205;
constexpr int IDC_PASSWORD = 4206;

const DialogItem kItems[] = {
    {ItemKind::Edit, IDC_NUMBER, nullptr, 0, 0},
    {ItemKind::Edit, IDC_TEXT, nullptr, 1, 0},
    {ItemKind::MultiLineEdit, IDC_LINES, nullptr, 2, 0},
    {ItemKind::ComboBox, IDC_COMBO, nullptr, 3, 0},
    {ItemKind::CheckBox, IDC_CHECK, "Check", 4, 0},
    {ItemKind::PasswordEdit, IDC_PASSWORD, nullptr, 5, 0},
};
// The item array decays to a pointer here, so the trailing 6 is its length and has to change
// together with kItems.
const DialogTemplate kTemplate = {4200, "Exchange", kItems, 6};

// Overrides nothing: the tests drive the exchange themselves, so the window needs an events object
// but no reactions.
class NoEvents : public platform::ui::WindowEvents {};

enum class Kind { Number, Text, Lines, Combo, Password };

struct ExchangeCase {
    const char* pszName;
    Kind kind;
    DWORD nMin;  // numbers: the range; texts: nMax is the limit (EDIT_NO_LIMIT for none)
    DWORD nMax;
    std::string loaded;      // numbers: decimal
    const char* pszTyped;    // NULL: saved as loaded
    std::string stored;      // what the field holds after the save (the old value on a failure)
    const char* pszMessage;  // NULL: no message
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// A hex escape swallows every hex digit after it, so the characters following \xe9 and \xef must
// not be hex digits; the space and the v end them here.
const std::string kLatin1 = "caf\xe9 na\xefve \xff\xfe";  // not UTF-8
const std::string kUtf8 = "caf\xc3\xa9";
const std::string kText300 = Repeat('t', 300);
const std::string kText40k = Repeat('a', 40000);
// 70005 characters, past what a 16-bit length could hold, with a line break near the end so that a
// cut or altered tail shows up.
const std::string kText70k = Repeat('b', 70000) + "\r\nend";
// Named objects because pszTyped is a bare pointer: c_str() of a temporary would dangle once the
// table is built. They must also stand above kCases, since globals of one file are initialised in
// the order they are written.
const std::string kTyped300 = Repeat('y', 300);
const std::string kTyped260 = Repeat('x', 260);

// The limit acts differently on typing and on stored values. 300 typed characters are cut to 260
// by the control and saved without a message, while a stored text of 261 is shown whole and
// refused at the save. "Huge" is above the largest 64-bit number, so a conversion that wrapped or
// overflowed would be caught.
const ExchangeCase kCases[] = {
    {"Zero", Kind::Number, 0, 32000, "5", "0", "0", nullptr},
    {"Largest", Kind::Number, 0, 32000, "5", "32000", "32000", nullptr},
    {"AboveTheRange", Kind::Number, 0, 32000, "5", "32001", "5",
     "Enter a whole number from 0 to 32000."},
    {"Negative", Kind::Number, 0, 32000, "5", "-1", "5", "Enter a whole number from 0 to 32000."},
    {"NotANumber", Kind::Number, 0, 32000, "5", "12a", "5",
     "Enter a whole number from 0 to 32000."},
    {"Empty", Kind::Number, 0, 32000, "5", "", "5", "Enter a whole number from 0 to 32000."},
    {"Blanks", Kind::Number, 0, 32000, "5", " 12 ", "12", nullptr},
    {"Huge", Kind::Number, 0, 32000, "5", "99999999999999999999", "5",
     "Enter a whole number from 0 to 32000."},
    {"LargestPort", Kind::Number, 0, 65535, "80", "65535", "65535", nullptr},
    {"PortTooLarge", Kind::Number, 0, 65535, "80", "65536", "80",
     "Enter a whole number from 0 to 65535."},
    {"LoadedUnchanged", Kind::Number, 0, 32000, "32000", nullptr, "32000", nullptr},
    {"Text260", Kind::Text, 0, 260, "", nullptr, "", nullptr},
    {"Typed260", Kind::Text, 0, 260, "", kTyped260.c_str(), kTyped260, nullptr},
    {"TypedPastTheLimit", Kind::Text, 0, 260, "", kTyped300.c_str(), Repeat('y', 260), nullptr},
    {"Stored260", Kind::Text, 0, 260, Repeat('s', 260), nullptr, Repeat('s', 260), nullptr},
    {"Stored261", Kind::Text, 0, 260, Repeat('s', 261), nullptr, Repeat('s', 261),
     "Enter no more than 260 characters."},
    {"Stored300", Kind::Text, 0, 260, kText300, nullptr, kText300,
     "Enter no more than 260 characters."},
    {"Text40000", Kind::Text, 0, EDIT_NO_LIMIT, kText40k, nullptr, kText40k, nullptr},
    {"Text70000", Kind::Text, 0, EDIT_NO_LIMIT, Repeat('c', 70000), nullptr, Repeat('c', 70000),
     nullptr},
    {"Latin1Text", Kind::Text, 0, 260, kLatin1, nullptr, kLatin1, nullptr},
    {"Utf8Text", Kind::Text, 0, 260, kUtf8, nullptr, kUtf8, nullptr},
    {"TypedUtf8", Kind::Text, 0, 260, kLatin1, kUtf8.c_str(), kUtf8, nullptr},
    {"Lines40000", Kind::Lines, 0, EDIT_NO_LIMIT, kText40k, nullptr, kText40k, nullptr},
    {"Lines70000", Kind::Lines, 0, EDIT_NO_LIMIT, kText70k, nullptr, kText70k, nullptr},
    {"Latin1Lines", Kind::Lines, 0, EDIT_NO_LIMIT, kLatin1 + "\r\n" + kLatin1, nullptr,
     kLatin1 + "\r\n" + kLatin1, nullptr},
    {"Combo40000", Kind::Combo, 0, EDIT_NO_LIMIT, kText40k, nullptr, kText40k, nullptr},
    {"Latin1Combo", Kind::Combo, 0, 260, kLatin1, nullptr, kLatin1, nullptr},
    {"ComboTooLong", Kind::Combo, 0, 260, kText300, nullptr, kText300,
     "Enter no more than 260 characters."},
    {"Password", Kind::Password, 0, 260, "secret", "n3w", "n3w", nullptr},
};

// There is no default label, so a compiler can warn when a new Kind is left out; the 0 after the
// switch matches no control of the template.
int IdOf(Kind kind) {
    switch (kind) {
        case Kind::Number:
            return IDC_NUMBER;
        case Kind::Text:
            return IDC_TEXT;
        case Kind::Lines:
            return IDC_LINES;
        case Kind::Combo:
            return IDC_COMBO;
        case Kind::Password:
            return IDC_PASSWORD;
    }
    return 0;
}

class DataExchangeTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        m_pUi = admin_test::MakeBackend(GetParam());
        m_pWnd = m_pUi->Parent()->CreateChildDialog(kTemplate, &m_events);
    }
    // The window goes before the backend whose parent window created it. m_events is a plain
    // member and outlives both.
    void TearDown() override {
        m_pWnd.reset();
        m_pUi.reset();
    }

    std::unique_ptr<admin_test::UiBackend> m_pUi;
    NoEvents m_events;
    std::unique_ptr<Window> m_pWnd;
};

TEST_P(DataExchangeTest, SavesWhatWasTypedOrLoadedOrRefusesIt) {
    for (const ExchangeCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // The backend and window are shared by all rows, so prompts of an earlier row would
        // otherwise spoil this row's count.
        m_pUi->Prompter().Clear();
        const int nId = IdOf(c.kind);
        std::string stored;
        BOOL bSaved = FALSE;
        if (c.kind == Kind::Number) {
            DWORD value = static_cast<DWORD>(std::stoul(c.loaded));
            {
                // The block ends the load exchange before anything is typed or saved.
                CDataExchange load(m_pWnd.get(), FALSE);
                DDX_Number(&load, nId, value, c.nMin, c.nMax);
            }
            EXPECT_EQ(c.loaded, std::string(m_pWnd->GetDlgItemText(nId)));
            if (c.pszTyped != nullptr) {
                ASSERT_TRUE(m_pUi->Type(m_pWnd.get(), nId, c.pszTyped));
            }
            CDataExchange save(m_pWnd.get(), TRUE);
            DDX_Number(&save, nId, value, c.nMin, c.nMax);
            bSaved = save.Finish();
            stored = std::to_string(value);
        } else {
            // Built from pointer and length rather than by scanning for a terminator; the save
            // side reads the bytes back the same way.
            CString value(c.loaded.data(), static_cast<int>(c.loaded.size()));
            const int nLimit = static_cast<int>(c.nMax);
            {
                CDataExchange load(m_pWnd.get(), FALSE);
                DDX_Text(&load, nId, value, nLimit);
            }
            // The control shows the whole text, never a cut one.
            EXPECT_EQ(c.loaded.size(),
                      static_cast<size_t>(m_pWnd->GetDlgItemText(nId).GetLength()));
            if (c.pszTyped != nullptr) {
                ASSERT_TRUE(m_pUi->Type(m_pWnd.get(), nId, c.pszTyped));
            }
            CDataExchange save(m_pWnd.get(), TRUE);
            // Only the save differs for a combo box: its load above goes through DDX_Text like the
            // other text kinds.
            c.kind == Kind::Combo ? DDX_CBString(&save, nId, value, nLimit)
                                  : DDX_Text(&save, nId, value, nLimit);
            bSaved = save.Finish();
            stored.assign(value.GetString(), static_cast<size_t>(value.GetLength()));
        }
        EXPECT_EQ(c.stored.size(), stored.size());
        // Compared inside EXPECT_TRUE so that a mismatch prints 80 characters rather than two
        // texts of up to 70005; the size check before it tells a cut text from a changed one.
        EXPECT_TRUE(c.stored == stored) << stored.substr(0, 80);
        EXPECT_EQ(c.pszMessage == nullptr, bSaved != FALSE);
        if (c.pszMessage != nullptr) {
            // Fatal, because the next lines index the first element.
            ASSERT_EQ(1u, m_pUi->Prompter().m_questions.size());
            EXPECT_EQ(c.pszMessage, m_pUi->Prompter().m_questions[0]);
            // The mask drops the icon and default-button bits, leaving just the set of buttons.
            EXPECT_EQ(MB_OK, m_pUi->Prompter().m_types[0] & MB_TYPEMASK);
            EXPECT_EQ(nId, m_pWnd->GetFocusItem());
        } else {
            EXPECT_TRUE(m_pUi->Prompter().m_questions.empty());
        }
    }
}

TEST_P(DataExchangeTest, CheckBoxesGoBothWays) {
    for (const BOOL bLoaded : {TRUE, FALSE}) {
        BOOL value = bLoaded;
        {
            CDataExchange load(m_pWnd.get(), FALSE);
            DDX_Check(&load, IDC_CHECK, value);
        }
        EXPECT_EQ(bLoaded, m_pWnd->IsDlgButtonChecked(IDC_CHECK));
        // The control is set opposite to the variable, so a save that did nothing would leave the
        // old value and fail below.
        m_pWnd->CheckDlgButton(IDC_CHECK, !bLoaded);
        CDataExchange save(m_pWnd.get(), TRUE);
        DDX_Check(&save, IDC_CHECK, value);
        EXPECT_TRUE(save.Finish());
        EXPECT_EQ(!bLoaded, value);
    }
}

// A page keeps the fields taken before a failure; an entry dialog's exchange takes none.
TEST_P(DataExchangeTest, AFailureKeepsEarlierFieldsOnPagesAndNoneInDialogs) {
    for (const BOOL bAllOrNothing : {FALSE, TRUE}) {
        SCOPED_TRACE(bAllOrNothing ? "dialog" : "page");
        m_pUi->Prompter().Clear();
        CString text = "old";
        DWORD number = 5;
        {
            CDataExchange load(m_pWnd.get(), FALSE);
            DDX_Text(&load, IDC_TEXT, text);
            DDX_Number(&load, IDC_NUMBER, number, 0, 10);
        }
        ASSERT_TRUE(m_pUi->Type(m_pWnd.get(), IDC_TEXT, "new"));
        ASSERT_TRUE(m_pUi->Type(m_pWnd.get(), IDC_NUMBER, "11"));
        CDataExchange save(m_pWnd.get(), TRUE, bAllOrNothing);
        DDX_Text(&save, IDC_TEXT, text);
        DDX_Number(&save, IDC_NUMBER, number, 0, 10);
        save.Fail(IDC_TEXT, "a later check");  // after the first failure: nothing more
        EXPECT_FALSE(save.Finish());
        // The text was taken before the number failed: 11 is above the limit of 10. The page
        // therefore ends with "new", and the all-or-nothing exchange puts "old" back.
        EXPECT_EQ(bAllOrNothing ? "old" : "new", std::string(text));
        EXPECT_EQ(5u, number);
        EXPECT_EQ(1u, m_pUi->Prompter().m_questions.size());
        // The later Fail named the text field, so focus on the number shows that the first failure
        // wins.
        EXPECT_EQ(IDC_NUMBER, m_pWnd->GetFocusItem());
    }
}

// A dialog may exchange a variable of its own exchange function: a later failure undoes it while
// it still exists (under AddressSanitizer an undo after it was gone would be a use after scope).
TEST_P(DataExchangeTest, AFailedDialogExchangeUndoesLocalFieldsWhileTheyExist) {
    ASSERT_TRUE(m_pUi->Type(m_pWnd.get(), IDC_TEXT, "typed"));
    ASSERT_TRUE(m_pUi->Type(m_pWnd.get(), IDC_NUMBER, "11"));
    CString kept = "stored";
    CDataExchange save(m_pWnd.get(), TRUE, TRUE);
    // The lambda plays the exchange function: local is destroyed when it returns, which is before
    // Finish runs.
    [&] {
        CString local = "before";
        DDX_Text(&save, IDC_TEXT, local);
        EXPECT_EQ("typed", std::string(local));
        DWORD number = 5;
        DDX_Number(&save, IDC_NUMBER, number, 0, 10);
        EXPECT_EQ("before", std::string(local)) << "undone at the failure";
        // After the failed number the exchange is no longer active, so kept stays "stored";
        // without this check it would receive "before".
        if (save.Active()) {
            kept = local;
        }
    }();
    EXPECT_FALSE(save.Finish());
    EXPECT_EQ("stored", std::string(kept));
}

INSTANTIATE_TEST_SUITE_P(Backends, DataExchangeTest, ::testing::Values("Headless", "Qt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The parameter doubles as the test name suffix, so a new backend
                             // name may hold only letters, digits and underscores.
                             return std::string(info.param);
                         });

}  // namespace
