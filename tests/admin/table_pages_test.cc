// The table pages on the headless windows: rows and item data after every action, the
// selection after each rebuild, Edit then Cancel putting the entry back, the duplicate rules,
// OK enabled only with the required fields, only the variable page marking its sheet, and
// entries of a parent table never listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/content_type_page.h"
#include "admin/host_name_page.h"
#include "admin/named_record_page.h"
#include "admin/redirect_list_page.h"
#include "admin/string_list_page.h"
#include "admin/type_text_page.h"
#include "admin/variable_list_page.h"
#include "http/table_names.h"
#include "platform/socket.h"
#include "platform/string_resources.h"
#include "tests/admin/table_fixture.h"

namespace {

using admin_test::HeadlessWindow;
using admin_test::TablePageTest;
using Strings = std::vector<std::string>;

// ---- variables ------------------------------------------------------------------------------

const platform::StringResource kTestStrings[] = {
    {0x7F00, "<P>first "},
    {0x7F01, "second</P>"},
    {0x7F02, "What the test's pages show"},
};
// The fields are a variable name, the id of its first string, how many strings in a row make up
// its default text, and the id of its description. Here id 0x7F00 with a count of 2 joins
// "<P>first " and "second</P>" into "<P>first second</P>", and 0x7F02 is the description. The page
// gets a bare pointer with no length, so the row with the null name has to stay last to end the
// table.
const CTemplateVariableDefault kTestDefaults[] = {
    {"page_text", 0x7F00, 2, 0x7F02},
    {nullptr, 0, 0, 0},
};

// The order of the members matters: m_scope is built with the address of m_parent, and m_page
// comes last so that it is destroyed before the scope it points at.
class VariablePageTest : public TablePageTest {
  protected:
    VariablePageTest() {
        // gtest builds a new fixture object for every test, so the static makes the registration
        // run once per process. The cast to void keeps the compiler from warning about a variable
        // that is not read.
        static const bool s_bRegistered =
            platform::RegisterStringResources(kTestStrings, std::size(kTestStrings));
        (void)s_bRegistered;
        // The page works on the test's own scope through this pointer, so a test can fill the
        // scope before the sheet opens and read the result from it after the sheet has ended.
        m_page.m_pScope = &m_scope;
        m_page.m_pDefaults = kTestDefaults;
    }
    CVariableScope m_parent;
    CVariableScope m_scope{&m_parent};
    CVariableListPage m_page;
};

TEST_F(VariablePageTest, AddListsTheNameLowerCasedAndMarksTheSheet) {
    // This entry is set before the sheet opens, so the empty list checked first in the script
    // shows that the page reads its own scope and not the parent it is linked to.
    m_parent.SetText("inherited", "from the parent");
    const int nResult = RunSheet(m_page, [&](HeadlessWindow* pPage) {
        EXPECT_EQ(Strings{}, Rows(pPage, IDC_VARIABLE_LIST));
        EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_VARIABLE_ADD));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_VARIABLE_EDIT));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_VARIABLE_REMOVE));
        // A row is the name, a tab and the text, so one tab stop is enough to line up the second
        // column.
        EXPECT_EQ(std::vector<int>{40}, pPage->TabStops(IDC_VARIABLE_LIST));
        InDialog(pPage, IDC_VARIABLE_ADD, [&](HeadlessWindow* pDialog) {
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            EXPECT_EQ(platform::ui::ItemKind::MultiLineEdit, pDialog->Kind(IDC_VARIABLE_TEXT));
            // The name alone turns OK on. The text is optional, as the second Add below shows by
            // typing none and still being accepted.
            ASSERT_TRUE(pDialog->Type(IDC_VARIABLE_NAME, "Greeting"));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
            ASSERT_TRUE(pDialog->Type(IDC_VARIABLE_TEXT, "line one\r\nline two"));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        // The typed "Greeting" is stored as "greeting", while the CR LF inside the text comes
        // through to the row as typed.
        EXPECT_EQ(Strings{"greeting\tline one\r\nline two"}, Rows(pPage, IDC_VARIABLE_LIST));
        EXPECT_EQ(0, pPage->GetCurSel(IDC_VARIABLE_LIST));
        EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_VARIABLE_EDIT));
        EXPECT_TRUE(m_pSheet->m_bModified);
        // A name of the parent scope is free in this one.
        InDialog(pPage, IDC_VARIABLE_ADD, [&](HeadlessWindow* pDialog) {
            // The dialog being gone after the click on OK is how these tests tell that an entry
            // was accepted; a refused one stays open and leaves a message.
            ASSERT_TRUE(pDialog->Type(IDC_VARIABLE_NAME, "INHERITED"));
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_FALSE(pDialog->IsWindowVisible());
        });
        EXPECT_EQ(2, pPage->GetCount(IDC_VARIABLE_LIST));
        EXPECT_TRUE(TakeMessages().empty());
    });
    EXPECT_EQ(IDOK, nResult);
    CString name;
    CString text;
    Strings names;
    // GetNextText moves pos on and sets it to null after the last entry, so the loop has no step
    // of its own. The names are sorted afterwards because a map promises no order.
    for (POSITION pos = m_scope.GetStartPosition(); pos;) {
        m_scope.GetNextText(pos, name, text);
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((Strings{"greeting", "inherited"}), names);
    EXPECT_EQ(1, m_parent.m_Table.GetCount());  // the parent was never touched
}

