// The user and group pages on the headless windows: names stored lower-cased, the name checks
// (in use in any case, the reserved backslash, 63 bytes), passwords stored only as hashes and
// kept byte for byte by an Edit with empty fields, Cancel after a refused OK, the members of a
// group (every user once, typed names, no duplicates in any case, members of a parent map
// kept); and a password set through the real sheet, saved and then checked by a real request.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/config_sheet.h"
#include "admin/group_list_page.h"
#include "admin/server_properties_sheet.h"
#include "admin/text_field_dialog.h"
#include "admin/user_list_page.h"
#include "base/registry_values.h"
#include "config/registry_keys.h"
#include "platform/password_hash.h"
#include "platform/registry/registry.h"
#include "tests/admin/headless_parent.h"
#include "tests/admin/table_fixture.h"
#include "tests/support/http_server.h"

namespace {

using admin_test::HeadlessWindow;
using admin_test::TablePageTest;
using Strings = std::vector<std::string>;

// GetNextAssoc moves the position on and sets it to null after the last entry, which ends the
// loop. The keys come in the map's own order, so callers that expect several names sort them.
std::vector<std::string> Keys(const CRegStringMap& map) {
    std::vector<std::string> keys;
    CString key;
    CString value;
    for (POSITION pos = map.GetStartPosition(); pos;) {
        map.GetNextAssoc(pos, key, value);
        keys.emplace_back(key);
    }
    return keys;
}

// The rows are taken by value, so the caller's list keeps its order. It is used where the order of
// the names follows a map and is not part of what is tested.
Strings Sorted(Strings rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The stored text (the map's own entries: the working copy is bound to no key).
std::string Stored(CRegStringMap& map, LPCSTR pszUser) {
    const CString* pValue = map.PLookup(pszUser);
    return pValue != nullptr ? std::string(*pValue) : std::string("<none>");
}

// ---- users --------------------------------------------------------------------------------

class UserPageTest : public TablePageTest {
  protected:
    // The page edits the fixture's map through this pointer, which lets a test look at the result
    // after the sheet has closed.
    UserPageTest() { m_page.m_pUsers = &m_users; }

    // Add with these texts; the messages shown.
    Strings Add(HeadlessWindow* pPage, LPCSTR pszName, LPCSTR pszPassword, LPCSTR pszConfirm) {
        InDialog(pPage, IDC_USER_ADD, [&](HeadlessWindow* pDialog) {
            EXPECT_TRUE(pDialog->Type(IDC_USER_NAME, pszName));
            EXPECT_TRUE(pDialog->Type(IDC_USER_PASSWORD, pszPassword));
            EXPECT_TRUE(pDialog->Type(IDC_USER_CONFIRM, pszConfirm));
            // The click succeeds even when the page refuses the input; a refusal shows only in the
            // messages returned below.
            EXPECT_TRUE(pDialog->Click(IDOK));
        });
        // Taking the messages also empties the list, so each Add reports its own and nothing from
        // the call before.
        return TakeMessages();
    }

    // Declared before the page that points to it, so it is destroyed after the page.
    CRegStringMap m_users;
    CUserListPage m_page;
};

TEST_F(UserPageTest, AnEmptyMapOffersOnlyAddAndTheFieldsAreMasked) {
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        EXPECT_EQ(0, pPage->GetCount(IDC_USER_LIST));
        EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_USER_ADD));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_USER_EDIT));
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_USER_REMOVE));
        EXPECT_EQ(std::vector<int>{20}, pPage->TabStops(IDC_USER_LIST));
        InDialog(pPage, IDC_USER_ADD, [&](HeadlessWindow* pDialog) {
            EXPECT_EQ(platform::ui::ItemKind::PasswordEdit, pDialog->Kind(IDC_USER_PASSWORD));
            EXPECT_EQ(platform::ui::ItemKind::PasswordEdit, pDialog->Kind(IDC_USER_CONFIRM));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            // A name alone enables OK. The password fields do not count, in line with empty
            // passwords being allowed.
            ASSERT_TRUE(pDialog->Type(IDC_USER_NAME, "a"));
            EXPECT_TRUE(pDialog->IsDlgItemEnabled(IDOK));
        });
    });
    // The "a" was typed but never confirmed with OK, so nothing may have reached the map.
    EXPECT_EQ(0, m_users.GetCount());
}

