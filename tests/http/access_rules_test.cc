// Access-rule evaluation: first match, users and groups, host patterns by address and by
// forward-confirmed name, and the registry-backed list.
#include "http/access_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/group_map.h"
#include "config/reg_rule_list.h"
#include "config/rule_list.h"
#include "http/host_names.h"
#include "platform/registry/registry.h"
#include "platform/socket.h"
#include "tests/support/temp_registry.h"

namespace {

// 10.0.0.7 is host7.example.net, confirmed; 10.0.0.8 claims host8.example.net, whose own
// lookup gives another address; 10.0.0.9 has no name.
BOOL FakeReverse(DWORD dwAddress, DWORD, CString* pName) {
    const std::string address = platform::FormatIPv4(dwAddress);
    if (address == "10.0.0.7") {
        *pName = "Host7.Example.NET";
        return TRUE;
    }
    if (address == "10.0.0.8") {
        *pName = "host8.example.net";
        return TRUE;
    }
    // Every other address has no name, so a host pattern can match only the address text.
    return FALSE;
}

BOOL FakeForward(LPCSTR pszName, DWORD, std::vector<DWORD>* pAddresses) {
    const std::string name = pszName;
    if (name == "Host7.Example.NET") {
        *pAddresses = {inet_addr("10.0.0.7")};
        return TRUE;
    }
    if (name == "host8.example.net") {
        *pAddresses = {inet_addr("192.0.2.1")};
        return TRUE;
    }
    return FALSE;
}

// Host patterns are decided by the two fakes above instead of the network, and group lines by a
// map with one group, staff, whose one member is alice.
class AccessRulesTest : public ::testing::Test {
  protected:
    AccessRulesTest() {
        http::SetHostResolvers(&FakeReverse, &FakeForward);
        CRegStringMap members;
        // The member's name is the key; the value stays empty.
        members.SetAt("alice", "");
        m_Groups.SetAt("staff", members);
    }
    // The resolvers are set through a free function and outlive the fixture, so the fakes are
    // taken out again for the tests that follow.
    ~AccessRulesTest() override { http::SetHostResolvers(nullptr, nullptr); }

    // Adds the lines at the tail, so the list keeps the order of the arguments, which decides the
    // first match.
    static CRuleList Rules(std::initializer_list<const char*> lines) {
        CRuleList list;
        for (const char* line : lines) {
            list.m_Lines.AddTail(CString(line));
        }
        return list;
    }

