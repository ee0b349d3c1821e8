// The table pages on the real Qt widgets, driven with QTest on the offscreen platform: names
// chosen from and typed into the combo boxes of the variable and type-text dialogs, rows
// double-clicked, a stored string-list text over the limit refused at OK, the type-text page's
// reserved fields refilled from the table and written only by a page that was shown; and the
// access pages: rows of the user, group, rule and virtual-directory lists and group members
// double-clicked, OK enabled as names are typed, masked password fields, Enter in the
// directory-access entry box.
#include <gtest/gtest.h>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "admin/config_sheet.h"
#include "admin/directory_access_dialog.h"
#include "admin/group_list_page.h"
#include "admin/rule_list_dialog.h"
#include "admin/site_access_page.h"
#include "admin/string_list_page.h"
#include "admin/type_text_page.h"
#include "admin/user_list_page.h"
#include "admin/variable_list_page.h"
#include "admin/virtual_directory_page.h"
#include "http/table_names.h"
#include "platform/string_resources.h"
#include "platform/ui/dialog_window.h"
#include "tests/admin/ui_backends.h"
#include "tests/support/temp_directory.h"

namespace {

using platform::ui::QtDialogWindow;
using platform::ui::Window;

// Finds a control by its id and gives it as the Qt class asked for. The window must be one of the
// Qt backend, since the result of the dynamic_cast is used at once. The qobject_cast gives null
// for a control of another class, which is why many callers check the pointer first. Asking for
// QWidget fits any control, such as a button to click.
template <class T>
T* WidgetAs(Window* pWnd, int nId) {
    return qobject_cast<T*>(dynamic_cast<QtDialogWindow*>(pWnd)->FindItem(nId));
}

const platform::StringResource kStrings[] = {
    {0x7E00, "built-in text"},
    {0x7E01, "what it is for"},
};
// Both names use the same two strings, with a count of 1, so the tests can tell them apart by name
// alone. The row with the null name ends the table.
const CTemplateVariableDefault kDefaults[] = {
    {"alpha_text", 0x7E00, 1, 0x7E01},
    {"beta_text", 0x7E00, 1, 0x7E01},
    {nullptr, 0, 0, 0},
};

// Each test runs real modal loops. An action that opens a dialog does not return until that dialog
// has closed, so whatever is to happen inside it has to be queued beforehand. Run does this for
// the sheet and InNextDialog for a dialog opened from it, and the two can be nested.
class TableWidgetsTest : public ::testing::Test {
  protected:
    TableWidgetsTest() {
        static const bool s_bRegistered =
            platform::RegisterStringResources(kStrings, std::size(kStrings));
        (void)s_bRegistered;
    }

    // Runs a sheet of the pages; a script that leaves it open ends it with Cancel.
    int Run(std::initializer_list<CPropertyPage*> pages,
            const std::function<void(Window*)>& script) {
        // Each call builds a new sheet and destroys the one before. The sheet is kept after the
        // call, so that a test can still read m_bModified from it.
        m_pSheet = std::make_unique<CConfigSheet>("Tables", m_ui.Parent(), 0);
        for (CPropertyPage* pPage : pages) {
            m_pSheet->AddPage(pPage);
        }
        // The script is queued before DoModal, which does not return until the sheet has ended.
        // For the same reason it may hold references to the arguments: Run is still on the stack
        // while it runs.
        m_ui.Later([&]() {
            script(m_pSheet->GetWindow());
            // A script that pressed OK has already closed the sheet, so Cancel goes just to one
            // that is still open. Without it DoModal would go on waiting.
            if (m_pSheet->GetWindow() != nullptr && m_pSheet->GetWindow()->IsWindowVisible()) {
                m_pSheet->GetWindow()->EndDialog(IDCANCEL);
            }
        });
        return m_pSheet->DoModal();
    }

