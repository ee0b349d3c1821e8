/*
 * Checks a list of text patterns kept as numbered registry values: matching, load limits, saving
 * and reloading. The tests write values through the fixture and then load a list from the key. A
 * loaded list answers from memory until Signal announces a change, and the next lookup then reads
 * the key again.
 */
#include "config/string_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/config/table_test_support.h"

namespace {

using config_test::TableTest;

class StringListTest : public TableTest {
  protected:
    static std::string At(CRegStringList& list, POSITION pos) {
        return pos ? list.GetAt(pos).Str() : "<none>";
    }
};

// Entries are kept in lower case, so "*.GIF" is found as "*.gif". A pattern without a star must
// match the whole text, which is why "/pages" misses "/page".
TEST_F(StringListTest, FindMatchesPatternsLowerCased) {
    SetString("List", "0", "*.GIF");
    SetString("List", "1", "www.example.net/page");
    CRegStringList list;
    ASSERT_TRUE(list.LoadFromKey(Root(), "List"));
    const struct {
        const char* text;
        const char* found;
    } cases[] = {
        {"PICTURE.gif", "*.gif"},
        {"a/b/c.GiF", "*.gif"},
        {"WWW.Example.NET/page", "www.example.net/page"},
        {"www.example.net/pages", "<none>"},
        {"picture.png", "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(At(list, list.Find(c.text)), c.found) << c.text;
    }
    EXPECT_EQ(CRegStringList().Find("x"), nullptr);
}

TEST_F(StringListTest, LoadLimits) {
    const struct {
        const char* what;
        std::string name;
        int textLength;
        bool loads;
    } cases[] = {
        {"1023-byte text", "1", 1023, true},
        {"1024-byte text", "1", 1024, false},
        {"15-character name", std::string(15, '9'), 5, true},
        {"16-character name", std::string(16, '9'), 5, false},
    };
    for (const auto& c : cases) {
        // Clears the previous row's values, which would otherwise add to the count.
        DeleteTree("List");
        SetString("List", "0", "first");
        SetString("List", c.name, std::string(c.textLength, 'x'));
        SetString("List", "2", "last");
        CRegStringList list;
        ASSERT_TRUE(list.LoadFromKey(Root(), "List"));
        // A value over the limit ends the load instead of being skipped: "last" is lost too, so
        // the count is 1 and not 2.
        EXPECT_EQ(list.GetCount(), c.loads ? 3 : 1) << c.what;
        EXPECT_EQ(list.GetHead(), "first");
    }
}

TEST_F(StringListTest, SaveWritesNumberedValuesAndRemovesStaleOnes) {
    // Three items fill 0 to 2, so a 3 left behind would come back as a fourth entry at the next
    // load.
    SetString("List", "3", "stale");
    CRegStringList list;
    list.AddTail("a");
    list.AddTail("b");
    list.AddTail("c");
    ASSERT_TRUE(list.SaveToKey(Root(), "List"));
    EXPECT_EQ(ValueNames("List"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(GetString("List", "2"), "c");

    test_support::ScopedKey deleted(DeletedKey());
    EXPECT_FALSE(list.SaveToKey(deleted, "List"));
    EXPECT_FALSE(list.LoadFromKey(deleted, "List"));
    EXPECT_EQ(list.m_hKey, nullptr);
}

TEST_F(StringListTest, ReloadsAfterASignalledSaveAndCopiesKeepTheirKey) {
    SetString("List", "0", "old");
    CRegStringList list;
    ASSERT_TRUE(list.LoadFromKey(Root(), "List"));
    CRegStringList copy;
    copy = list;
    EXPECT_EQ(copy.m_dwLoadTick, list.m_dwLoadTick);
    ASSERT_NE(copy.m_hKey, nullptr);
    EXPECT_NE(copy.m_hKey, list.m_hKey);

    SetString("List", "0", "new");
    EXPECT_NE(copy.Find("old"), nullptr);  // not signalled yet
    Signal();
    // The copy was never loaded itself; it reloads through its own duplicated key.
    EXPECT_EQ(copy.Find("old"), nullptr);
    EXPECT_NE(copy.Find("NEW"), nullptr);
}

}  // namespace