TEST_F(VariablePageTest, ABuiltInNameShowsItsJoinedDefaultAndDescription) {
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InDialog(pPage, IDC_VARIABLE_ADD, [&](HeadlessWindow* pDialog) {
            // One name is offered although kTestDefaults has two rows, since the row with the null
            // name is the end mark and not a choice.
            ASSERT_EQ(1, pDialog->GetCount(IDC_VARIABLE_NAME));
            ASSERT_TRUE(pDialog->Choose(IDC_VARIABLE_NAME, 0));
            EXPECT_EQ("page_text", std::string(pDialog->GetDlgItemText(IDC_VARIABLE_NAME)));
            EXPECT_EQ("<P>first second</P>",
                      std::string(pDialog->GetDlgItemText(IDC_VARIABLE_DEFAULT)));
            EXPECT_EQ("What the test's pages show",
                      std::string(pDialog->GetDlgItemText(IDC_VARIABLE_DESCRIPTION)));
            // "PAGE_TEXTS" is one letter longer than the built-in name, so it shows that the whole
            // name is compared and not its beginning. "Page_Text" below then finds the built-in
            // again, which shows that case does not count.
            ASSERT_TRUE(pDialog->Type(IDC_VARIABLE_NAME, "PAGE_TEXTS"));
            EXPECT_NE(
                std::string::npos,
                std::string(pDialog->GetDlgItemText(IDC_VARIABLE_DEFAULT)).find("no built-in"));
            EXPECT_EQ("", std::string(pDialog->GetDlgItemText(IDC_VARIABLE_DESCRIPTION)));
            ASSERT_TRUE(pDialog->Type(IDC_VARIABLE_NAME, "Page_Text"));
            EXPECT_EQ("What the test's pages show",
                      std::string(pDialog->GetDlgItemText(IDC_VARIABLE_DESCRIPTION)));
        });
    });
}

