/*
 * Tests a rule list kept in the registry as one value per line, named by position from 0. The
 * tests write the Rules key directly or through a CRegRuleList, then compare the lines in order.
 * The refresh test also raises the program's change counter, which makes a bound list read its key
 * again.
 */
#include "config/reg_rule_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/config/table_test_support.h"

namespace {

using config_test::TableTest;

std::vector<std::string> Lines(const CRuleList& list) {
    std::vector<std::string> lines;
    for (POSITION pos = list.m_Lines.GetHeadPosition(); pos;) {
        lines.push_back(list.m_Lines.GetNext(pos).Str());
    }
    return lines;
}

class RegRuleListTest : public TableTest {};

TEST_F(RegRuleListTest, SaveThenLoadGivesTheSameLinesInOrder) {
    // If a save only overwrote values 0 to 2, this 7 would survive and the name check below would
    // fail.
    SetString("Rules", "7", "stale");
    CRegRuleList rules;
    const std::vector<std::string> lines = {"DENY USER: ANY ANY 10.0.0.*",
                                            "ALLOW GROUP: GET staff *", "ALLOW USER: ANY ANY *"};
    for (const auto& line : lines) {
        rules.m_Lines.AddTail(line.c_str());
    }
    ASSERT_TRUE(rules.SaveToRegistry(Root(), "Rules"));
    EXPECT_EQ(ValueNames("Rules"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(rules.m_hKey, nullptr);  // saving does not bind

    CRegRuleList loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(Root(), "Rules"));
    EXPECT_EQ(Lines(loaded), lines);
}

// A line of 1023 bytes and its NUL fill 1024. One byte more ends the load at that line: "first"
// stays, "last" is not reached, and the count is 1 although the load still succeeds.
TEST_F(RegRuleListTest, LinesUpTo1023BytesLoad) {
    const struct {
        int length;
        bool loads;
    } cases[] = {{1023, true}, {1024, false}};
    for (const auto& c : cases) {
        DeleteTree("Rules");
        SetString("Rules", "0", "first");
        SetString("Rules", "1", std::string(c.length, 'r'));
        SetString("Rules", "2", "last");
        CRegRuleList rules;
        ASSERT_TRUE(rules.LoadFromRegistry(Root(), "Rules"));
        EXPECT_EQ(rules.m_Lines.GetCount(), c.loads ? 3 : 1) << c.length;
    }
}

TEST_F(RegRuleListTest, ReloadAndAssignment) {
    SetString("Rules", "0", "one");
    CRegRuleList rules;
    ASSERT_TRUE(rules.LoadFromRegistry(Root(), "Rules"));
    CRegRuleList copy;
    // The copy never loads by itself, so finding "two" later shows that assignment carried the key
    // binding over.
    copy = rules;
    EXPECT_EQ(Lines(copy), std::vector<std::string>{"one"});
    EXPECT_EQ(copy.m_dwLoadTick, rules.m_dwLoadTick);

    SetString("Rules", "1", "two");
    Signal();
    {
        CCountedLockHolder holder(&copy.m_Lock);
        copy.RefreshIfChanged();
    }
    EXPECT_EQ(Lines(copy), (std::vector<std::string>{"one", "two"}));

    CRuleList plain;
    plain.CopyFrom(copy);
    EXPECT_EQ(Lines(plain), Lines(copy));
}

TEST_F(RegRuleListTest, KeyThatCannotBeCreatedIsReported) {
    test_support::ScopedKey deleted(DeletedKey());
    CRegRuleList rules;
    // Shows that a failed load does not empty the list first.
    rules.m_Lines.AddTail("kept");
    EXPECT_FALSE(rules.LoadFromRegistry(deleted, "Rules"));
    EXPECT_EQ(Lines(rules), std::vector<std::string>{"kept"});
    EXPECT_FALSE(rules.SaveToRegistry(deleted, "Rules"));
}

}  // namespace