    // Queues steps for the dialog that the next action opens; a dialog they leave open is
    // closed with Escape.
    void InNextDialog(const std::function<void(Window*)>& steps) {
        // The steps are copied into the queued function, because InNextDialog returns before they
        // run and its argument may be a temporary. What the steps themselves hold by reference
        // must still exist when the dialog opens.
        m_ui.Later([this, steps]() {
            Window* pDialog = platform::ui::automation::ActiveModalWindow();
            // If the action opened nothing, the sheet is still the active modal window. Stopping
            // here keeps the steps from being played on the sheet, and Escape from closing it.
            ASSERT_NE(m_pSheet->GetWindow(), pDialog);
            steps(pDialog);
            if (pDialog->IsWindowVisible()) {
                m_ui.PressEscape(pDialog);
            }
        });
    }

    static void DoubleClickRow(Window* pPage, int nList, int nRow) {
        auto* pList = WidgetAs<QListWidget>(pPage, nList);
        ASSERT_NE(nullptr, pList);
        // The rows of a list widget are drawn on its viewport. The rectangle of an item is in the
        // viewport's coordinates, and the mouse events have to be sent there and not to the list
        // itself. The row must exist, since item() gives null past the end.
        const QPoint at = pList->visualItemRect(pList->item(nRow)).center();
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(pList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Declared before the sheet, and so destroyed after it: the sheet is built on the parent
    // window that this backend supplies.
    admin_test::QtBackend m_ui;
    std::unique_ptr<CConfigSheet> m_pSheet;
};

TEST_F(TableWidgetsTest, TheVariableComboTakesAChosenAndATypedName) {
    CVariableScope scope;
    CVariableListPage page;
    page.m_pScope = &scope;
    page.m_pDefaults = kDefaults;
    const int nResult = Run({&page}, [&](Window* pSheet) {
        // Queued before the click on Add further down, as that click returns when the dialog has
        // closed.
        InNextDialog([&](Window* pDialog) {
            auto* pCombo = WidgetAs<QComboBox>(pDialog, IDC_VARIABLE_NAME);
            ASSERT_NE(nullptr, pCombo);
            ASSERT_EQ(2, pCombo->count());
            // The combo box starts with no name chosen, so the first Down goes to "alpha_text" and
            // the second to "beta_text". That takes OK from disabled to enabled without a letter
            // being typed.
            EXPECT_EQ(QString(), pCombo->currentText());
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            pCombo->setFocus();
            QTest::keyClick(pCombo, Qt::Key_Down);  // the person steps through the list
            QTest::keyClick(pCombo, Qt::Key_Down);
            EXPECT_EQ("beta_text", std::string(pDialog->GetDlgItemText(IDC_VARIABLE_NAME)));
            EXPECT_EQ("what it is for",
                      std::string(pDialog->GetDlgItemText(IDC_VARIABLE_DESCRIPTION)));
            EXPECT_EQ("built-in text", std::string(pDialog->GetDlgItemText(IDC_VARIABLE_DEFAULT)));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
            // Typed over: a name of the person's own.
            pCombo->lineEdit()->selectAll();
            // More letters are typed than the field takes, so it must stop at MAX_NAME. The result
            // matches no built-in name, which empties the description.
            QTest::keyClicks(pCombo->lineEdit(), QString(70, QLatin1Char('N')));
            EXPECT_EQ(CVariableEntryDialog::MAX_NAME, pCombo->lineEdit()->text().size());
            EXPECT_EQ("", std::string(pDialog->GetDlgItemText(IDC_VARIABLE_DESCRIPTION)));
            auto* pText = WidgetAs<QPlainTextEdit>(pDialog, IDC_VARIABLE_TEXT);
            ASSERT_NE(nullptr, pText);
            QTest::keyClicks(pText, QStringLiteral("one"));
            QTest::keyClick(pText, Qt::Key_Return);  // a line break, not the dialog's OK
            QTest::keyClicks(pText, QStringLiteral("two"));
            EXPECT_TRUE(pDialog->IsWindowVisible());
            QTest::mouseClick(WidgetAs<QWidget>(pDialog, IDOK), Qt::LeftButton);
            EXPECT_FALSE(pDialog->IsWindowVisible());
        });
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDC_VARIABLE_ADD), Qt::LeftButton);
        // A double-click on the row opens it again, with its lower-cased name.
        InNextDialog([&](Window* pDialog) {
            // The name typed in capitals was stored in lower case. These steps leave the dialog
            // open, so Escape cancels the edit, and the entry must still be in the scope at the
            // end of the test.
            EXPECT_EQ(std::string(CVariableEntryDialog::MAX_NAME, 'n'),
                      std::string(pDialog->GetDlgItemText(IDC_VARIABLE_NAME)));
        });
        DoubleClickRow(page.GetWindow(), IDC_VARIABLE_LIST, 0);
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(IDOK, nResult);
    EXPECT_TRUE(m_pSheet->m_bModified);
    CString name;
    CString text;
    // The scope holds the one entry the dialog added, so the first position is enough. It is
    // checked before it is used, as an empty scope gives null.
    POSITION pos = scope.GetStartPosition();
    ASSERT_NE(nullptr, pos);
    scope.GetNextText(pos, name, text);
    EXPECT_EQ(std::string(CVariableEntryDialog::MAX_NAME, 'n'), std::string(name));
    // The Return key in a plain text edit gives a single line feed, and that is how the text is
    // stored, with no carriage return added.
    EXPECT_EQ("one\ntwo", std::string(text));
}

TEST_F(TableWidgetsTest, AStoredStringListTextOverTheLimitIsRefusedAtOK) {
    CRegStringList list;
    // One character over the limit of 260, and put straight into the list, because the dialog
    // would not accept it.
    list.AddTail(CString(std::string(261, 'u').c_str()));
    CStringListPage page(kNoCacheUrlsTemplate);
    page.m_pList = &list;
    Run({&page}, [&](Window* pSheet) {
        InNextDialog([&](Window* pDialog) {
            // The stored text is shown at its full length and not cut to the limit. The person
            // sees what is there and is told about it at OK, so nothing is lost unnoticed.
            EXPECT_EQ(261, WidgetAs<QLineEdit>(pDialog, IDC_STRING_TEXT)->text().size());
            QTest::mouseClick(WidgetAs<QWidget>(pDialog, IDOK), Qt::LeftButton);
            EXPECT_TRUE(pDialog->IsWindowVisible());
            // The size is asserted before the first message is read, since indexing an empty list
            // would be undefined.
            ASSERT_EQ(1u, m_ui.Prompter().m_questions.size());
            EXPECT_EQ("Enter no more than 260 characters.", m_ui.Prompter().m_questions[0]);
        });
        // No row is clicked first: the page opens with its row selected, so Edit can be used at
        // once.
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDC_STRING_EDIT), Qt::LeftButton);
    });
    ASSERT_EQ(1, list.GetCount());
    EXPECT_EQ(261, list.GetHead().GetLength());  // Cancel put it back as it was
}

TEST_F(TableWidgetsTest, TypeTextReservedFieldsAreRefilledAndWrittenOnlyWhenShown) {
    CRegStringTable table;
    table.Init();
    CRegStringTable types;
    types.Init();
    types.SetAt("htm", "text/html");
    table.SetAt(http::kWildcardName, "stored");
    CVariableScope scope;
    CVariableListPage first;
    first.m_pScope = &scope;
    CTypeTextPage page;
    page.m_pTable = &table;
    page.m_pContentTypes = &types;
    // Not shown: OnOK does not run, so its empty fields remove nothing.
    EXPECT_EQ(IDOK, Run({&first, &page}, [&](Window* pSheet) {
                  QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDOK), Qt::LeftButton);
              }));
    EXPECT_EQ(1, table.GetCount());
    // The same page object goes into a second sheet, this time alone, so it is the page shown and
    // its OnOK does run.
    const int nResult = Run({&page}, [&](Window* pSheet) {
        Window* pPage = page.GetWindow();
        auto* pDefault = WidgetAs<QLineEdit>(pPage, IDC_TYPE_TEXT_DEFAULT);
        EXPECT_EQ(QStringLiteral("stored"), pDefault->text());
        // Selecting all first makes the typed letters replace the stored text; otherwise they
        // would be added to it.
        pDefault->selectAll();
        QTest::keyClicks(pDefault, QStringLiteral("typed"));
        InNextDialog([&](Window* pDialog) {
            auto* pCombo = WidgetAs<QComboBox>(pDialog, IDC_TYPE_TEXT_NAME);
            // One extension is registered, so one name is offered, and a single Down chooses it.
            // The name alone leaves OK disabled until a text has been typed as well.
            ASSERT_EQ(1, pCombo->count());
            pCombo->setFocus();
            QTest::keyClick(pCombo, Qt::Key_Down);
            EXPECT_EQ("text/html", std::string(pDialog->GetDlgItemText(IDC_TYPE_TEXT_NAME)));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            QTest::keyClicks(WidgetAs<QLineEdit>(pDialog, IDC_TYPE_TEXT_TEXT),
                             QStringLiteral("<IMG SRC=page.gif>"));
            QTest::mouseClick(WidgetAs<QWidget>(pDialog, IDOK), Qt::LeftButton);
        });
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDC_TYPE_TEXT_ADD), Qt::LeftButton);
        EXPECT_EQ(QStringLiteral("stored"), pDefault->text());  // the refill put it back
        pDefault->selectAll();
        // Typed again after the refill. Nothing refills the field between here and OK, so this is
        // the text that ends up in the table.
        QTest::keyClicks(pDefault, QStringLiteral("kept"));
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDOK), Qt::LeftButton);
    });
    EXPECT_EQ(IDOK, nResult);
    // The table's own entries (Lookup would reload a table with no key from the registry once
    // the change counter of an earlier test has moved on).
    const CString* pText = table.PLookup(http::kWildcardName);
    ASSERT_NE(nullptr, pText);
    EXPECT_EQ("kept", std::string(*pText));
    pText = table.PLookup("text/html");
    ASSERT_NE(nullptr, pText);
    EXPECT_EQ("<IMG SRC=page.gif>", std::string(*pText));
}

