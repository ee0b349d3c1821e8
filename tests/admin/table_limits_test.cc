// Every limit of the table dialogs at its boundary: the limit accepted, one more refused with
// the length message; then the table saved through config/ and loaded again, so that the entry
// at the limit and the entries after it all come back (a value that does not fit a loader's
// buffer would end the load and the next save would drop it and everything after it).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "admin/content_type_page.h"
#include "admin/host_name_page.h"
#include "admin/named_record_page.h"
#include "admin/redirect_list_page.h"
#include "admin/type_text_page.h"
#include "admin/variable_list_page.h"
#include "http/table_names.h"
#include "platform/socket.h"
#include "tests/admin/table_fixture.h"
#include "tests/support/temp_registry.h"

namespace {

using admin_test::HeadlessWindow;
using Fields = std::vector<std::pair<int, std::string>>;

constexpr char kTableKey[] = "Software\\Test\\Table";

// Accepts turns one pass through an Add dialog into a yes or no, and checks the refusal message on
// the way. The tests use it to fill a table through its page, save that table to the registry, and
// compare it with a second table loaded from the same key.
class TableLimitsTest : public admin_test::TablePageTest {
  protected:
    // Fills the fields of the Add dialog of pPage and clicks OK: TRUE when it was accepted. A
    // refusal must be the length message with nLimit.
    BOOL Accepts(HeadlessWindow* pPage, int nAdd, const Fields& fields, int nLimit) {
        BOOL bAccepted = FALSE;
        // A refused dialog is still open when these steps end, and InDialog then closes it with
        // Escape, so nothing of the refused entry is added.
        InDialog(pPage, nAdd, [&](HeadlessWindow* pDialog) {
            for (const auto& [nId, text] : fields) {
                pDialog->LimitText(nId, platform::ui::EDIT_NO_LIMIT);  // as pasted over the limit
                EXPECT_TRUE(pDialog->Type(nId, text.c_str()));
            }
            pDialog->Click(IDOK);
            // OK closes the dialog only when the fields were accepted, so a dialog that is still
            // visible means a refusal.
            bAccepted = !pDialog->IsWindowVisible();
        });
        // Taken after every attempt, so that a message cannot be counted against the next one.
        const std::vector<std::string> messages = TakeMessages();
        // nLimit matters only for a refusal. Callers that expect acceptance may pass 0; should
        // such an entry be refused after all, the message cannot match and the test fails.
        if (!bAccepted) {
            EXPECT_EQ(std::vector<std::string>{"Enter no more than " + std::to_string(nLimit) +
                                               " characters."},
                      messages);
        }
        return bAccepted;
    }

    test_support::TempRegistry m_registry;
};

// One field and its limit. Besides labelling failures, pszField gives its first letter to the
// entry's name, which keeps the entries of the two fields apart.
struct Boundary {
    const char* pszField;
    int nField;
    int nLimit;
};

TEST_F(TableLimitsTest, VariablesAtTheLimitLoadBack) {
    CVariableScope scope;
    CVariableListPage page;
    page.m_pScope = &scope;
    const Boundary kBoundaries[] = {{"name", IDC_VARIABLE_NAME, CVariableEntryDialog::MAX_NAME},
                                    {"text", IDC_VARIABLE_TEXT, CVariableEntryDialog::MAX_TEXT}};
    RunSheet(page, [&](HeadlessWindow* pPage) {
        for (const Boundary& b : kBoundaries) {
            SCOPED_TRACE(b.pszField);
            // The length above the limit comes first and must be refused, so each field adds
            // exactly one entry, the one at the limit.
            for (int nLength : {b.nLimit + 1, b.nLimit}) {
                // With a limit of 63, the name field would give n63 padded with x to 63
                // characters, and the text field t63 with a text of 63. Only the field under test
                // is padded; the other stays short, so a refusal can come only from the tested
                // one.
                std::string name = std::string(1, b.pszField[0]) + std::to_string(nLength);
                std::string text = "t";
                (b.nField == IDC_VARIABLE_NAME ? name : text).resize(nLength, 'x');
                EXPECT_EQ(nLength <= b.nLimit,
                          Accepts(pPage, IDC_VARIABLE_ADD,
                                  {{IDC_VARIABLE_NAME, name}, {IDC_VARIABLE_TEXT, text}},
                                  b.nLimit) != FALSE);
            }
        }
        // An ordinary entry added after the long ones; it would be missing if loading stopped at
        // one of them.
        EXPECT_TRUE(Accepts(pPage, IDC_VARIABLE_ADD,
                            {{IDC_VARIABLE_NAME, "zz_last"}, {IDC_VARIABLE_TEXT, "after"}}, 0));
    });
    ASSERT_TRUE(scope.SaveToRegistry(HKEY_LOCAL_MACHINE, kTableKey));
    CVariableScope loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, kTableKey, FALSE));
    // The entry with the longest name, the one with the longest text, and zz_last.
    EXPECT_EQ(3, loaded.m_Table.GetCount());
    CString name;
    CString text;
    int nSame = 0;
    // Walks the table that was saved and looks up each of its names in the loaded one. pIn must be
    // the loaded scope itself, so a value found in some other scope does not count.
    for (POSITION pos = scope.GetStartPosition(); pos;) {
        scope.GetNextText(pos, name, text);
        CVariableScope* pIn = nullptr;
        CTemplateValue* pValue = loaded.FindValue(name, &pIn);
        nSame += pValue != nullptr && pIn == &loaded ? 1 : 0;
    }
    EXPECT_EQ(3, nSame);
}

