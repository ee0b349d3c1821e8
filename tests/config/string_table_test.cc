/*
 * Exercises the registry-backed string tables: what a load accepts, what a save leaves behind,
 * when a table reloads and how a miss moves on to the parent. Tests write values below the test
 * root, bind a table to that key and read it through Find. A change made after the bind shows only
 * in a lookup that follows Signal, so the order write, signal, look up matters. Path tables go
 * through the same steps with longer limits; the last test needs no registry.
 */
#include "config/string_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/path_table.h"
#include "tests/config/table_test_support.h"

namespace {

using config_test::TableTest;

class StringTableTest : public TableTest {
  protected:
    // A miss leaves text as it was, so the preset marker tells a missing entry from one that is
    // present but empty, which the "empty" limit case relies on.
    static std::string Find(CRegStringTable& table, const char* name) {
        CString text("<unchanged>");
        table.Lookup(name, text);
        return text.Str();
    }
};

// A value that does not fit the load's buffers ends the load: it and every value after it are
// missing, while the values before it stay.
struct LimitCase {
    const char* what;
    int nameLength;
    int textLength;
    bool loads;
};

class StringTableLimitTest : public StringTableTest,
                             public ::testing::WithParamInterface<LimitCase> {};

TEST_P(StringTableLimitTest, LoadStopsAtTheFirstValueThatDoesNotFit) {
    const LimitCase& c = GetParam();
    const std::string name(c.nameLength, 'n');
    // The order of the three writes matters: the load has to meet the doubtful value between the
    // other two. "first" then shows that earlier values stay, and "last" shows whether the load
    // went on.
    SetString("Table", "first", "1");
    SetString("Table", name, std::string(c.textLength, 't'));
    SetString("Table", "last", "2");

    CRegStringTable table;
    Bind(table, "Table");
    EXPECT_EQ(Find(table, "first"), "1");
    EXPECT_EQ(Find(table, name.c_str()), c.loads ? std::string(c.textLength, 't') : "<unchanged>");
    EXPECT_EQ(Find(table, "last"), c.loads ? "2" : "<unchanged>");
}

// Names and texts share one boundary: 63 characters load and 64 do not, as with a 64-byte buffer
// that also holds the terminator.
INSTANTIATE_TEST_SUITE_P(Limits, StringTableLimitTest,
                         ::testing::Values(LimitCase{"name63", 63, 5, true},
                                           LimitCase{"name64", 64, 5, false},
                                           LimitCase{"text63", 5, 63, true},
                                           LimitCase{"text64", 5, 64, false},
                                           LimitCase{"empty", 5, 0, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Only the load folds case, and only in names. A caller has to pass the name in lower case, while
// the text keeps its spelling.
TEST_F(StringTableTest, NamesAreLowerCasedOnLoadAndLookupsAreExact) {
    SetString("Table", "Text/HTML", "Mixed Case Text");
    CRegStringTable table;
    Bind(table, "Table");
    EXPECT_EQ(Find(table, "text/html"), "Mixed Case Text");
    EXPECT_EQ(Find(table, "Text/HTML"), "<unchanged>");
}

TEST_F(StringTableTest, SaveWritesExactlyTheEntriesAndRemovesStaleValues) {
    SetString("Saved", "stale", "old");
    CRegStringTable table;
    table.SetAt("htm", "text/html");
    table.SetAt("txt", "text/plain");
    ASSERT_TRUE(table.SaveToRegistry(Root(), "Saved"));

    auto names = ValueNames("Saved");
    // Sorted so that the comparison does not depend on the order in which the values are
    // enumerated.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"htm", "txt"}));
    EXPECT_EQ(GetString("Saved", "htm"), "text/html");

    CRegStringTable loaded;
    Bind(loaded, "Saved");
    EXPECT_EQ(Find(loaded, "txt"), "text/plain");
    EXPECT_EQ(loaded.GetCount(), 2);
}

TEST_F(StringTableTest, SaveReportsAKeyThatCannotBeCreated) {
    test_support::ScopedKey deleted(DeletedKey());
    CRegStringTable table;
    table.SetAt("a", "b");
    EXPECT_FALSE(table.SaveToRegistry(deleted, "Table"));
}

TEST_F(StringTableTest, ReloadsAfterASignalledSaveOnly) {
    SetString("Table", "name", "before");
    CRegStringTable table;
    Bind(table, "Table");
    ASSERT_EQ(Find(table, "name"), "before");

    // Another program saves: the running table keeps what it has until the save is signalled.
    CRegStringTable editor;
    editor.SetAt("name", "after");
    ASSERT_TRUE(editor.SaveToRegistry(Root(), "Table"));
    EXPECT_EQ(Find(table, "name"), "before");

    Signal();
    EXPECT_EQ(Find(table, "name"), "after");
}

TEST_F(StringTableTest, EntryRemovedAtTheSiteMakesTheWiderEntryVisibleAfterReload) {
    SetString("Site", "name", "site");
    SetString("Server", "name", "server");
    CRegStringTable server;
    CRegStringTable site;
    Bind(server, "Server");
    Bind(site, "Site");
    // The child refers to its parent by address, so the parent has to outlive it; declaring server
    // before site ensures this.
    site.m_pParent = &server;
    EXPECT_EQ(Find(site, "name"), "site");

    // Saving a table without entries removes every value under "Site", so the reload finds no
    // "name" there and the lookup moves on to server.
    CRegStringTable empty;
    ASSERT_TRUE(empty.SaveToRegistry(Root(), "Site"));
    Signal();
    EXPECT_EQ(Find(site, "name"), "server");
}

TEST_F(StringTableTest, LookupsFallBackFromSiteToServiceToServer) {
    SetString("Server", "everywhere", "server");
    SetString("Server", "serveronly", "server");
    SetString("Service", "everywhere", "service");
    SetString("Service", "serviceonly", "service");
    SetString("Site", "everywhere", "site");
    CRegStringTable server, service, site;
    Bind(server, "Server");
    Bind(service, "Service");
    Bind(site, "Site");
    service.m_pParent = &server;
    site.m_pParent = &service;

    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"everywhere", "site"},
        {"serviceonly", "service"},
        {"serveronly", "server"},
        {"nowhere", "<unchanged>"},
    };
    // "serveronly" misses in site and service before server answers; "nowhere" misses in all three
    // and leaves the marker.
    for (const auto& c : cases) {
        EXPECT_EQ(Find(site, c.name), c.expected) << c.name;
    }
    // The search only goes upwards: started at service, it does not see the site's value.
    EXPECT_EQ(Find(service, "everywhere"), "service");
}

TEST_F(StringTableTest, AssignedCopyKeepsTheKeyTheLoadTickAndTheParent) {
    SetString("Table", "name", "before");
    CRegStringTable parent;
    CRegStringTable source;
    Bind(source, "Table");
    source.m_pParent = &parent;

    CRegStringTable copy;
    copy = source;
    // With the source's tick the copy counts as equally fresh, so it reloads at the next signalled
    // change and not merely because it was copied.
    EXPECT_EQ(copy.m_dwLoadTick, source.m_dwLoadTick);
    EXPECT_EQ(copy.m_pParent, &parent);
    ASSERT_NE(copy.m_hKey, nullptr);
    // The copy holds a handle of its own, so its reloads do not depend on the source keeping its
    // handle open.
    EXPECT_NE(copy.m_hKey, source.m_hKey);
    EXPECT_EQ(Find(copy, "name"), "before");

    // The copy reloads itself from the same key.
    SetString("Table", "name", "after");
    Signal();
    EXPECT_EQ(Find(copy, "name"), "after");
}

TEST_F(StringTableTest, MergeWithoutReplaceKeepsTheTargetsEntries) {
    CRegStringTable target;
    target.SetAt("shared", "target");
    CRegStringTable source;
    source.SetAt("shared", "source");
    source.SetAt("new", "source");

    target.CopyEntries(source, FALSE);
    // Neither table is bound, so Find would empty them at the first lookup. PLookup gives access
    // to the entry without that refresh.
    EXPECT_EQ(*target.PLookup("shared"), "target");
    EXPECT_EQ(*target.PLookup("new"), "source");

    target.CopyEntries(source, TRUE);
    EXPECT_EQ(*target.PLookup("shared"), "source");
}

TEST_F(StringTableTest, UnboundTableEmptiesAtItsFirstLookup) {
    CRegStringTable server;
    server.SetAt("name", "server");
    CRegStringTable site;
    site.SetAt("name", "in memory");
    site.m_pParent = &server;
    // Never loaded (tick 0) and older than the counter's tick: the refresh runs and, without a
    // key, finds nothing; lookups then fall through to the parent (which, unbound as well,
    // empties too).
    EXPECT_EQ(Find(site, "name"), "<unchanged>");
    EXPECT_TRUE(site.IsEmpty());
}

class PathTableTest : public StringTableTest {};

TEST_F(PathTableTest, NamesAndTextsUpTo255CharactersLoad) {
    const struct {
        int nameLength;
        int textLength;
        bool loads;
    } cases[] = {
        {200, 10, true}, {255, 10, true}, {10, 255, true}, {10, 256, false}, {10, 300, false},
    };
    for (const auto& c : cases) {
        // Values left from the previous case would otherwise be loaded too and spoil the count.
        DeleteTree("Paths");
        // The slash counts towards the length: for 255 it is followed by 254 letters.
        const std::string name = "/" + std::string(c.nameLength - 1, 'p');
        SetString("Paths", name, std::string(c.textLength, 't'));
        SetString("Paths", "/after", "x");
        CRegPathTable table;
        Bind(table, "Paths");
        // A text of 256 characters ends the load before "/after" is reached, so the count is 0 and
        // not 1.
        EXPECT_EQ(table.GetCount(), c.loads ? 2 : 0) << c.nameLength << " " << c.textLength;
    }
}

TEST_F(PathTableTest, SaveAndReloadRoundTrip) {
    CRegPathTable table;
    // 250 characters is well over the 63 that a plain string table loads, so the round trip
    // depends on the wider path limit.
    const std::string longText(250, 'x');
    table.SetAt("/old/page.html", longText.c_str());
    ASSERT_TRUE(table.SaveToRegistry(Root(), "Paths"));
    CRegPathTable loaded;
    Bind(loaded, "Paths");
    EXPECT_EQ(Find(loaded, "/old/page.html"), longText);
}

TEST(PlainStringTableTest, SetAndLookupWithoutRegardToCase) {
    CStringTable table;
    table.SetAtNoCase("Server_Name", 11, "one");
    table.SetAtNoCase("SERVER_NAME", 11, "two");  // the same key: replaced
    table.SetAtNoCase("X_\xC4", 4, "three");      // bytes outside A-Z stay
    EXPECT_EQ(table.GetCount(), 2);
    CString value;
    EXPECT_TRUE(table.LookupNoCase("server_name", 11, value));
    EXPECT_STREQ(static_cast<LPCSTR>(value), "two");
    // Only the given length counts.
    EXPECT_TRUE(table.LookupNoCase("SERVER_NAMEXYZ", 11, value));
    EXPECT_TRUE(table.LookupNoCase("x_\xC4", 4, value));
    // 0xE4 is the lower-case partner of 0xC4 in Latin-1, but folding covers only A-Z, so the two
    // bytes remain different names.
    EXPECT_FALSE(table.LookupNoCase("x_\xE4", 4, value));
    EXPECT_FALSE(table.LookupNoCase("server", 6, value));
}

}  // namespace