    // Passed by pointer to the evaluation. The key is "staff" while the GroupMember case writes
    // Staff, so the lookup must disregard case.
    CRegGroupMap m_Groups;
};

// nExpected is 1 when an allow line matched first, 0 for a deny line and -1 when no line matched.
// An empty user stands for an anonymous request.
struct EvaluateCase {
    const char* name;
    std::vector<const char*> lines;
    const char* resource;
    const char* user;
    const char* address;
    int nExpected;
};

const EvaluateCase kCases[] = {
    {"EmptyList", {}, "GET", "", "10.0.0.1", -1},
    {"NoMatch", {"ALLOW-USER: POST, *, *"}, "GET", "", "10.0.0.1", -1},
    {"FirstMatchWins",
     {"DENY-USER: GET, *, 10.0.0.5", "ALLOW-USER: GET, *, *"},
     "GET",
     "",
     "10.0.0.5",
     0},
    {"OthersAllowed",
     {"DENY-USER: GET, *, 10.0.0.5", "ALLOW-USER: GET, *, *"},
     "GET",
     "",
     "10.0.0.6",
     1},
    {"ResourceAnyCase", {"allow-user: get, *, *"}, "GET", "", "10.0.0.1", 1},
    {"ResourceWildcard", {"DENY-USER: *, *, *"}, "TRAVERSE", "", "10.0.0.1", 0},
    {"UserAnyCase", {"ALLOW-USER: GET, Alice, *"}, "GET", "alice", "10.0.0.1", 1},
    {"UserNeverAnonymous", {"ALLOW-USER: GET, alice, *"}, "GET", "", "10.0.0.1", -1},
    {"OtherUser", {"ALLOW-USER: GET, alice, *"}, "GET", "bob", "10.0.0.1", -1},
    {"GroupMember", {"ALLOW-GROUP: GET, Staff, *"}, "GET", "alice", "10.0.0.1", 1},
    {"GroupNonMember", {"ALLOW-GROUP: GET, staff, *"}, "GET", "bob", "10.0.0.1", -1},
    {"GroupNeverAnonymous", {"ALLOW-GROUP: GET, *, *"}, "GET", "", "10.0.0.1", -1},
    {"GroupAnyUser", {"ALLOW-GROUP: GET, *, *"}, "GET", "bob", "10.0.0.1", 1},
    {"AddressPattern", {"ALLOW-USER: GET, *, 10.0.0.*"}, "GET", "", "10.0.0.7", 1},
    {"AddressPatternMiss", {"ALLOW-USER: GET, *, 10.0.1.*"}, "GET", "", "10.0.0.7", -1},
    {"QuestionMark", {"ALLOW-USER: GET, *, 10.0.0.?"}, "GET", "", "10.0.0.7", 1},
    {"ConfirmedName", {"ALLOW-USER: GET, *, *.example.net"}, "GET", "", "10.0.0.7", 1},
    {"NameWithoutRegardToCase", {"ALLOW-USER: GET, *, HOST7.*"}, "GET", "", "10.0.0.7", 1},
    {"UnconfirmedNameIsNoName", {"ALLOW-USER: GET, *, *.example.net"}, "GET", "", "10.0.0.8", -1},
    {"NoNameMatchesTheAddress", {"ALLOW-USER: GET, *, 10.0.0.9*x"}, "GET", "", "10.0.0.9", -1},
    {"EmptyHostNeverMatches", {"ALLOW-USER: GET, *"}, "GET", "", "10.0.0.1", -1},
    {"OtherVerbSkipped",
     {"PERMIT-USER: GET, *, *", "DENY-USER: GET, *, *"},
     "GET",
     "",
     "10.0.0.1",
     0},
    {"BlanksAsSeparators", {"DENY USER:   GET  *  *"}, "GET", "", "10.0.0.1", 0},
    {"DenyEverything", {http::kDenyEverythingRule}, "EXEC", "alice", "10.0.0.1", 0},
};

TEST_F(AccessRulesTest, EvaluatesTheFirstMatchingLine) {
    for (const EvaluateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CRuleList list;
        for (const char* line : c.lines) {
            list.m_Lines.AddTail(CString(line));
        }
        EXPECT_EQ(c.nExpected, list.Evaluate(c.resource, c.user, c.address, &m_Groups, nullptr));
    }
}

// Evaluate's -1 is not yet an answer; IsAllowed has to settle it. A list without lines lets the
// request through, but a list whose lines all miss refuses it.
TEST_F(AccessRulesTest, IsAllowedWhenNothingMatchesOnlyForAnEmptyList) {
    EXPECT_TRUE(Rules({}).IsAllowed("GET", "", "10.0.0.1", &m_Groups, nullptr));
    // The one line is about POST, so a GET finds no match in a list that is not empty.
    EXPECT_FALSE(
        Rules({"ALLOW-USER: POST, *, *"}).IsAllowed("GET", "", "10.0.0.1", &m_Groups, nullptr));
    EXPECT_TRUE(
        Rules({"ALLOW-USER: GET, *, *"}).IsAllowed("GET", "", "10.0.0.1", &m_Groups, nullptr));
    EXPECT_FALSE(
        Rules({"DENY-USER: GET, *, *"}).IsAllowed("GET", "", "10.0.0.1", &m_Groups, nullptr));
}

// The same line and a named user give 1 in the GroupAnyUser case, so here the null map alone makes
// the difference: even * needs a map to match.
TEST_F(AccessRulesTest, GroupLinesWithoutAGroupMapNeverMatch) {
    EXPECT_EQ(
        -1,
        Rules({"ALLOW-GROUP: GET, *, *"}).Evaluate("GET", "alice", "10.0.0.1", nullptr, nullptr));
}

class RegRuleListTest : public test_support::TempRegistryTest {};

TEST_F(RegRuleListTest, SavedListLoadsInOrderAndEvaluates) {
    CRegRuleList list;
    list.m_Lines.AddTail(CString("DENY-USER: GET, *, 10.0.0.5"));
    list.m_Lines.AddTail(CString("ALLOW-USER: GET, *, *"));
    ASSERT_TRUE(list.SaveToRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Rules"));
    // A second object, so that what it holds can only have come from the registry.
    CRegRuleList loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Rules"));
    ASSERT_EQ(2, loaded.m_Lines.GetCount());
    EXPECT_STREQ("DENY-USER: GET, *, 10.0.0.5", loaded.m_Lines.GetHead());
    EXPECT_EQ(0, loaded.Evaluate("GET", "", "10.0.0.5", nullptr, nullptr));
    EXPECT_TRUE(loaded.IsAllowed("GET", "", "10.0.0.6", nullptr, nullptr));
    // Both lines are about GET, so a POST matches nothing and the loaded list, not being empty,
    // refuses it.
    EXPECT_FALSE(loaded.IsAllowed("POST", "", "10.0.0.6", nullptr, nullptr));
}

// The value names are numbers that give the order of the lines. They are written as 10, 2, 0 and
// must load as 0, 2, 10; sorted as text, 10 would come before 2. Gaps in the numbering do not end
// the list.
TEST_F(RegRuleListTest, LinesLoadByNumberAndAListCutShortRefuses) {
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Order", &hKey));
    const struct {
        const char* name;
        const char* line;
    } values[] = {{"10", "ALLOW-USER: TEN, *, *"},
                  {"2", "ALLOW-USER: TWO, *, *"},
                  {"0", "ALLOW-USER: ZERO, *, *"}};
    for (const auto& value : values) {
        // The size counts the closing NUL, which belongs to REG_SZ data.
        RegSetValueExA(hKey, value.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.line),
                       static_cast<DWORD>(std::strlen(value.line) + 1));
    }
    CRegRuleList list;
    ASSERT_TRUE(list.LoadFromRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Order"));
    std::vector<std::string> lines;
    // GetNext returns the line at pos and moves pos on, so the loop has no step of its own.
    for (POSITION pos = list.m_Lines.GetHeadPosition(); pos != nullptr;) {
        lines.push_back(list.m_Lines.GetNext(pos).Str());
    }
    EXPECT_EQ((std::vector<std::string>{"ALLOW-USER: ZERO, *, *", "ALLOW-USER: TWO, *, *",
                                        "ALLOW-USER: TEN, *, *"}),
              lines);

    const std::string tooLong = "ALLOW-USER: *, *, *" + std::string(2000, ' ');
    RegSetValueExA(hKey, "3", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.c_str()),
                   static_cast<DWORD>(tooLong.size() + 1));
    RegCloseKey(hKey);
    CRegRuleList cut;
    // The load still reports success. The refusal lies in the content: one deny-everything line
    // takes the place of all the others, so that a lost line, which might have been a denial,
    // cannot widen access.
    ASSERT_TRUE(cut.LoadFromRegistry(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Order"));
    ASSERT_EQ(1, cut.m_Lines.GetCount());
    EXPECT_STREQ(http::kDenyEverythingRule, cut.m_Lines.GetHead());
    EXPECT_FALSE(cut.IsAllowed("ZERO", "", "127.0.0.1", nullptr, nullptr));
}

}  // namespace