TEST_F(UserPageTest, AddStoresAHashUnderTheLowerCasedNameAndRefusesWhatCannotLoadBack) {
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        EXPECT_TRUE(Add(pPage, "Alice", "Open Sesame", "Open Sesame").empty());
        EXPECT_TRUE(Add(pPage, "guest", "", "").empty());  // an empty password is allowed
        // Each row breaks one rule: "ALICE" meets the stored "alice", "dom\\bob" holds one
        // backslash once C++ has read it, and the two passwords of bob differ only in the case of
        // the first letter, so they must be compared exactly.
        const struct {
            const char* pszName;
            const char* pszPassword;
            const char* pszConfirm;
            const char* pszMessage;
        } kRefused[] = {
            {"ALICE", "x", "x", "The user name is already in use."},
            {"dom\\bob", "x", "x", "The name holds a character that is not allowed (\\)."},
            {"bob", "Secret", "secret", "The two passwords do not match."},
        };
        for (const auto& refused : kRefused) {
            SCOPED_TRACE(refused.pszName);
            EXPECT_EQ(Strings{refused.pszMessage},
                      Add(pPage, refused.pszName, refused.pszPassword, refused.pszConfirm));
        }
        // 63 bytes load back; a 64th cannot be typed.
        InDialog(pPage, IDC_USER_ADD, [&](HeadlessWindow* pDialog) {
            // The edit takes the text but keeps 63 of the 64 characters, so a name too long to
            // load back never gets as far as OK.
            ASSERT_TRUE(pDialog->Type(IDC_USER_NAME, std::string(64, 'n').c_str()));
            EXPECT_EQ(63, pDialog->GetDlgItemText(IDC_USER_NAME).GetLength());
            ASSERT_TRUE(pDialog->Type(IDC_USER_PASSWORD, std::string(40, 'p').c_str()));
            // The password field has its own limit: 32 of the 40 characters stay.
            EXPECT_EQ(32, pDialog->GetDlgItemText(IDC_USER_PASSWORD).GetLength());
        });
        EXPECT_EQ(0, pPage->GetCurSel(IDC_USER_LIST));
    });
    // Only alice and guest are there; the three refused names and the abandoned dialog added
    // nothing.
    EXPECT_EQ(2, m_users.GetCount());
    const std::string hash = Stored(m_users, "alice");
    // Position 0 means that the text begins with the prefix of a yescrypt hash. The next check
    // makes sure that the typed password does not appear in it.
    EXPECT_EQ(0u, hash.find("$y$")) << hash;
    EXPECT_EQ(std::string::npos, hash.find("Open Sesame"));
    // An empty password is stored as empty text and not as the hash of an empty string.
    EXPECT_EQ("", Stored(m_users, "guest"));
    EXPECT_TRUE(platform::VerifyPasswordHash("Open Sesame", hash));
    // The same words in lower case must fail, which shows that the password, unlike the user name,
    // keeps its case.
    EXPECT_FALSE(platform::VerifyPasswordHash("open sesame", hash));
}

