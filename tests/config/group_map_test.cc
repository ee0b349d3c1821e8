#include "config/group_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/connection_context.h"
#include "base/text_buffer.h"
#include "config/registry_keys.h"
#include "tests/config/table_test_support.h"
#include "tests/support/template_fixture.h"

namespace {

using config_test::TableTest;

class GroupMapTest : public TableTest {
  protected:
    void SetMemberTemplate(const std::string& groupPath, const std::string& text) {
        SetString(groupPath + "\\" + CheckTemplateValue, CheckTemplateValue, text);
    }

    test_support::TemplateFixture m_templates;
};

// A tag that asks a group map: %ismember(user,group) appends T for a member.
struct IsMemberTag : CTemplateValue {
    CRegGroupMap* pGroups;
    explicit IsMemberTag(CRegGroupMap* p) : pGroups(p) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override {
        if (argc == 2 && pGroups->IsMember(argv[0], argv[1], pScope)) {
            pOut->Append("T");
        }
    }
};

TEST_F(GroupMapTest, MembershipAcrossLevels) {
    SetString("Server\\staff", "Alice", "");
    SetString("Server\\staff", "bob", "");
    SetString("Server\\staff", "keyed", "not empty");
    SetString("Site\\staff", "carol", "");
    SetString("Site\\Admins", "dave", "");
    CRegGroupMap server, site;
    Bind(server, "Server");
    Bind(site, "Site");
    site.m_pParent = &server;

    const struct {
        const char* user;
        const char* group;
        bool member;
    } cases[] = {
        {"carol", "staff", true},  // at the site
        {"alice", "staff", true},  // only server-wide: the site's group adds, never hides
        {"ALICE", "staff", true},  // the user's case does not matter
        {"BoB", "staff", true},
        {"keyed", "staff", false},  // a member with a non-empty text is no member
        {"dave", "admins", true},   // group names are lower-cased on load
        {"dave", "Admins", false},  // and must be passed lower case
        {"dave", "staff", false},
        {"erin", "nosuch", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(site.IsMember(c.user, c.group, nullptr), c.member ? TRUE : FALSE)
            << c.user << " in " << c.group;
    }
    EXPECT_FALSE(server.IsMember("carol", "staff", nullptr));
}

TEST_F(GroupMapTest, SaveRemovesAdjacentStaleGroupsAndRoundTrips) {
    SetString("Groups\\a-old", "x", "");
    SetString("Groups\\b-old", "x", "");
    SetString("Groups\\staff", "x", "");
    SetString("Groups", "stray", "value");
    CRegGroupMap groups;
    Bind(groups, "Groups");
    ASSERT_EQ(groups.GetCount(), 3);
    groups.RemoveKey("a-old");
    groups.RemoveKey("b-old");
    groups["staff"].SetAt("alice", "");
    groups["new"].SetAt("bob", "");
    groups["new"].m_strCheckTemplate = "%user%";
    groups.m_strCheckTemplate = "%group%";
    ASSERT_TRUE(groups.SaveToRegistry(Root(), "Groups"));

    auto subkeys = SubkeyNames("Groups");
    std::sort(subkeys.begin(), subkeys.end());
    EXPECT_EQ(subkeys, (std::vector<std::string>{"new", "staff"}));
    EXPECT_EQ(ValueNames("Groups"), std::vector<std::string>{GroupCheckTemplateValue});
    EXPECT_EQ(GetString("Groups\\new\\" + std::string(CheckTemplateValue), CheckTemplateValue),
              "%user%");

    CRegGroupMap loaded;
    Bind(loaded, "Groups");
    EXPECT_EQ(loaded.m_strCheckTemplate, "%group%");
    EXPECT_TRUE(loaded.IsMember("alice", "staff", nullptr));
    EXPECT_TRUE(loaded.IsMember("bob", "new", nullptr));
    EXPECT_FALSE(loaded.IsMember("x", "a-old", nullptr));
    EXPECT_EQ(loaded["new"].m_strCheckTemplate, "%user%");
}

TEST_F(GroupMapTest, SaveReportsAKeyThatCannotBeCreated) {
    test_support::ScopedKey deleted(DeletedKey());
    CRegGroupMap groups;
    EXPECT_FALSE(groups.SaveToRegistry(deleted, "Groups"));
}

TEST_F(GroupMapTest, MemberMapsReloadAfterASignalledSave) {
    SetString("Groups\\staff", "alice", "");
    CRegGroupMap groups;
    Bind(groups, "Groups");
    ASSERT_TRUE(groups.IsMember("alice", "staff", nullptr));

    DeleteTree("Groups\\staff");
    SetString("Groups\\staff", "bob", "");
    EXPECT_TRUE(groups.IsMember("alice", "staff", nullptr));  // not signalled yet
    Signal();
    EXPECT_FALSE(groups.IsMember("alice", "staff", nullptr));
    EXPECT_TRUE(groups.IsMember("bob", "staff", nullptr));
}

TEST_F(GroupMapTest, TemplatesAdmitOnlyWithARequestScope) {
    SetMemberTemplate("Groups\\staff", "%if(%password%,,T)");  // empty password: admits
    SetString("Groups", GroupCheckTemplateValue, "%if(%group%,T)");
    CRegGroupMap groups;
    Bind(groups, "Groups");
    CVariableScope* pScope = &m_templates.Page();
    EXPECT_TRUE(groups.IsMember("anyone", "staff", pScope));    // the member map's template
    EXPECT_TRUE(groups.IsMember("anyone", "nowhere", pScope));  // the group map's template
    EXPECT_FALSE(groups.IsMember("anyone", "staff", nullptr));
    EXPECT_FALSE(groups.IsMember("anyone", "nowhere", nullptr));
    EXPECT_TRUE(groups.HasCheckTemplate());

    CRegGroupMap site;
    site.m_pParent = &groups;
    EXPECT_TRUE(site.HasCheckTemplate());
    EXPECT_FALSE(CRegGroupMap().HasCheckTemplate());
}

TEST_F(GroupMapTest, GroupTemplateWithATagErrorDenies) {
    SetString("Groups", GroupCheckTemplateValue, "T%throw(no)");
    CRegGroupMap groups;
    Bind(groups, "Groups");
    EXPECT_FALSE(groups.IsMember("anyone", "staff", &m_templates.Page()));
}

// A member map's template runs while the group map's lock is held. When it asks the same group
// map again, the question is refused at once instead of waiting for the connection itself.
TEST_F(GroupMapTest, MemberTemplateThatAsksTheSameGroupMapIsRefusedNotDeadlocked) {
    SetString("Groups\\admins", "root", "");
    SetMemberTemplate("Groups\\staff", "%ismember(root,admins)");
    CRegGroupMap groups;
    Bind(groups, "Groups");
    m_templates.SetValue("ismember", new IsMemberTag(&groups));

    EXPECT_FALSE(groups.IsMember("anyone", "staff", &m_templates.Page()));
    // The same question outside a member template is answered normally.
    EXPECT_TRUE(groups.IsMember("root", "admins", &m_templates.Page()));

    // The group map's own template runs without the lock, so it may ask the map again.
    groups.m_strCheckTemplate = "%ismember(root,admins)";
    EXPECT_TRUE(groups.IsMember("anyone", "elsewhere", &m_templates.Page()));
}

// The mark belongs to the connection: another connection's context on the same thread (a fiber
// switched in) does not see it, so it waits for the lock like any other caller.
TEST_F(GroupMapTest, HeldMarkBelongsToTheConnectionContext) {
    CRegGroupMap groups;
    core::ConnectionContext first;
    core::ConnectionContext second;
    {
        core::ConnectionContextBinding binding(&first);
        core::ConnectionContext::HeldMark mark(&groups);
        EXPECT_TRUE(core::ConnectionContext::Current().IsHeld(&groups));
        {
            core::ConnectionContextBinding other(&second);
            EXPECT_FALSE(core::ConnectionContext::Current().IsHeld(&groups));
        }
        EXPECT_TRUE(first.IsHeld(&groups));
    }
    EXPECT_FALSE(first.IsHeld(&groups));
}

TEST_F(GroupMapTest, AssignmentCopiesMembersTemplateAndBinding) {
    SetString("Groups\\staff", "alice", "");
    SetString("Groups", GroupCheckTemplateValue, "tmpl");
    CRegGroupMap groups;
    Bind(groups, "Groups");
    CRegGroupMap parent;
    groups.m_pParent = &parent;

    CRegGroupMap copy;
    copy = groups;
    EXPECT_EQ(copy.m_strCheckTemplate, "tmpl");
    EXPECT_EQ(copy.m_pParent, &parent);
    EXPECT_EQ(copy.m_dwLoadTick, groups.m_dwLoadTick);
    EXPECT_TRUE(copy.IsMember("alice", "staff", nullptr));

    // The copied member map is bound to the same subkey and reloads by itself.
    SetString("Groups\\staff", "bob", "");
    Signal();
    EXPECT_TRUE(copy.IsMember("bob", "staff", nullptr));

    CRegGroupMap target;
    target["staff"].SetAt("keep", "");
    target.Merge(groups, FALSE);
    EXPECT_TRUE(target["staff"].PLookup("keep"));
    target.Merge(groups, TRUE);
    EXPECT_FALSE(target["staff"].PLookup("keep"));
}

TEST_F(GroupMapTest, ConcurrentChecksAndReloads) {
    SetString("Groups\\staff", "alice", "");
    CRegGroupMap groups;
    Bind(groups, "Groups");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (!groups.IsMember("alice", "staff", nullptr)) {
                    ++failures;
                }
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(g_ConfigChangeCounter.Signal());
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