TEST_F(TableWidgetsTest, ThePasswordFieldsAreMaskedAndGiveNothingToCopy) {
    CRegStringMap users;
    CUserListPage page;
    page.m_pUsers = &users;
    Run({&page}, [&](Window* pSheet) {
        InNextDialog([&](Window* pDialog) {
            // OK follows the name alone: it is enabled while both password fields are still empty.
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            QTest::keyClicks(WidgetAs<QLineEdit>(pDialog, IDC_USER_NAME), QStringLiteral("Bob"));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
            for (const int nId : {IDC_USER_PASSWORD, IDC_USER_CONFIRM}) {
                auto* pEdit = WidgetAs<QLineEdit>(pDialog, nId);
                ASSERT_NE(nullptr, pEdit);
                EXPECT_EQ(QLineEdit::Password, pEdit->echoMode());
                QTest::keyClicks(pEdit, QStringLiteral("hidden"));
                // A known text is put on the clipboard before each copy, so finding it unchanged
                // shows that copying from the masked field did nothing. It is set anew for both
                // fields, so the second check does not lean on the first.
                QGuiApplication::clipboard()->setText(QStringLiteral("before"));
                pEdit->selectAll();
                pEdit->copy();
                EXPECT_EQ(QStringLiteral("before"), QGuiApplication::clipboard()->text());
            }
            QTest::mouseClick(WidgetAs<QWidget>(pDialog, IDOK), Qt::LeftButton);
            EXPECT_FALSE(pDialog->IsWindowVisible());
        });
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDC_USER_ADD), Qt::LeftButton);
    });
    // The user typed as "Bob" is stored under the lower-case key "bob".
    const CString* pStored = users.PLookup("bob");
    ASSERT_NE(nullptr, pStored);
    // Find gives the position of the match, so 0 means the stored value starts with this prefix; a
    // text without it would give -1. The typed "hidden" is therefore not what is stored.
    EXPECT_EQ(0, pStored->Find("$y$"));
}