TEST_F(UserPageTest, EditWithEmptyFieldsKeepsTheCredentialAndCancelAfterARefusedOkRestores) {
    // Alice gets a real hash and carol a text that is no hash, so the test covers both kinds of
    // credential that an Edit has to leave alone.
    ASSERT_TRUE(config::SetUserPassword(m_users, "alice", "first", 1));
    m_users.SetAt("carol", "hand-entered");
    const std::string aliceHash = Stored(m_users, "alice");
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        // The rows follow the map's order, which the test does not assume. With two users alice is
        // in row 0 or row 1.
        const int nAlice = Rows(pPage, IDC_USER_LIST)[0] == "alice" ? 0 : 1;
        // Renamed, no password typed: the same credential under the new name.
        InDialogByDoubleClick(pPage, IDC_USER_LIST, nAlice, [&](HeadlessWindow* pDialog) {
            EXPECT_EQ("alice", std::string(pDialog->GetDlgItemText(IDC_USER_NAME)));
            // The password field starts empty although alice has a password. Leaving it so has to
            // mean "unchanged", not "empty password".
            EXPECT_EQ("", std::string(pDialog->GetDlgItemText(IDC_USER_PASSWORD)));
            // Type replaces the whole text of the field: the result is "Alicia", later stored as
            // "alicia", and not "aliceAlicia".
            ASSERT_TRUE(pDialog->Type(IDC_USER_NAME, "Alicia"));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        EXPECT_TRUE(TakeMessages().empty());
        // A refused OK (the name of another user), then Cancel: carol as she was.
        const int nCarol = Rows(pPage, IDC_USER_LIST)[0] == "carol" ? 0 : 1;
        // The row is looked up anew after the rename, since a changed key may have moved the rows.
        ASSERT_TRUE(pPage->Choose(IDC_USER_LIST, nCarol));
        InDialog(pPage, IDC_USER_EDIT, [&](HeadlessWindow* pDialog) {
            // The clash is with the name that the first dialog has just stored, so the check must
            // see the changes of this same sheet and ignore case.
            ASSERT_TRUE(pDialog->Type(IDC_USER_NAME, "ALICIA"));
            ASSERT_TRUE(pDialog->Type(IDC_USER_PASSWORD, "new"));
            ASSERT_TRUE(pDialog->Type(IDC_USER_CONFIRM, "new"));
            ASSERT_TRUE(pDialog->Click(IDOK));
            // A refused OK leaves the dialog open, with the new password still typed in. Escape
            // then has to drop everything.
            EXPECT_TRUE(pDialog->IsWindowVisible());
            pDialog->PressEscape();
        });
        EXPECT_EQ(Strings{"The user name is already in use."}, TakeMessages());
    });
    // Comparing the hash text itself is stricter than verifying the password: hashing again with a
    // new salt would give another text for the same password.
    EXPECT_EQ(aliceHash, Stored(m_users, "alicia"));
    EXPECT_EQ("<none>", Stored(m_users, "alice"));
    // Neither the refused name nor the password "new" has touched her entry.
    EXPECT_EQ("hand-entered", Stored(m_users, "carol"));
}

TEST_F(UserPageTest, RemoveTakesTheUserAndTheCheckTemplateChangesOnlyAfterOk) {
    m_users.SetAt("alice", "");
    m_users.m_strCheckTemplate = "<old>";
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InDialog(pPage, IDC_USER_CHECK_TEMPLATE, [&](HeadlessWindow* pDialog) {
            // The text changes only in the dialog. Without OK the map keeps "<old>", as the next
            // check shows.
            ASSERT_TRUE(pDialog->Type(IDC_TEXT_FIELD, "changed"));
        });  // Escape
        EXPECT_EQ("<old>", std::string(m_users.m_strCheckTemplate));
        InDialog(pPage, IDC_USER_CHECK_TEMPLATE, [&](HeadlessWindow* pDialog) {
            // Empty text is a valid template and must replace the old one, not count as "no
            // change".
            ASSERT_TRUE(pDialog->Type(IDC_TEXT_FIELD, ""));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        EXPECT_EQ("", std::string(m_users.m_strCheckTemplate));
        // No row is chosen first, so the page must already have its only user selected when it
        // opens.
        ASSERT_TRUE(pPage->Click(IDC_USER_REMOVE));
        EXPECT_EQ(0, pPage->GetCount(IDC_USER_LIST));
        // With the last row gone there is no selection left, and Edit goes back to disabled.
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_USER_EDIT));
    });
    EXPECT_EQ(0, m_users.GetCount());
}

// ---- groups -------------------------------------------------------------------------------

