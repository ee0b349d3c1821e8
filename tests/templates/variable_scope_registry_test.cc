/*
 * Moves variables between a scope and a registry key and checks both directions. Loading turns
 * registry values into configured texts under lower-case names, either merged into the scope or
 * replacing it. Saving makes the key's values match the scope, removing older ones. The fixture
 * opens the key for each test, and the tests compare whole listings as maps, since the order of a
 * scope's table does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/text_buffer.h"
#include "platform/registry/registry.h"
#include "templates/handler_scope.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"
#include "tests/support/temp_registry.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::ScopedKey;

constexpr char kKey[] = "Software\\PortolanTest\\Variables";

class VariableScopeRegistryTest : public test_support::TempRegistryTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, key.Out(), nullptr),
                  ERROR_SUCCESS);
    }
    // The size passed for a REG_SZ value includes the terminating NUL, hence the added 1.
    void SetString(const char* name, const std::string& text) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    // GetNextText moves pos on and leaves it null after the last entry, which ends the loop. The
    // texts are the stored ones, with %name% not expanded.
    static std::map<std::string, std::string> ListOf(const CVariableScope& scope) {
        std::map<std::string, std::string> contents;
        CString name;
        CString text;
        for (POSITION pos = scope.GetStartPosition(); pos;) {
            scope.GetNextText(pos, name, text);
            contents[name.Str()] = text.Str();
        }
        return contents;
    }

    ScopedKey key;
};

using Contents = std::map<std::string, std::string>;

TEST_F(VariableScopeRegistryTest, LoadsEveryValueAsAConfiguredText) {
    SetString("Title", "Hello %who%");
    SetString("EMPTY", "");
    // Not a string type: the bytes are taken as text up to the first NUL, which gives "ab".
    const BYTE dword[4] = {'a', 'b', 0, 0};
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_DWORD, dword, 4), ERROR_SUCCESS);
    CVariableScope scope;
    scope.SetText("old", "stays only when merging");
    ASSERT_TRUE(scope.LoadFromRegistry(HKEY_CURRENT_USER, kKey, FALSE));
    EXPECT_EQ(ListOf(scope), (Contents{{"title", "Hello %who%"}, {"empty", ""}, {"raw", "ab"}}));
    EXPECT_NE(dynamic_cast<CConfigTextValue*>(scope.FindValue("title", nullptr)), nullptr);

    scope.SetText("old", "kept");
    scope.SetText("title", "replaced by the load");
    // Merging keeps names that the key does not have, but a name present in both takes the
    // registry's text.
    ASSERT_TRUE(scope.LoadFromRegistry(HKEY_CURRENT_USER, kKey, TRUE));
    EXPECT_EQ(ListOf(scope).at("old"), "kept");
    EXPECT_EQ(ListOf(scope).at("title"), "Hello %who%");
}

// Reaching a value that is too long ends the load without making it fail: what was read before
// stays, and "fourth" is not loaded. The expected result relies on the values being listed in the
// order in which they were written.
TEST_F(VariableScopeRegistryTest, StopsAtTheFirstValueBeyondTheLimits) {
    struct Case {
        const char* what;
        std::string name;
        std::string text;
    };
    const Case cases[] = {
        {"data too long", "third", std::string(8192, 'x')},  // 8193 bytes with the NUL
        {"name too long", std::string(64, 'n'), "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Deletes and recreates the key, so that values of the previous case neither remain nor
        // change the order.
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
        SetUp();
        SetString("first", "1");
        SetString("second", std::string(8191, 'y'));  // exactly 8192 bytes: still read
        SetString(c.name.c_str(), c.text);
        SetString("fourth", "4");
        CVariableScope scope;
        scope.SetText("other", "gone");
        ASSERT_TRUE(scope.LoadFromRegistry(HKEY_CURRENT_USER, kKey, FALSE));
        const Contents contents = ListOf(scope);
        EXPECT_EQ(contents.size(), 2u);
        EXPECT_EQ(contents.at("first"), "1");
        EXPECT_EQ(contents.at("second").size(), 8191u);
    }
}

// The scope is emptied before the key is known to exist, so a failed load without merging still
// loses the old variables. A failed merge leaves them alone.
TEST_F(VariableScopeRegistryTest, MissingKeyFailsAfterEmptyingUnlessMerging) {
    CVariableScope scope;
    scope.SetText("a", "1");
    EXPECT_FALSE(scope.LoadFromRegistry(HKEY_CURRENT_USER, "Software\\Missing", TRUE));
    EXPECT_EQ(scope.m_Table.GetCount(), 1);
    EXPECT_FALSE(scope.LoadFromRegistry(HKEY_CURRENT_USER, "Software\\Missing", FALSE));
    EXPECT_EQ(scope.m_Table.GetCount(), 0);
}

TEST_F(VariableScopeRegistryTest, SaveWritesExactlyTheScope) {
    SetString("stale", "from before");
    CVariableScope scope;
    scope.SetText("greeting", "Hi %who%");
    scope.SetValue("plain", new CTextValue("text"));
    scope.SetText("blank", "");
    ASSERT_TRUE(scope.SaveToRegistry(HKEY_CURRENT_USER, kKey));

    // Opened again by its path instead of using the fixture's handle, so the check holds even if
    // saving recreated the key.
    ScopedKey saved;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, kKey, saved.Out()), ERROR_SUCCESS);
    char data[64];
    // Holds the buffer size on the way in and the stored byte count on the way out. "Hi %who%" has
    // 8 characters, so the NUL makes 9, and the text was saved unexpanded.
    DWORD cbData = sizeof data;
    DWORD dwType = 0;
    ASSERT_EQ(RegQueryValueExA(saved, "greeting", nullptr, &dwType, reinterpret_cast<LPBYTE>(data),
                               &cbData),
              ERROR_SUCCESS);
    EXPECT_EQ(dwType, REG_SZ);
    EXPECT_EQ(cbData, 9u);  // with the NUL
    CVariableScope loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_CURRENT_USER, kKey, FALSE));
    // Compares texts, not value classes: "plain" was saved from a CTextValue but comes back as a
    // configured text.
    EXPECT_EQ(ListOf(loaded), ListOf(scope));
}

// RegDeleteKey refuses a key that has subkeys, so deleting the key is not enough to get rid of
// "stale".
TEST_F(VariableScopeRegistryTest, SaveRemovesOldValuesEvenWhenTheKeyHasSubkeys) {
    SetString("stale", "from before");
    ScopedKey child;
    ASSERT_EQ(RegCreateKeyA(key, "child", child.Out()), ERROR_SUCCESS);
    CVariableScope scope;
    scope.SetText("fresh", "1");
    ASSERT_TRUE(scope.SaveToRegistry(HKEY_CURRENT_USER, kKey));
    CVariableScope loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_CURRENT_USER, kKey, FALSE));
    EXPECT_EQ(ListOf(loaded), (Contents{{"fresh", "1"}}));
}

TEST_F(VariableScopeRegistryTest, SaveFailsWhenTheKeyCannotBeCreated) {
    // The handle stays open after its key is deleted, and Windows creates no subkey under a
    // deleted key. That makes the save fail without depending on access rights.
    ScopedKey parent;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Doomed", parent.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Doomed"), ERROR_SUCCESS);
    CVariableScope scope;
    scope.SetText("a", "1");
    EXPECT_FALSE(scope.SaveToRegistry(parent, "Variables"));
}

// Tags and global variables share one table, and names are folded to lower case, so "If" replaces
// the tag "if" and the arguments no longer matter. Loading must merge here: without it all the
// tags would be removed first.
TEST_F(VariableScopeRegistryTest, GlobalVariableNamedLikeATagHidesIt) {
    SetString("If", "[global]");
    test_support::TemplateFixture t;
    EXPECT_EQ(t.Expand("%if(x,yes)"), "yes");
    ASSERT_TRUE(t.Handlers().LoadFromRegistry(HKEY_CURRENT_USER, kKey, TRUE));
    EXPECT_EQ(t.Expand("%if(x,yes)"), "[global]");
    EXPECT_EQ(t.Expand("%select(x,yes)"), "yes");  // the other tags stay
}

}  // namespace
