/*
 * Exercises the table of virtual directories, in which each alias is a registry subkey with a
 * directory value and further subkeys for rules and named records. Binding loads every alias into
 * an entry, and Lookup hands the caller a copy whose rules can be refreshed apart from the table.
 * Saving makes the stored tree match the entries in memory, and a signalled change makes the next
 * lookup rebuild the table. A site table falls back to its parent for aliases it lacks.
 */
#include "config/virtual_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/registry_keys.h"
#include "tests/config/table_test_support.h"

namespace {

using config_test::TableTest;

class VirtualDirectoryTest : public TableTest {
  protected:
    // The alias becomes a subkey, not a value: SetDirectory("docs", "/site", "Site") writes the
    // directory value into Site\docs.
    void SetDirectory(const std::string& alias, const std::string& directory,
                      const std::string& table = "Dirs") {
        SetString(table + "\\" + alias, DirectoryValue, directory);
    }
};

// One trailing separator is cut off, whichever of the two it is.
TEST_F(VirtualDirectoryTest, OneTrailingSeparatorIsTrimmed) {
    const struct {
        const char* stored;
        const char* loaded;
    } cases[] = {
        {"/srv/docs/", "/srv/docs"},
        {"C:\\docs\\", "C:\\docs"},
        {"/srv/docs", "/srv/docs"},
        {"/", ""},
        {"\\", ""},
        {"/srv//", "/srv/"},
        {"/srv\\/", "/srv\\"},
        {"", ""},
        {"a/b", "a/b"},
    };
    test_support::ScopedKey table(CreateKey("Dirs"));
    for (const auto& c : cases) {
        SetDirectory("alias", c.stored);
        // A new entry for each case keeps a result from the previous pass from hiding a load that
        // sets nothing.
        CVirtualDirectory entry;
        ASSERT_TRUE(entry.LoadFromKey(table, "alias"));
        EXPECT_EQ(entry.m_strDirectory, c.loaded) << "stored: " << c.stored;
    }
}

TEST_F(VirtualDirectoryTest, EntryLoadsItsRulesRecordsAndDefaults) {
    SetDirectory("Docs", "/srv/docs/");
    SetString(std::string("Dirs\\Docs\\") + RulesSubkey, "0", "ALLOW USER: GET ANY *");
    SetString(std::string("Dirs\\Docs\\") + RulesSubkey, "1", "DENY USER: ANY ANY *");
    SetString(std::string("Dirs\\Docs\\") + RecordsSubkey + "\\CGI", "CommandTemplate", "run");
    // A key with no values or subkeys is still an alias, so it has to load as an entry with
    // defaults rather than be skipped.
    test_support::ScopedKey bare(CreateKey("Dirs\\bare"));

    CRegVirtualDirectoryTable table;
    Bind(table, "Dirs");
    CVirtualDirectory entry;
    ASSERT_TRUE(table.Lookup("docs", entry));
    EXPECT_EQ(entry.m_strDirectory, "/srv/docs");
    ASSERT_EQ(entry.m_Rules.m_Lines.GetCount(), 2);
    EXPECT_EQ(entry.m_Rules.m_Lines.GetHead(), "ALLOW USER: GET ANY *");
    CNamedRecord record;
    // The record was stored as "CGI" and is found as "cgi": record names are lower-cased on load,
    // just as aliases are.
    ASSERT_TRUE(entry.m_Records.Lookup("cgi", record));
    EXPECT_EQ(record.m_strText1, "run");

    EXPECT_FALSE(table.Lookup("Docs", entry));  // aliases are passed lower case
    ASSERT_TRUE(table.Lookup("bare", entry));   // no Directory value: empty
    EXPECT_EQ(entry.m_strDirectory, "");
    // The same variable was filled from "docs" earlier, so these checks also show that a lookup
    // replaces the old rules and records instead of adding to them.
    EXPECT_EQ(entry.m_Rules.m_Lines.GetCount(), 0);
    EXPECT_TRUE(entry.m_Records.IsEmpty());
}

TEST_F(VirtualDirectoryTest, SiteAliasWinsOverTheHttpWideOne) {
    SetDirectory("docs", "/site", "Site");
    SetDirectory("docs", "/http", "Http");
    SetDirectory("images", "/http/images", "Http");
    CRegVirtualDirectoryTable http, site;
    Bind(http, "Http");
    Bind(site, "Site");
    site.m_pParent = &http;
    CVirtualDirectory entry;
    ASSERT_TRUE(site.Lookup("docs", entry));
    EXPECT_EQ(entry.m_strDirectory, "/site");
    // The site has no "images", so the parent answers. For "docs" the site's own entry ends the
    // search.
    ASSERT_TRUE(site.Lookup("images", entry));
    EXPECT_EQ(entry.m_strDirectory, "/http/images");
    EXPECT_FALSE(site.Lookup("nosuch", entry));
}

// The two stale aliases are neighbours because deleting during an enumeration by index shifts the
// rest down: with a-old at 0 and b-old at 1, removing 0 moves b-old to 0, and a loop going on to 1
// would miss it.
TEST_F(VirtualDirectoryTest, SaveRemovesAdjacentStaleAliasesAndRoundTrips) {
    SetDirectory("a-old", "/a");
    SetDirectory("b-old", "/b");
    SetDirectory("keep", "/keep");
    SetString("Dirs", "stray", "x");
    CRegVirtualDirectoryTable table;
    Bind(table, "Dirs");
    // RemoveKey changes only the table in memory; the subkeys stay in the registry until the save.
    table.RemoveKey("a-old");
    table.RemoveKey("b-old");
    // Indexing inserts the missing entry and yields a reference to it, so the assignments below
    // edit the table's own entry, not a copy.
    CVirtualDirectory& added = table["new"];
    added.m_strDirectory = "/new";
    added.m_Rules.m_Lines.AddTail("DENY USER: ANY ANY *");
    added.m_Records.SetAt("pl", {"perl", "", 0, 1});
    ASSERT_TRUE(table.SaveToRegistry(Root(), "Dirs"));

    auto names = SubkeyNames("Dirs");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keep", "new"}));
    EXPECT_TRUE(ValueNames("Dirs").empty());
    EXPECT_EQ(GetString(std::string("Dirs\\new\\") + RulesSubkey, "0"), "DENY USER: ANY ANY *");

    CRegVirtualDirectoryTable loaded;
    Bind(loaded, "Dirs");
    CVirtualDirectory entry;
    ASSERT_TRUE(loaded.Lookup("new", entry));
    EXPECT_EQ(entry.m_strDirectory, "/new");
    EXPECT_EQ(entry.m_Rules.m_Lines.GetCount(), 1);
    CNamedRecord record;
    EXPECT_TRUE(entry.m_Records.Lookup("pl", record));
    EXPECT_TRUE(loaded.Lookup("keep", entry));
}

TEST_F(VirtualDirectoryTest, SaveReportsAKeyThatCannotBeCreated) {
    test_support::ScopedKey deleted(DeletedKey());
    CRegVirtualDirectoryTable table;
    // The table has no entries, so the failure can only come from the table's own key, which a
    // save has to create even when it is empty.
    EXPECT_FALSE(table.SaveToRegistry(deleted, "Dirs"));
}

TEST_F(VirtualDirectoryTest, CopiedEntryRefreshesItsRulesByItself) {
    SetDirectory("docs", "/docs");
    SetString(std::string("Dirs\\docs\\") + RulesSubkey, "0", "first");
    CRegVirtualDirectoryTable table;
    Bind(table, "Dirs");
    CVirtualDirectory entry;
    ASSERT_TRUE(table.Lookup("docs", entry));

    SetString(std::string("Dirs\\docs\\") + RulesSubkey, "0", "second");
    Signal();
    {
        CCountedLockHolder holder(&entry.m_Rules.m_Lock);
        entry.m_Rules.RefreshIfChanged();
    }
    // A count of 1 shows that the refresh cleared the old line first; appending would have given
    // 2.
    ASSERT_EQ(entry.m_Rules.m_Lines.GetCount(), 1);
    EXPECT_EQ(entry.m_Rules.m_Lines.GetHead(), "second");
}

TEST_F(VirtualDirectoryTest, ReloadRebuildsEveryEntry) {
    SetDirectory("docs", "/one");
    CRegVirtualDirectoryTable table;
    Bind(table, "Dirs");
    // Only the alias's subkey goes. The table's own key stays, so the reload can still enumerate
    // it and find "other".
    DeleteTree("Dirs\\docs");
    SetDirectory("other", "/two");
    Signal();
    CVirtualDirectory entry;
    EXPECT_FALSE(table.Lookup("docs", entry));
    EXPECT_TRUE(table.Lookup("other", entry));
}

}  // namespace
