/*
 * Exercises records of two texts and two numbers, each stored as a subkey, and the tables that
 * hold them by name. Records load with defaults for missing values, tables save by making the
 * registry match their contents, and a bound table picks up changes at the first lookup after a
 * signal. Site tables can also be linked through a parent pointer, so that a lookup missing in one
 * goes on to the next.
 */
#include "config/named_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/config/table_test_support.h"

namespace {

using config_test::TableTest;

class NamedRecordTest : public TableTest {};

TEST_F(NamedRecordTest, LoadFromKeyReadsTheValuesWithTheirDefaults) {
    SetString("Records\\full", "CommandTemplate", "%path% -x");
    SetString("Records\\full", "WorkingDirectory", "/tmp");
    SetDword("Records\\full", "RunAlways", 0);
    SetDword("Records\\full", "Runner", 2);
    SetDword("Records\\old", "WindowsCgi", 5);  // the old form wins over the runner number
    SetDword("Records\\old", "Runner", 2);
    SetDword("Records\\oldoff", "WindowsCgi", 0);
    SetDword("Records\\oldoff", "Runner", 2);
    test_support::ScopedKey empty(CreateKey("Records\\empty"));

    // The third field is the runner and the fourth the run-always flag. A WindowsCgi value decides
    // the runner whenever it is present: 5 gives 1 and 0 gives 0, even with Runner set to 2. With
    // neither stored, the runner is 0 and the flag is 1.
    const struct {
        const char* name;
        CNamedRecord expected;
    } cases[] = {
        {"full", {"%path% -x", "/tmp", 2, 0}},
        {"old", {"", "", 1, 1}},
        {"oldoff", {"", "", 0, 1}},
        {"empty", {"", "", 0, 1}},
    };
    test_support::ScopedKey records(CreateKey("Records"));
    for (const auto& c : cases) {
        // Filled with values that match no expectation, so a field the load fails to set shows up.
        CNamedRecord record{"stale", "stale", 9, 9};
        ASSERT_TRUE(record.LoadFromKey(records, c.name)) << c.name;
        EXPECT_EQ(record, c.expected) << c.name;
    }
    CNamedRecord missing{"stale", "stale", 9, 9};
    EXPECT_FALSE(missing.LoadFromKey(records, "missing"));
    // A missing record reports failure but still resets the fields to their defaults, so a caller
    // must not expect its old contents back.
    EXPECT_EQ(missing, (CNamedRecord{"", "", 0, 1}));
}

TEST_F(NamedRecordTest, SaveRemovesAdjacentStaleRecordsAndRoundTrips) {
    CRegNamedRecordTable table;
    table.SetAt("a", {"one", "", 1, 1});
    table.SetAt("b", {"two", "", 2, 0});
    table.SetAt("c", {"three", "", 0, 1});
    table.SetAt("d", {"four", "dir", 0, 1});
    ASSERT_TRUE(table.SaveToRegistry(Root(), "Records"));
    SetString("Records", "stray", "x");
    // Two neighbours are removed on purpose. Deleting a subkey while enumerating by index moves
    // the next one into its place, so a loop that then advanced would skip "c".
    table.RemoveKey("b");
    table.RemoveKey("c");
    ASSERT_TRUE(table.SaveToRegistry(Root(), "Records"));

    auto names = SubkeyNames("Records");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d"}));
    // The save also clears loose values such as "stray", since records are held in subkeys only.
    EXPECT_TRUE(ValueNames("Records").empty());

    CRegNamedRecordTable loaded;
    Bind(loaded, "Records");
    CNamedRecord record;
    ASSERT_TRUE(loaded.Lookup("d", record));
    EXPECT_EQ(record, (CNamedRecord{"four", "dir", 0, 1}));
    ASSERT_TRUE(loaded.Lookup("a", record));
    EXPECT_EQ(record.m_dwFlag, CNamedRecord::RUNNER_WINDOWS_CGI);
}

TEST_F(NamedRecordTest, SaveReportsAKeyThatCannotBeCreated) {
    test_support::ScopedKey deleted(DeletedKey());
    EXPECT_FALSE(CNamedRecordMap().SaveToRegistry(deleted, "Records"));
}

TEST_F(NamedRecordTest, ReloadAddsAndReplacesButKeepsRecordsGoneFromTheRegistry) {
    SetString("Records\\cgi", "CommandTemplate", "first");
    // Stored in capitals and found as "pl", because names match without regard to case.
    SetString("Records\\PL", "CommandTemplate", "perl");
    CRegNamedRecordTable table;
    Bind(table, "Records");
    CNamedRecord record;
    ASSERT_TRUE(table.Lookup("pl", record));

    // Three changes under one signal: a record removed, one replaced and one added. The next
    // lookup merges what is stored into the table instead of rebuilding it.
    DeleteTree("Records\\PL");
    SetString("Records\\cgi", "CommandTemplate", "second");
    SetString("Records\\py", "CommandTemplate", "python");
    Signal();
    ASSERT_TRUE(table.Lookup("cgi", record));
    EXPECT_EQ(record.m_strText1, "second");
    EXPECT_TRUE(table.Lookup("py", record));
    EXPECT_TRUE(table.Lookup("pl", record));  // stays until the table is rebuilt
}

TEST_F(NamedRecordTest, LookupsFallBackFromDirectoryToSiteToHttpWide) {
    SetString("Http\\cgi", "CommandTemplate", "http");
    SetString("Http\\pl", "CommandTemplate", "http");
    SetString("Site\\cgi", "CommandTemplate", "site");
    SetString("Site\\php", "CommandTemplate", "site");
    SetString("Dir\\cgi", "CommandTemplate", "dir");
    CSiteNamedRecordTable http, site, directory;
    Bind(http, "Http");
    Bind(site, "Site");
    Bind(directory, "Dir");
    site.m_pParent = &http;

    // The stored directory table has no parent; the file cache links a copy of it to the site.
    CNamedRecord record{"untouched", "", 0, 1};
    // "php" exists at site level, but with no parent set the search ends in the directory table,
    // and the caller's record is left unchanged.
    EXPECT_FALSE(directory.Lookup("php", record));
    EXPECT_EQ(record.m_strText1, "untouched");

    CSiteNamedRecordTable linked;
    linked = directory;
    // Only the copy is linked, so the stored directory table keeps its null parent.
    linked.m_pParent = &site;
    // The nearest level wins. "cgi" is stored at all three and comes from the directory, "php" is
    // found one step up, and "pl" only after two steps.
    const struct {
        const char* extension;
        const char* from;
    } cases[] = {{"cgi", "dir"}, {"php", "site"}, {"pl", "http"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(linked.Lookup(c.extension, record)) << c.extension;
        EXPECT_EQ(record.m_strText1, c.from) << c.extension;
    }
    record.m_strText1 = "untouched";
    EXPECT_FALSE(linked.Lookup("exe", record));
    EXPECT_EQ(record.m_strText1, "untouched");
}

}  // namespace