TEST_F(TableWidgetsTest, DoubleClickedUserAndGroupRowsOpenTheirDialogs) {
    CRegStringMap users;
    users.SetAt("alice", "");
    users.SetAt("bob", "");
    CRegGroupMap groups;
    CRegStringMap staff;
    // A group is a map with its members' names as keys and empty values, so this makes alice the
    // one member of the group added below.
    staff.SetAt("alice", "");
    groups.SetAt("staff", staff);
    CUserListPage userPage;
    userPage.m_pUsers = &users;
    CGroupListPage groupPage;
    groupPage.m_pUsers = &users;
    groupPage.m_pGroups = &groups;
    Run({&userPage, &groupPage}, [&](Window* pSheet) {
        // The order of the users in the list is not known, so the name is read from the row and
        // compared with what the dialog shows. It may be alice or bob.
        const std::string row(userPage.GetWindow()->GetItemText(IDC_USER_LIST, 0));
        InNextDialog([&](Window* pDialog) {
            auto* pName = WidgetAs<QLineEdit>(pDialog, IDC_USER_NAME);
            ASSERT_NE(nullptr, pName);
            EXPECT_EQ(row, pName->text().toStdString());
            for (const int nId : {IDC_USER_PASSWORD, IDC_USER_CONFIRM}) {
                auto* pEdit = WidgetAs<QLineEdit>(pDialog, nId);
                ASSERT_NE(nullptr, pEdit);
                EXPECT_EQ(QLineEdit::Password, pEdit->echoMode());
                EXPECT_EQ(QString(), pEdit->text());
            }
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
            // OK is checked after each change of the name: disabled once the name is deleted,
            // enabled again after one letter. The empty password fields do not hold it back.
            pName->selectAll();
            QTest::keyClick(pName, Qt::Key_Delete);
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            QTest::keyClicks(pName, QStringLiteral("a"));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
        });
        DoubleClickRow(userPage.GetWindow(), IDC_USER_LIST, 0);

        // Tabs count from 0, so 1 is the group page. It has to be shown before its button and its
        // list can be clicked.
        ASSERT_TRUE(m_ui.ClickTab(pSheet, IDC_SHEET_TABS, 1));
        // A new group: OK only once it has a name.
        InNextDialog([&](Window* pDialog) {
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            QTest::keyClicks(WidgetAs<QLineEdit>(pDialog, IDC_GROUP_NAME), QStringLiteral("x"));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
        });
        QTest::mouseClick(WidgetAs<QWidget>(groupPage.GetWindow(), IDC_GROUP_ADD), Qt::LeftButton);
        // The group's row opens it; a member double-clicked leaves and is offered again.
        InNextDialog([&](Window* pDialog) {
            EXPECT_EQ("staff", std::string(pDialog->GetDlgItemText(IDC_GROUP_NAME)));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
            // There are two users and alice is in the group, so one name is among the members and
            // one among the users on offer. The double-click moves alice across, which makes it 0
            // and 2: a user is in one list or the other, not in both.
            ASSERT_EQ(1, pDialog->GetCount(IDC_GROUP_MEMBERS));
            EXPECT_EQ(1, pDialog->GetCount(IDC_GROUP_USERS));
            DoubleClickRow(pDialog, IDC_GROUP_MEMBERS, 0);
            EXPECT_EQ(0, pDialog->GetCount(IDC_GROUP_MEMBERS));
            EXPECT_EQ(2, pDialog->GetCount(IDC_GROUP_USERS));
        });
        DoubleClickRow(groupPage.GetWindow(), IDC_GROUP_LIST, 0);
    });
    // Both dialogs ended with Escape: nothing changed.
    EXPECT_EQ(2, users.GetCount());
    ASSERT_EQ(1, groups.GetCount());
    // Looked up afresh in the table, to show that alice, moved out in the dialog, is still a
    // member after Escape.
    CRegStringMap* pStaff = groups.PLookup("staff");
    ASSERT_NE(nullptr, pStaff);
    EXPECT_NE(nullptr, pStaff->PLookup("alice"));
}