class GroupPageTest : public TablePageTest {
  protected:
    // The users exist only to be offered as members, so their passwords stay empty. The page reads
    // names from one map and edits the other.
    GroupPageTest() {
        for (const char* pszUser : {"alice", "bob", "carol"}) {
            m_users.SetAt(pszUser, "");
        }
        m_page.m_pUsers = &m_users;
        m_page.m_pGroups = &m_groups;
    }
    CRegStringMap m_users;
    CRegGroupMap m_groups;
    CGroupListPage m_page;
};

TEST_F(GroupPageTest, EveryUserIsListedOnceAndTypedNamesAndDuplicatesAreHandled) {
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_GROUP_EDIT));
        InDialog(pPage, IDC_GROUP_ADD, [&](HeadlessWindow* pDialog) {
            // OK waits for a group name and the member button for text in the combo box; both are
            // empty at first.
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDOK));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDC_GROUP_ADD_MEMBER));
            EXPECT_EQ(3, pDialog->GetCount(IDC_GROUP_USERS));
            EXPECT_EQ(0, pDialog->GetCount(IDC_GROUP_MEMBERS));
            EXPECT_EQ((Strings{"alice", "bob", "carol"}), Sorted(Rows(pDialog, IDC_GROUP_USERS)));
            const Strings offered = Rows(pDialog, IDC_GROUP_USERS);
            const auto bob = std::find(offered.begin(), offered.end(), "bob");
            // The distance from the start is the row number. If bob were not offered, it would
            // equal the number of rows and select none.
            ASSERT_TRUE(pDialog->Choose(IDC_GROUP_USERS, static_cast<int>(bob - offered.begin())));
            ASSERT_TRUE(pDialog->Click(IDC_GROUP_ADD_MEMBER));
            EXPECT_EQ(Strings{"bob"}, Rows(pDialog, IDC_GROUP_MEMBERS));
            // Adding moves the name from one list to the other, so each user shows in exactly one
            // of them.
            EXPECT_EQ((Strings{"alice", "carol"}), Sorted(Rows(pDialog, IDC_GROUP_USERS)));
            // Bob again in capitals: no second row.
            ASSERT_TRUE(pDialog->Type(IDC_GROUP_USERS, "BOB"));
            ASSERT_TRUE(pDialog->Click(IDC_GROUP_ADD_MEMBER));
            EXPECT_EQ(Strings{"bob"}, Rows(pDialog, IDC_GROUP_MEMBERS));
            // A name of no user becomes a member; a backslash never.
            ASSERT_TRUE(pDialog->Type(IDC_GROUP_USERS, "Dave"));
            ASSERT_TRUE(pDialog->Click(IDC_GROUP_ADD_MEMBER));
            ASSERT_TRUE(pDialog->Type(IDC_GROUP_USERS, "dom\\eve"));
            ASSERT_TRUE(pDialog->Click(IDC_GROUP_ADD_MEMBER));
            EXPECT_EQ(Strings{"The name holds a character that is not allowed (\\)."},
                      TakeMessages());
            // Members keep the order in which they were added and, while the dialog is open, the
            // case in which they were typed. "Dave" becomes "dave" only in the stored group, as
            // the end of the test shows.
            EXPECT_EQ((Strings{"bob", "Dave"}), Rows(pDialog, IDC_GROUP_MEMBERS));
            // Selecting a member clears the combo box; removing offers the name again.
            ASSERT_TRUE(pDialog->Choose(IDC_GROUP_MEMBERS, 0));
            EXPECT_EQ("", std::string(pDialog->GetDlgItemText(IDC_GROUP_USERS)));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDC_GROUP_ADD_MEMBER));
            ASSERT_TRUE(pDialog->Click(IDC_GROUP_REMOVE_MEMBER));
            // A removed member goes to the end of the offered names, whatever its earlier place.
            EXPECT_EQ("bob", Rows(pDialog, IDC_GROUP_USERS).back());
            // These are alice, carol and bob. Dave is no user and was not removed, so he is not
            // among them.
            EXPECT_EQ(3, pDialog->GetCount(IDC_GROUP_USERS));
            EXPECT_FALSE(pDialog->IsDlgItemEnabled(IDC_GROUP_REMOVE_MEMBER));
            ASSERT_TRUE(pDialog->Type(IDC_GROUP_NAME, "Staff"));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        EXPECT_EQ(Strings{"staff"}, Rows(pPage, IDC_GROUP_LIST));
        // Case-only duplicates and the backslash are refused as group names.
        for (const char* pszName : {"STAFF", "a\\b"}) {
            // "STAFF" clashes with "staff" from the dialog above, so this loop depends on that
            // group having been stored.
            InDialog(pPage, IDC_GROUP_ADD, [&](HeadlessWindow* pDialog) {
                ASSERT_TRUE(pDialog->Type(IDC_GROUP_NAME, pszName));
                ASSERT_TRUE(pDialog->Click(IDOK));
                EXPECT_TRUE(pDialog->IsWindowVisible());
            });
            EXPECT_EQ(1u, TakeMessages().size());
        }
    });
    ASSERT_EQ(1, m_groups.GetCount());
    CRegStringMap* pStaff = m_groups.PLookup("staff");
    ASSERT_NE(nullptr, pStaff);
    // Bob was removed again before OK, so only the typed name is left, now in lower case.
    EXPECT_EQ(Strings{"dave"}, Keys(*pStaff));
}