// A string-table page's two fields at 63 and 64, then the table saved and loaded.
template <class Page>
void StringTableAtTheLimit(
    TableLimitsTest* pTest, Page& page, CRegStringTable& table, int nAdd, int nKey, int nValue,
    int nLimit, const std::function<BOOL(HeadlessWindow*, int, const Fields&, int)>& accepts,
    const std::function<int(CPropertyPage&, const std::function<void(HeadlessWindow*)>&)>& run) {
    (void)pTest;
    // The page is run through callbacks because RunSheet and Accepts are protected members of the
    // fixture, out of reach for a free function.
    run(page, [&](HeadlessWindow* pPage) {
        for (int nField : {nKey, nValue}) {
            for (int nLength : {nLimit + 1, nLimit}) {
                // The field id and the length make each key unique, so no entry replaces another
                // and the count below is exact.
                std::string key = "k" + std::to_string(nField) + "_" + std::to_string(nLength);
                std::string value = "v";
                (nField == nKey ? key : value).resize(nLength, 'x');
                EXPECT_EQ(nLength <= nLimit,
                          accepts(pPage, nAdd, {{nKey, key}, {nValue, value}}, nLimit) != FALSE)
                    << nField << " " << nLength;
            }
        }
        EXPECT_TRUE(accepts(pPage, nAdd, {{nKey, "zz"}, {nValue, "after"}}, 0));
    });
    // One entry with the longest key, one with the longest value, and zz; the refused attempts
    // added nothing.
    ASSERT_EQ(3, table.GetCount());
    ASSERT_TRUE(table.SaveToRegistry(HKEY_LOCAL_MACHINE, "Software\\Test"));
}

TEST_F(TableLimitsTest, StringTablesAtTheLimitLoadBack) {
    // These lambdas are created inside a fixture member, where the protected helpers can be
    // called, and carry that access into the template function.
    const auto accepts = [this](HeadlessWindow* pPage, int nAdd, const Fields& fields, int nLimit) {
        return Accepts(pPage, nAdd, fields, nLimit);
    };
    const auto run = [this](CPropertyPage& page, const std::function<void(HeadlessWindow*)>& s) {
        return RunSheet(page, s);
    };
    // Content types, type texts and redirects in turn. The first two fill a CRegStringTable with a
    // limit of 63; redirects fill a CRegPathTable, where the limit is 255.
    for (int nPage = 0; nPage < 3; ++nPage) {
        SCOPED_TRACE(nPage);
        CRegStringTable table;
        table.Init();
        CContentTypePage contentTypes;
        CTypeTextPage typeTexts;
        CRedirectListPage redirects;
        CRegPathTable paths;
        paths.Init();
        // Points at the table the page really fills, so that the comparison at the end is written
        // once for both table types.
        CRegStringTable* pTable = &table;
        if (nPage == 0) {
            contentTypes.m_pTable = &table;
            StringTableAtTheLimit(this, contentTypes, table, IDC_CONTENT_TYPE_ADD,
                                  IDC_CONTENT_TYPE_KEY, IDC_CONTENT_TYPE_VALUE, 63, accepts, run);
        } else if (nPage == 1) {
            typeTexts.m_pTable = &table;
            StringTableAtTheLimit(this, typeTexts, table, IDC_TYPE_TEXT_ADD, IDC_TYPE_TEXT_NAME,
                                  IDC_TYPE_TEXT_TEXT, 63, accepts, run);
        } else {
            redirects.m_pRedirects = &paths;
            pTable = &paths;
            StringTableAtTheLimit(this, redirects, paths, IDC_REDIRECT_ADD, IDC_REDIRECT_PATH,
                                  IDC_REDIRECT_TARGET, 255, accepts, run);
        }
        CRegStringTable loaded;
        CRegPathTable loadedPaths;
        loaded.Init();
        loadedPaths.Init();
        // The entries are loaded into the same type of table that saved them.
        CRegStringTable& into = nPage == 2 ? loadedPaths : loaded;
        // SaveToRegistry wrote "Software\\Test" itself as the table's key.
        ASSERT_TRUE(into.BindToKey(HKEY_LOCAL_MACHINE, "Software\\Test"));
        EXPECT_EQ(pTable->GetCount(), into.GetCount());
        CString key;
        CString value;
        for (POSITION pos = pTable->GetStartPosition(); pos;) {
            pTable->GetNextAssoc(pos, key, value);
            // The loaded table is searched with the key in lower case. A missing key stops the
            // test before the null pointer is used for the value.
            const CString* pLoaded = into.PLookup(platform::Lowered(key));
            ASSERT_NE(nullptr, pLoaded) << key.GetString();
            EXPECT_EQ(std::string(value), std::string(*pLoaded));
        }
    }
}