TEST_F(VariablePageTest, ANameInTheScopeIsRefusedAndEditCancelPutsTheEntryBackAndMarks) {
    m_scope.SetText("page_text", "mine");
    m_scope.SetText("other", "two");
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        // Both entries are set straight into the scope before the sheet opens, one under a
        // built-in name and one under a name of its own. Both are rows, since the list shows what
        // the scope holds whether or not a default exists.
        ASSERT_EQ(2, pPage->GetCount(IDC_VARIABLE_LIST));
        // A built-in name the scope holds is offered and refused at OK.
        InDialog(pPage, IDC_VARIABLE_ADD, [&](HeadlessWindow* pDialog) {
            ASSERT_TRUE(pDialog->Choose(IDC_VARIABLE_NAME, 0));
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_TRUE(pDialog->IsWindowVisible());
        });
        EXPECT_EQ(Strings{"This scope already has a variable of that name."}, TakeMessages());
        EXPECT_FALSE(m_pSheet->m_bModified);  // an Add ended with Cancel changes nothing
        // Edit renamed to another entry's name: refused; Cancel puts the entry back.
        const Strings before = Rows(pPage, IDC_VARIABLE_LIST);
        const std::string first = before[0].substr(0, before[0].find('\t'));
        // The new name has to belong to the row not being edited, so it depends on what row 0
        // holds: "other" is renamed to "PAGE_TEXT", and "page_text" to "Other". The capitals make
        // the duplicate check prove that it ignores case.
        const char* pszOther = first == "other" ? "PAGE_TEXT" : "Other";
        InDialogByDoubleClick(pPage, IDC_VARIABLE_LIST, 0, [&](HeadlessWindow* pDialog) {
            EXPECT_EQ(first, std::string(pDialog->GetDlgItemText(IDC_VARIABLE_NAME)));
            ASSERT_TRUE(pDialog->Type(IDC_VARIABLE_NAME, pszOther));
            ASSERT_TRUE(pDialog->Type(IDC_VARIABLE_TEXT, "changed"));
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_TRUE(pDialog->IsWindowVisible());
        });
        EXPECT_EQ(1u, TakeMessages().size());
        EXPECT_EQ(2, pPage->GetCount(IDC_VARIABLE_LIST));
        // The entry was taken out and put back, so it may come back at another place in the list.
        // Sorting both copies compares the contents and leaves the order open.
        Strings after = Rows(pPage, IDC_VARIABLE_LIST);
        std::sort(after.begin(), after.end());
        Strings sorted = before;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, after);
        EXPECT_TRUE(m_pSheet->m_bModified);  // Edit marks, also when cancelled
        // Edit keeping its own name is accepted.
        InDialog(pPage, IDC_VARIABLE_EDIT, [&](HeadlessWindow* pDialog) {
            ASSERT_TRUE(pDialog->Type(IDC_VARIABLE_TEXT, "kept"));
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_FALSE(pDialog->IsWindowVisible());
        });
        EXPECT_TRUE(TakeMessages().empty());
        // Remove asks nothing; removing every row disables Edit and Remove.
        ASSERT_TRUE(pPage->Click(IDC_VARIABLE_REMOVE));
        ASSERT_TRUE(pPage->Click(IDC_VARIABLE_REMOVE));
        EXPECT_EQ(0, pPage->GetCount(IDC_VARIABLE_LIST));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_VARIABLE_EDIT));
        // Click gives false when the button cannot be pressed, so this line checks that Remove is
        // disabled along with Edit.
        EXPECT_FALSE(pPage->Click(IDC_VARIABLE_REMOVE));
        EXPECT_TRUE(TakeMessages().empty());
    });
}

// ---- redirects -------------------------------------------------------------------------------

class RedirectPageTest : public TablePageTest {
  protected:
    // The parent table is linked by hand and the page is given the inner table. The test puts an
    // entry in the parent, which would turn up as a second row if the page followed that link.
    RedirectPageTest() {
        m_table.Init();
        m_parent.Init();
        m_table.m_pParent = &m_parent;
        m_page.m_pRedirects = &m_table;
    }
    // The parent is declared before the table that points at it, so it is destroyed after it; the
    // page, last in the class, goes first.
    CRegPathTable m_parent;
    CRegPathTable m_table;
    CRedirectListPage m_page;
};