TEST_F(TableWidgetsTest, ARuleRowOpensByDoubleClickAndEnterOpensAnEntrysRules) {
    // A document root with a single file "f", so the directory-access dialog has exactly one entry
    // to offer, "/f".
    test_support::TempDirectory root;
    root.Write("f", "");
    CHttpSiteSettings site;
    site.m_strDocumentRoot = root.Path().c_str();
    // The rule dialog splits this line into its parts; the checks below expect ALLOW as the action
    // and alice as the person it is for.
    site.m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    CSiteAccessPage page(IDD_SITE_ACCESS_HTTP);
    // Both pointers name the same site object.
    page.m_pSettings = &site;
    page.m_pHttpSettings = &site;
    Run({&page}, [&](Window* pSheet) {
        InNextDialog([&](Window* pList) {
            // Nested on purpose: this runs inside the rule list and queues the steps for the rule
            // dialog before the double-click opens it. Escape then closes the rule dialog first
            // and the list after it.
            InNextDialog([&](Window* pRule) {
                EXPECT_EQ("ALLOW", std::string(pRule->GetDlgItemText(IDC_RULE_ACTION)));
                EXPECT_EQ("alice", std::string(pRule->GetDlgItemText(IDC_RULE_WHO)));
            });
            DoubleClickRow(pList, IDC_RULE_LIST, 0);
        });
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDC_SITE_ACCESS_RULES), Qt::LeftButton);

        InNextDialog([&](Window* pDialog) {
            auto* pCombo = WidgetAs<QComboBox>(pDialog, IDC_DIRACCESS_ENTRIES);
            ASSERT_NE(nullptr, pCombo);
            ASSERT_EQ(1, pCombo->count());
            EXPECT_EQ(QStringLiteral("/f"), pCombo->itemText(0));
            // Set from inside the queued steps. The key press returns after the rule list has
            // closed, so the flag can be read right after it and the variable still exists when
            // the steps write to it.
            bool bOpened = false;
            InNextDialog([&](Window* pList) {
                bOpened = true;
                EXPECT_EQ(0, pList->GetCount(IDC_RULE_LIST));
            });
            pCombo->lineEdit()->setFocus();
            QTest::keyClicks(pCombo->lineEdit(), QStringLiteral("/f"));
            // Return must open the rules of the entry typed and not press the dialog's OK, so the
            // test checks both that a list opened and that this dialog is still there.
            QTest::keyClick(pCombo->lineEdit(), Qt::Key_Return);
            EXPECT_TRUE(bOpened);
            EXPECT_TRUE(pDialog->IsWindowVisible());
        });
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDC_SITE_DIRECTORY_ACCESS), Qt::LeftButton);
    });
    // The rules of "/f" were opened and left with Escape, and that must not create a rules file
    // beside the entry.
    EXPECT_FALSE(root.Exists("f.rules"));
}