TEST_F(TableLimitsTest, AHostNameAtTheLimitLoadsBack) {
    CHostNameCache table;
    CHostNamePage page;
    page.m_pHostNames = &table;
    RunSheet(page, [&](HeadlessWindow* pPage) {
        // The address is the same in this attempt and the next, so the length of the name alone
        // decides: 64 characters refused, 63 accepted.
        EXPECT_FALSE(Accepts(
            pPage, IDC_HOST_NAME_ADD,
            {{IDC_HOST_ENTRY_ADDRESS, "10.1.1.1"}, {IDC_HOST_ENTRY_NAME, std::string(64, 'h')}},
            63));
        EXPECT_TRUE(Accepts(
            pPage, IDC_HOST_NAME_ADD,
            {{IDC_HOST_ENTRY_ADDRESS, "10.1.1.1"}, {IDC_HOST_ENTRY_NAME, std::string(63, 'h')}},
            63));
        // An address with an empty name is a valid entry too, and has to survive the load behind
        // the longest name.
        EXPECT_TRUE(Accepts(pPage, IDC_HOST_NAME_ADD,
                            {{IDC_HOST_ENTRY_ADDRESS, "10.1.1.2"}, {IDC_HOST_ENTRY_NAME, ""}}, 63));
    });
    ASSERT_TRUE(table.SaveToRegistry(HKEY_LOCAL_MACHINE, kTableKey));
    CHostNameCache loaded;
    // Set before Open, so that it is already in force while the entries are loaded.
    loaded.SetResolveNames(FALSE);
    ASSERT_TRUE(loaded.Open(HKEY_LOCAL_MACHINE, kTableKey));
    EXPECT_EQ(2, loaded.GetCount());
    CString name;
    // The qualified call picks the lookup of the base map CAddressMap, even if the derived class
    // has a Lookup of its own.
    ASSERT_TRUE(loaded.CAddressMap::Lookup(inet_addr("10.1.1.1"), name));
    EXPECT_EQ(std::string(63, 'h'), std::string(name));
}