TEST_F(RedirectPageTest, PathsAreLowerCasedAnExistingPathIsReplacedAndNothingMarks) {
    m_parent.SetAt("/parent", "/x");
    m_table.SetAt("/Old", "/there");  // stored with capitals, as a hand-made key may be
    const int nResult = RunSheet(m_page, [&](HeadlessWindow* pPage) {
        EXPECT_EQ(Strings{"/Old\t/there"}, Rows(pPage, IDC_REDIRECT_LIST));
        // Edit then Cancel: put back under the lower-cased path.
        InDialog(pPage, IDC_REDIRECT_EDIT, [&](HeadlessWindow* pDialog) {
            // The new target is typed and then dropped with the dialog, so the row keeps "/there".
            // What does change is the key: "/Old" was taken out as stored and goes back in as
            // "/old".
            ASSERT_TRUE(pDialog->Type(IDC_REDIRECT_TARGET, "/elsewhere"));
        });
        EXPECT_EQ(Strings{"/old\t/there"}, Rows(pPage, IDC_REDIRECT_LIST));
        InDialog(pPage, IDC_REDIRECT_ADD, [&](HeadlessWindow* pDialog) {
            // "/OLD" becomes "/old", which the table already has. Unlike the variable page, this
            // one takes it without a message and overwrites the target, so one row is left. A path
            // without a target keeps OK disabled, as the next line checks.
            ASSERT_TRUE(pDialog->Type(IDC_REDIRECT_PATH, "/OLD"));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            ASSERT_TRUE(pDialog->Type(IDC_REDIRECT_TARGET, "http://a.test/\r\nSet-Cookie: x"));
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_TRUE(pDialog->IsWindowVisible());  // a line break never reaches Location
            ASSERT_TRUE(pDialog->Type(IDC_REDIRECT_TARGET, "http://a.test/"));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        // One message in all: it belongs to the target with the line break, and there is none
        // about the path that already existed.
        EXPECT_EQ(Strings{"A redirect target cannot hold a line break."}, TakeMessages());
        EXPECT_EQ(Strings{"/old\thttp://a.test/"}, Rows(pPage, IDC_REDIRECT_LIST));
    });
    EXPECT_EQ(IDOK, nResult);
    // An entry was really changed and the sheet ended with OK, and still the flag is off. The
    // variable page sets it even for a cancelled Edit.
    EXPECT_FALSE(m_pSheet->m_bModified);
}

// ---- content types -------------------------------------------------------------------------

class ContentTypePageTest : public TablePageTest {
  protected:
    ContentTypePageTest() {
        m_table.Init();
        m_page.m_pTable = &m_table;
    }
    CRegStringTable m_table;
    CContentTypePage m_page;
};

TEST_F(ContentTypePageTest, TheDuplicateTestIsOnTheKeyAsTypedAndTheDefaultIsTheWildcardEntry) {
    // The wildcard entry is the table's default type. It is set before the sheet opens to show
    // that the page puts it in the field for the default and not among the rows, so the list
    // starts out empty.
    m_table.SetAt(http::kWildcardName, "application/octet-stream");
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        EXPECT_EQ(Strings{}, Rows(pPage, IDC_CONTENT_TYPE_LIST));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_CONTENT_TYPE_EDIT));
        EXPECT_EQ("application/octet-stream",
                  std::string(pPage->GetDlgItemText(IDC_CONTENT_TYPE_DEFAULT)));
        // The rows are tried in this order, and each depends on the one before. The first "HTM" is
        // stored as "htm". The second "HTM" is looked up as typed, is not found among the
        // lower-case keys, and so is accepted and replaces text/html with text/plain. The third,
        // "htm", is equal to the stored key and is refused.
        const struct {
            const char* pszKey;
            const char* pszType;
            bool bAccepted;
        } kAdds[] = {
            {"HTM", "text/html", true}, {"HTM", "text/plain", true}, {"htm", "x/y", false}};
        for (const auto& add : kAdds) {
            InDialog(pPage, IDC_CONTENT_TYPE_ADD, [&](HeadlessWindow* pDialog) {
                ASSERT_TRUE(pDialog->Type(IDC_CONTENT_TYPE_KEY, add.pszKey));
                ASSERT_TRUE(pDialog->Type(IDC_CONTENT_TYPE_VALUE, add.pszType));
                ASSERT_TRUE(pDialog->Click(IDOK));
                // IsWindowVisible gives a BOOL, so it is turned into a bool before it is compared.
                // A dialog that is still open means the entry was refused.
                EXPECT_EQ(!add.bAccepted, pDialog->IsWindowVisible() != FALSE) << add.pszKey;
            });
        }
        EXPECT_EQ(Strings{"This extension is already in the table."}, TakeMessages());
        EXPECT_EQ(Strings{"htm\ttext/plain"}, Rows(pPage, IDC_CONTENT_TYPE_LIST));
        // An empty default means no default: when the sheet ends with OK, the wildcard entry is
        // removed and not stored with an empty text. That leaves "htm" as the one entry counted
        // below.
        ASSERT_TRUE(pPage->Type(IDC_CONTENT_TYPE_DEFAULT, ""));
    });
    CString type;
    EXPECT_FALSE(m_table.PLookup(http::kWildcardName) != nullptr);
    ASSERT_TRUE(m_table.PLookup("htm") != nullptr);
    EXPECT_EQ(1, m_table.GetCount());
}