TEST_F(GroupPageTest, MembersThatAreNoUsersStayAndCancelRestoresTheGroup) {
    CRegStringMap members;
    members.SetAt("alice", "");
    members.SetAt("root", "");  // a user of a parent map only
    m_groups.SetAt("admins", members);
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InDialogByDoubleClick(pPage, IDC_GROUP_LIST, 0, [&](HeadlessWindow* pDialog) {
            // The users first, then the member known only to a parent map.
            EXPECT_EQ((Strings{"alice", "root"}), Rows(pDialog, IDC_GROUP_MEMBERS));
            // Alice is already a member and is not offered a second time.
            EXPECT_EQ((Strings{"bob", "carol"}), Sorted(Rows(pDialog, IDC_GROUP_USERS)));
            // Row 0 is whichever user the list offers first; the final check counts on it being
            // bob.
            ASSERT_TRUE(pDialog->Choose(IDC_GROUP_USERS, 0));
            ASSERT_TRUE(pDialog->Click(IDC_GROUP_ADD_MEMBER));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        // Changes, then Cancel: the group as it was before this dialog.
        InDialog(pPage, IDC_GROUP_EDIT, [&](HeadlessWindow* pDialog) {
            // This dialog removes a member and changes the name, but never clicks OK.
            ASSERT_TRUE(pDialog->Choose(IDC_GROUP_MEMBERS, 0));
            ASSERT_TRUE(pDialog->Click(IDC_GROUP_REMOVE_MEMBER));
            ASSERT_TRUE(pDialog->Type(IDC_GROUP_NAME, "other"));
        });
    });
    CRegStringMap* pAdmins = m_groups.PLookup("admins");
    ASSERT_NE(nullptr, pAdmins);
    // Bob from the confirmed dialog is there, and the member removed in the cancelled one is back.
    // Root has come through an OK although the user map does not know the name.
    EXPECT_EQ((Strings{"alice", "bob", "root"}), Sorted(Keys(*pAdmins)));
    // The cancelled rename has left no second group named "other".
    EXPECT_EQ(1, m_groups.GetCount());
}

// ---- a password set in the sheet, saved, checked by the server --------------------------------

class SavedPasswordTest : public test_support::HttpServerTest {
  protected:
    admin_test::HeadlessParent m_ui;
    // A reference into m_ui, so it must be declared after it: members are initialised in the order
    // of declaration.
    test_support::HeadlessWindowSystem& m_windows = m_ui.windows;
};