TEST_F(TableLimitsTest, ANamedRecordAtTheLimitLoadsBackWithItsRunner) {
    CSiteNamedRecordTable records;
    records.Init();
    CNamedRecordPage page;
    page.m_pRecords = &records;
    const std::string longest(CNamedRecordDialog::MAX_NAME, 'r');
    RunSheet(page, [&](HeadlessWindow* pPage) {
        // One character over the limit, with the same first text as the accepted record that
        // follows.
        EXPECT_FALSE(
            Accepts(pPage, IDC_NAMED_RECORD_ADD,
                    {{IDC_NAMED_RECORD_NAME, longest + "r"}, {IDC_NAMED_RECORD_TEXT1, "run %s"}},
                    CNamedRecordDialog::MAX_NAME));
        EXPECT_TRUE(Accepts(pPage, IDC_NAMED_RECORD_ADD,
                            {{IDC_NAMED_RECORD_NAME, longest}, {IDC_NAMED_RECORD_TEXT1, "run %s"}},
                            0));
        // Through the dialog: the extension runner without a first text, the flag cleared.
        InDialog(pPage, IDC_NAMED_RECORD_ADD, [&](HeadlessWindow* pDialog) {
            ASSERT_TRUE(pDialog->Type(IDC_NAMED_RECORD_NAME, "DLL"));
            // Choices count from zero; this one is stored as RUNNER_EXTENSION, as checked after
            // the load.
            ASSERT_TRUE(pDialog->Choose(IDC_NAMED_RECORD_RUNNER, 2));
            // The flag starts out set, so one click clears it: this record loads back with value
            // 0, and the record whose flag was left alone with 1.
            ASSERT_TRUE(pDialog->Click(IDC_NAMED_RECORD_FLAG));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
    });
    ASSERT_EQ(2, records.GetCount());
    ASSERT_TRUE(records.SaveToRegistry(HKEY_LOCAL_MACHINE, kTableKey));
    // Saved from a CSiteNamedRecordTable and read into a CRegNamedRecordTable, so both must agree
    // on the stored form.
    CRegNamedRecordTable loaded;
    loaded.Init();
    ASSERT_TRUE(loaded.BindToKey(HKEY_LOCAL_MACHINE, kTableKey));
    CNamedRecord record;
    // The name was typed as DLL and is found as dll.
    ASSERT_TRUE(loaded.Lookup("dll", record));
    EXPECT_EQ(CNamedRecord::RUNNER_EXTENSION, record.m_dwFlag);
    EXPECT_EQ(0u, record.m_dwValue);
    ASSERT_TRUE(loaded.Lookup(std::string(longest).c_str(), record));
    // The first record never touched the runner list, so this is the dialog's preselected runner.
    EXPECT_EQ(CNamedRecord::RUNNER_CGI, record.m_dwFlag);
    EXPECT_EQ(1u, record.m_dwValue);
    EXPECT_EQ("run %s", std::string(record.m_strText1));
}

// The fields that the pages write in OnOK: 63 taken, 64 refused when the page is left.
TEST_F(TableLimitsTest, TheReservedFieldsAreCheckedWhenThePageIsLeft) {
    CRegStringTable table;
    table.Init();
    CContentTypePage contentTypes;
    contentTypes.m_pTable = &table;
    CTypeTextPage typeTexts;
    typeTexts.m_pTable = &table;
    // Two pages share one table. The type text page appears twice, because it has two such fields.
    const struct {
        CPropertyPage* pPage;
        int nField;
    } kFields[] = {{&contentTypes, IDC_CONTENT_TYPE_DEFAULT},
                   {&typeTexts, IDC_TYPE_TEXT_DEFAULT},
                   {&typeTexts, IDC_TYPE_TEXT_DIRECTORY}};
    for (const auto& field : kFields) {
        SCOPED_TRACE(field.nField);
        // Both pages write to the same table, so it is emptied for each field; the count at the
        // end then belongs to this field alone.
        table.RemoveAll();
        // The page objects are reused and keep their texts. Without this, a value from an earlier
        // round would be written again and add to the count.
        contentTypes.m_strDefault = typeTexts.m_strDefault = typeTexts.m_strDirectory = "";
        const int nResult = RunSheet(*field.pPage, [&](HeadlessWindow* pPage) {
            // Lifts the edit control's own limit, so that 64 characters reach the check made on
            // OK.
            pPage->LimitText(field.nField, platform::ui::EDIT_NO_LIMIT);
            ASSERT_TRUE(pPage->Type(field.nField, std::string(64, 'd').c_str()));
            auto* pSheet = static_cast<HeadlessWindow*>(m_pSheet->GetWindow());
            ASSERT_TRUE(pSheet->Click(IDOK));
            EXPECT_TRUE(pSheet->IsWindowVisible());
            EXPECT_EQ(std::vector<std::string>{"Enter no more than 63 characters."},
                      TakeMessages());
            EXPECT_EQ(0, table.GetCount());  // nothing written
            // The script ends with the sheet still open and a text that fits; the OK that RunSheet
            // clicks afterwards then succeeds.
            ASSERT_TRUE(pPage->Type(field.nField, std::string(63, 'd').c_str()));
        });
        EXPECT_EQ(IDOK, nResult);
        // Just the field that was filled: a reserved field left empty adds no entry.
        EXPECT_EQ(1, table.GetCount());
    }
}

}  // namespace