// ---- string lists --------------------------------------------------------------------------

TEST_F(TablePageTest, AStringListEditEvenCancelledMovesTheTextToTheEnd) {
    CRegStringList list;
    for (const char* psz : {"first", "second", "third"}) {
        list.AddTail(psz);
    }
    CStringListPage page(kBlockedUrlsTemplate);
    // The page edits the list through this pointer, so the list is declared before the page and
    // outlives it.
    page.m_pList = &list;
    RunSheet(page, [&](HeadlessWindow* pPage) {
        InDialogByDoubleClick(pPage, IDC_STRING_LIST, 0, [&](HeadlessWindow* pDialog) {
            EXPECT_EQ("first", std::string(pDialog->GetDlgItemText(IDC_STRING_TEXT)));
        });
        // The edit took "first" out and Cancel added it at the tail, so the order goes from first,
        // second, third to second, third, first. The selection is on row 0, which now holds
        // "second" and not the text that was edited.
        EXPECT_EQ((Strings{"second", "third", "first"}), Rows(pPage, IDC_STRING_LIST));
        EXPECT_EQ(0, pPage->GetCurSel(IDC_STRING_LIST));
        InDialog(pPage, IDC_STRING_ADD, [&](HeadlessWindow* pDialog) {
            // A string list has no required field, so OK is enabled as soon as the dialog opens,
            // and the empty text becomes a fourth row.
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
            ASSERT_TRUE(pDialog->Click(IDOK));  // an empty text is taken
        });
        EXPECT_EQ((Strings{"second", "third", "first", ""}), Rows(pPage, IDC_STRING_LIST));
    });
    EXPECT_FALSE(m_pSheet->m_bModified);
}

// ---- type texts ----------------------------------------------------------------------------

class TypeTextPageTest : public TablePageTest {
  protected:
    // The page needs both tables: m_table holds the texts it edits, and m_types supplies the names
    // that its entry dialog offers.
    TypeTextPageTest() {
        m_table.Init();
        m_types.Init();
        m_page.m_pTable = &m_table;
        m_page.m_pContentTypes = &m_types;
    }
    CRegStringTable m_table;
    CRegStringTable m_types;
    CTypeTextPage m_page;
};