TEST_F(TableWidgetsTest, AVirtualDirectoryTakesOKOnlyWithBothTextsAndItsRowOpensIt) {
    CRegVirtualDirectoryTable table;
    CVirtualDirectory docs;
    docs.m_strDirectory = "/srv/docs";
    // The alias is the key in the table and the directory is in the record, so the row's dialog
    // has to bring the two together.
    table.SetAt("docs", docs);
    CVirtualDirectoryPage page;
    page.m_pTable = &table;
    Run({&page}, [&](Window* pSheet) {
        InNextDialog([&](Window* pDialog) {
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            // The alias alone is not enough. One character in each field is what turns OK on, so
            // the button follows whether both are filled and says nothing about the directory
            // itself.
            QTest::keyClicks(WidgetAs<QLineEdit>(pDialog, IDC_VDIR_ALIAS), QStringLiteral("a"));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            QTest::keyClicks(WidgetAs<QLineEdit>(pDialog, IDC_VDIR_DIRECTORY), QStringLiteral("/"));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
        });
        QTest::mouseClick(WidgetAs<QWidget>(pSheet, IDC_VDIR_ADD), Qt::LeftButton);
        InNextDialog([&](Window* pDialog) {
            EXPECT_EQ("docs", std::string(pDialog->GetDlgItemText(IDC_VDIR_ALIAS)));
            EXPECT_EQ("/srv/docs", std::string(pDialog->GetDlgItemText(IDC_VDIR_DIRECTORY)));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
        });
        DoubleClickRow(page.GetWindow(), IDC_VDIR_LIST, 0);
    });
    // Both dialogs were left open by their steps and so closed with Escape: the alias "a" was not
    // added, and "docs" is still there after its edit was cancelled.
    EXPECT_EQ(1, table.GetCount());
}

}  // namespace