TEST_P(SavedPasswordTest, APasswordTypedInTheUsersTabIsSavedAsAHashThatTheServerAccepts) {
    // This runs inside the sheet's modal loop. It is queued before the sheet opens, because
    // EditConfiguration does not return until the sheet has closed.
    const auto script = [&]() {
        HeadlessWindow* pSheet = m_windows.ActiveModalWindow();
        ASSERT_NE(nullptr, pSheet);
        // The tab is found by its title, so the test does not depend on the order of the tabs. If
        // there is no such tab, the -1 goes to ClickTab, where the assertion is to stop the
        // script.
        int nUsers = -1;
        for (int i = 0; i < pSheet->TabCount(IDC_SHEET_TABS); ++i) {
            if (pSheet->TabTitle(IDC_SHEET_TABS, i) == "Users") {
                nUsers = i;
            }
        }
        ASSERT_TRUE(pSheet->ClickTab(IDC_SHEET_TABS, nUsers));
        HeadlessWindow* pPage = pSheet->TabPage(IDC_SHEET_TABS, nUsers);
        // The dialog's steps must be queued before the click on Add: the click opens a modal
        // dialog and returns only once that is closed. Inside it, ActiveModalWindow gives the
        // dialog and no longer the sheet.
        m_windows.Later([&]() {
            HeadlessWindow* pDialog = m_windows.ActiveModalWindow();
            ASSERT_TRUE(pDialog->Type(IDC_USER_NAME, "Alice"));
            ASSERT_TRUE(pDialog->Type(IDC_USER_PASSWORD, "s3cret pass"));
            ASSERT_TRUE(pDialog->Type(IDC_USER_CONFIRM, "s3cret pass"));
            ASSERT_TRUE(pDialog->Click(IDOK));
        });
        ASSERT_TRUE(pPage->Click(IDC_USER_ADD));
        // By now the Add dialog is closed, so this OK belongs to the sheet and confirms the whole
        // configuration.
        ASSERT_TRUE(pSheet->Click(IDOK));
    };
    // The callback takes the place of opening the sheet: it gets the loaded configuration and
    // opens the sheet over the headless parent, with the script already waiting.
    RunServerPropertiesSheet(HKEY_LOCAL_MACHINE, nullptr,
                             [&](config::Configuration& configuration,
                                 const config::SheetContext& context, BOOL* pbRestart) {
                                 m_windows.Later(script);
                                 return admin::EditConfiguration(m_ui.pParent.get(), configuration,
                                                                 context, pbRestart);
                             });
    // The value is read straight from the registry, so the checks see what was saved and not what
    // the sheet held in memory.
    HKEY hUsers = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyA(HKEY_LOCAL_MACHINE, UsersKey, &hUsers));
    CString stored;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryString(hUsers, "alice", stored));
    RegCloseKey(hUsers);
    EXPECT_EQ(0, stored.Find("$y$")) << stored.GetString();
    // Find returns -1 when the text does not occur, so a negative result means that the password
    // was not stored in the clear.
    EXPECT_LT(stored.Find("s3cret"), 0);

    WriteFile("index.html", "x");
    // The rule opens every path to alice alone, so the page can be had only with a password that
    // the server accepts.
    Settings().m_Rules.m_Lines.AddTail(CString("ALLOW-USER: GET, alice, *"));
    // The saved text goes to the server unchanged, which makes the requests below a test of
    // exactly what the sheet wrote.
    Settings().m_Users.SetAt("alice", stored);
    admin_test::MarkFilledByHand(Settings().m_Users, Settings().m_Rules);
    Start();
    // "alice:s3cret pass" and "alice:s3cret Pass".
    EXPECT_EQ(200, Get("GET /index.html HTTP/1.0\r\nAuthorization: Basic "
                       "YWxpY2U6czNjcmV0IHBhc3M=\r\n\r\n")
                       .Status());
    EXPECT_EQ(401, Get("GET /index.html HTTP/1.0\r\nAuthorization: Basic "
                       "YWxpY2U6czNjcmV0IFBhc3M=\r\n\r\n")
                       .Status());
}

// The server fixture takes its model as a test parameter; with one value listed, the test runs
// once, on the thread model.
INSTANTIATE_TEST_SUITE_P(Models, SavedPasswordTest,
                         ::testing::Values(test_support::ServerModel::kThreads),
                         test_support::ServerModelName);

}  // namespace