TEST_F(TypeTextPageTest, ReservedEntriesHaveFieldsAndTheNamesComeFromTheContentTypes) {
    // The two reserved entries are shown in fields of their own, so the list is empty and Edit is
    // disabled although the table already holds two entries.
    m_table.SetAt(http::kWildcardName, "any");
    m_table.SetAt(http::kDirectoryTypeName, "folder");
    m_types.SetAt("htm", "text/html");
    m_types.SetAt("html", "text/html");
    m_types.SetAt("gif", "image/gif");
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        EXPECT_EQ(Strings{}, Rows(pPage, IDC_TYPE_TEXT_LIST));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_TYPE_TEXT_EDIT));
        EXPECT_EQ("any", std::string(pPage->GetDlgItemText(IDC_TYPE_TEXT_DEFAULT)));
        EXPECT_EQ("folder", std::string(pPage->GetDlgItemText(IDC_TYPE_TEXT_DIRECTORY)));
        // This text is typed but not yet stored. It is here so that the refill after the Add below
        // has something to overwrite.
        ASSERT_TRUE(pPage->Type(IDC_TYPE_TEXT_DEFAULT, "typed"));
        InDialog(pPage, IDC_TYPE_TEXT_ADD, [&](HeadlessWindow* pDialog) {
            // The three extensions map to two different types, text/html twice and image/gif once,
            // so two names are offered.
            EXPECT_EQ(2, pDialog->GetCount(IDC_TYPE_TEXT_NAME));  // text/html once
            ASSERT_TRUE(pDialog->Type(IDC_TYPE_TEXT_NAME, "Directory"));
            ASSERT_TRUE(pDialog->Type(IDC_TYPE_TEXT_TEXT, "x"));
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_TRUE(pDialog->IsWindowVisible());  // the table holds the reserved name
            // The dialog stayed open after the refusal and kept the text "x", so choosing an
            // offered name is all that is needed for the next OK to go through.
            ASSERT_TRUE(pDialog->Choose(IDC_TYPE_TEXT_NAME, 0));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        EXPECT_EQ(1u, TakeMessages().size());
        EXPECT_EQ(1, pPage->GetCount(IDC_TYPE_TEXT_LIST));
        // The refill put the stored text over the typed one.
        EXPECT_EQ("any", std::string(pPage->GetDlgItemText(IDC_TYPE_TEXT_DEFAULT)));
        ASSERT_TRUE(pPage->Type(IDC_TYPE_TEXT_DIRECTORY, ""));
    });
    EXPECT_EQ(nullptr, m_table.PLookup(http::kDirectoryTypeName));
    // Three entries less one: the wildcard stays, the chosen type was added, and the directory
    // entry went because its field was emptied before OK.
    EXPECT_EQ(2, m_table.GetCount());
}

TEST_F(TypeTextPageTest, AnUnshownPageWritesNothingAtOK) {
    m_table.SetAt(http::kWildcardName, "any");
    CVariableScope scope;
    CVariableListPage first;
    first.m_pScope = &scope;
    // The page's empty fields would remove the entry, had its OnOK run.
    EXPECT_EQ(IDOK, RunSheet(first, [&](HeadlessWindow*) {}, true, {&m_page}));
    EXPECT_FALSE(m_page.WasShown());
    ASSERT_NE(nullptr, m_table.PLookup(http::kWildcardName));
}

// ---- named records -------------------------------------------------------------------------

TEST_F(TablePageTest, ANamedRecordNeedsAFirstTextUnlessItsRunnerIsTheExtension) {
    CSiteNamedRecordTable records;
    records.Init();
    CNamedRecordPage page;
    page.m_pRecords = &records;
    RunSheet(page, [&](HeadlessWindow* pPage) {
        InDialog(pPage, IDC_NAMED_RECORD_ADD, [&](HeadlessWindow* pDialog) {
            // The dialog opens with runner 0 and the flag checked. With that runner a name alone
            // does not enable OK, because the first text is needed too. Runner 2 lifts that need,
            // so the same name is then enough.
            EXPECT_EQ(0, pDialog->GetCurSel(IDC_NAMED_RECORD_RUNNER));
            EXPECT_TRUE(pDialog->IsDlgButtonChecked(IDC_NAMED_RECORD_FLAG));
            ASSERT_TRUE(pDialog->Type(IDC_NAMED_RECORD_NAME, "A\\B"));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            ASSERT_TRUE(pDialog->Choose(IDC_NAMED_RECORD_RUNNER, 2));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
            // The backslash does not keep OK disabled; it is found when OK is pressed. The dialog
            // stays open with the runner still chosen, so a new name is all it takes.
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_TRUE(pDialog->IsWindowVisible());
            ASSERT_TRUE(pDialog->Type(IDC_NAMED_RECORD_NAME, "Alpha"));
            // The box starts out checked, so this click clears it. That is where the 0 in
            // m_dwValue at the end of the test comes from.
            ASSERT_TRUE(pDialog->Click(IDC_NAMED_RECORD_FLAG));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        EXPECT_EQ(Strings{"A name cannot hold a backslash."}, TakeMessages());
        EXPECT_EQ(Strings{"alpha\t"}, Rows(pPage, IDC_NAMED_RECORD_LIST));
        InDialog(pPage, IDC_NAMED_RECORD_ADD, [&](HeadlessWindow* pDialog) {
            ASSERT_TRUE(pDialog->Type(IDC_NAMED_RECORD_NAME, "ALPHA"));
            // This dialog starts again at runner 0, which needs a first text. Without it OK would
            // stay disabled and the duplicate check would not be reached.
            ASSERT_TRUE(pDialog->Type(IDC_NAMED_RECORD_TEXT1, "perl %s"));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        EXPECT_EQ(Strings{"The table already has a record of that name."}, TakeMessages());
    });
    CNamedRecord record;
    // The pointer has to be checked before the next line reads through it; ASSERT leaves the test
    // where EXPECT would go on to a null pointer.
    ASSERT_TRUE(records.PLookup("alpha") != nullptr);
    record = *records.PLookup("alpha");
    // The two fields are easily mixed up: m_dwFlag holds the chosen runner, here choice 2 of the
    // combo box, and m_dwValue holds the state of the check box.
    EXPECT_EQ(CNamedRecord::RUNNER_EXTENSION, record.m_dwFlag);
    EXPECT_EQ(0u, record.m_dwValue);
}

// ---- host names ----------------------------------------------------------------------------

class HostNamePageTest : public TablePageTest {
  protected:
    HostNamePageTest() { m_page.m_pHostNames = &m_table; }
    // The look-up function is set for the whole process, so it is reset here. Otherwise NoName or
    // LongName would still be in place for later tests. The destructor also runs when an ASSERT
    // ends a test early.
    ~HostNamePageTest() override { platform::SetReverseLookupForTesting(nullptr); }
    CHostNameCache m_table;
    CHostNamePage m_page;
};

TEST_F(HostNamePageTest, ADuplicateAddressIsRefusedAndEditKeepsItsOwn) {
    m_table.SetAt(inet_addr("10.0.0.1"), "one");
    m_table.SetAt(inet_addr("10.0.0.2"), "two");
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        ASSERT_EQ(2, pPage->GetCount(IDC_HOST_NAME_LIST));
        InDialog(pPage, IDC_HOST_NAME_ADD, [&](HeadlessWindow* pDialog) {
            EXPECT_EQ("", std::string(pDialog->GetDlgItemText(IDC_HOST_ENTRY_ADDRESS)));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDC_HOST_ENTRY_LOOKUP));
            // All three are typed into one open dialog, so their messages come in this order. The
            // first address is taken. The second is well formed, but inet_addr gives the same
            // value for it as for text it cannot read, so it gets the same message as "ten".
            const char* const kRefused[] = {"10.0.0.2", "255.255.255.255", "ten"};
            for (const char* pszAddress : kRefused) {
                ASSERT_TRUE(pDialog->Type(IDC_HOST_ENTRY_ADDRESS, pszAddress));
                ASSERT_TRUE(pDialog->Click(IDOK));
                EXPECT_TRUE(pDialog->IsWindowVisible()) << pszAddress;
            }
        });
        EXPECT_EQ((Strings{"The table already has a name for this address.",
                           "Enter an IP address as four numbers with dots between them.",
                           "Enter an IP address as four numbers with dots between them."}),
                  TakeMessages());
        // The address is left as it was, and the entry does not count as a duplicate of itself.
        // The edit after this one is left open and so cancelled: its typed address and name must
        // not reach the table.
        InDialog(pPage, IDC_HOST_NAME_EDIT, [&](HeadlessWindow* pDialog) {
            ASSERT_TRUE(pDialog->Type(IDC_HOST_ENTRY_NAME, "renamed"));
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_FALSE(pDialog->IsWindowVisible());
        });
        InDialog(pPage, IDC_HOST_NAME_EDIT, [&](HeadlessWindow* pDialog) {
            ASSERT_TRUE(pDialog->Type(IDC_HOST_ENTRY_ADDRESS, "10.0.0.9"));
            ASSERT_TRUE(pDialog->Type(IDC_HOST_ENTRY_NAME, "lost"));
        });
        EXPECT_TRUE(TakeMessages().empty());
    });
    EXPECT_EQ(2, m_table.GetCount());
    CString name;
    // Naming the base class calls the map's own Lookup, whatever the derived class declares under
    // that name, so the checks read the stored entries directly.
    EXPECT_TRUE(m_table.CAddressMap::Lookup(inet_addr("10.0.0.1"), name) ||
                m_table.CAddressMap::Lookup(inet_addr("10.0.0.2"), name));
    // Which of the two entries was selected for the edit depends on the order of the map, so the
    // test counts. One address must have the name "renamed" and the other its old one, which gives
    // 1. Had the cancelled edit been kept, an address would be missing or the count would be off.
    int nRenamed = 0;
    for (const char* pszAddress : {"10.0.0.1", "10.0.0.2"}) {
        ASSERT_TRUE(m_table.CAddressMap::Lookup(inet_addr(pszAddress), name));
        nRenamed += name == "renamed" ? 1 : 0;
    }
    EXPECT_EQ(1, nRenamed);
}

// Stands for a look-up that fails: it returns an error code and leaves the name untouched.
int NoName(DWORD, std::string*) {
    return WSAHOST_NOT_FOUND;
}
// Stands for a look-up that succeeds, with 0 as its result, but gives 70 characters where the
// dialog takes no more than 63.
int LongName(DWORD, std::string* pName) {
    *pName = std::string(70, 'n');
    return 0;
}

TEST_F(HostNamePageTest, TheLookUpFillsTheNameField) {
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InDialog(pPage, IDC_HOST_NAME_ADD, [&](HeadlessWindow* pDialog) {
            // No test function is set yet, so this first look-up takes the platform's normal path.
            ASSERT_TRUE(pDialog->Type(IDC_HOST_ENTRY_ADDRESS, "127.0.0.1"));
            ASSERT_TRUE(pDialog->Click(IDC_HOST_ENTRY_LOOKUP));
            EXPECT_EQ("localhost", std::string(pDialog->GetDlgItemText(IDC_HOST_ENTRY_NAME)));
            // The greatest depth of 1 shows that the wait cursor was put up during the look-up,
            // and the present depth of 0 that it was taken down again.
            EXPECT_EQ(1, pDialog->MaxWaitCursorDepth());
            EXPECT_EQ(0, pDialog->WaitCursorDepth());
            platform::SetReverseLookupForTesting(&NoName);
            // The field still holds "localhost", so it is cleared first; the check after the
            // failed look-up then shows that nothing was put in.
            ASSERT_TRUE(pDialog->Type(IDC_HOST_ENTRY_NAME, ""));
            ASSERT_TRUE(pDialog->Click(IDC_HOST_ENTRY_LOOKUP));
            EXPECT_EQ("", std::string(pDialog->GetDlgItemText(IDC_HOST_ENTRY_NAME)));
            platform::SetReverseLookupForTesting(&LongName);
            // The long name goes into the field uncut, and the limit is applied when OK is
            // pressed. The dialog stays open and is then cancelled, so the table ends up empty.
            ASSERT_TRUE(pDialog->Click(IDC_HOST_ENTRY_LOOKUP));
            EXPECT_EQ(std::string(70, 'n'),
                      std::string(pDialog->GetDlgItemText(IDC_HOST_ENTRY_NAME)));
            ASSERT_TRUE(pDialog->Click(IDOK));
            EXPECT_TRUE(pDialog->IsWindowVisible());
        });
        EXPECT_EQ(
            (Strings{"No name was found for this address.", "Enter no more than 63 characters."}),
            TakeMessages());
    });
    EXPECT_EQ(0, m_table.GetCount());
}

}  // namespace
