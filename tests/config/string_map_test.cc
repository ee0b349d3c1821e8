/*
 * Checks a map from user names to stored passwords, which are hashes or plain text, and the
 * templates that can accept a user instead. Most tests write registry values through the fixture,
 * bind a map to the key and ask it to check a name and password. A check that fails in one map
 * goes on to its parent, so a site also accepts what its service and server know. Templates take
 * part when the caller passes a request scope. Accepted checks are remembered until a signalled
 * change makes the next lookup reload the map.
 */
#include "config/string_map.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "config/dummy_password.h"
#include "config/registry_keys.h"
#include "platform/password_hash.h"
#include "templates/tag_error.h"
#include "tests/config/table_test_support.h"
#include "tests/support/template_fixture.h"

namespace {

using config_test::TableTest;

// The cheapest yescrypt cost keeps the tests quick; the server uses libcrypt's default.
std::string Hash(const char* password) {
    return platform::HashPassword(password, 1).Str();
}

class StringMapTest : public TableTest {
  protected:
    // The template sits in a subkey of the map's key, and subkey and value share one name. This
    // keeps it apart from the map's own values, which are user names.
    void SetTemplate(const std::string& path, const std::string& text) {
        SetString(path + "\\" + CheckTemplateValue, CheckTemplateValue, text);
    }

    // Supplies the tags and the page scope for template checks. Each test gets a new fixture
    // object, so it registers the tags it needs itself.
    test_support::TemplateFixture m_templates;
};

// One user known at three levels with three passwords: a check from the site accepts each of
// them, whatever the case of the name, and refuses anything else.
TEST_F(StringMapTest, PasswordChainAcrossLevelsCasesAndPasswords) {
    SetString("Server", "Alice", Hash("server-secret"));
    SetString("Service", "alice", "service-by-hand");  // entered by hand, not a hash
    SetString("Site", "ALICE", Hash("site-secret"));
    SetString("Server", "bob", Hash("bob-secret"));
    CRegStringMap server, service, site;
    Bind(server, "Server");
    Bind(service, "Service");
    Bind(site, "Site");
    // The links are bare pointers, so a parent has to outlive its children. Locals are destroyed
    // in reverse order, which is why the server is declared first.
    service.m_pParent = &server;
    site.m_pParent = &service;

    // For "alice" with "server-secret", the site and the service entries both fail and the
    // server's hash matches. The refused rows cover another letter case, a cut password, a
    // trailing space, and a password that belongs to a different user.
    const struct {
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {
        {"alice", "site-secret", true},     {"ALICE", "site-secret", true},
        {"Alice", "service-by-hand", true}, {"alice", "server-secret", true},
        {"aLiCe", "server-secret", true},   {"alice", "SITE-SECRET", false},
        {"alice", "wrong", false},          {"alice", "", false},
        {"alice", "site-secre", false},     {"alice", "service-by-hand ", false},
        {"bob", "bob-secret", true},        {"BOB", "bob-secret", true},
        {"bob", "site-secret", false},      {"carol", "site-secret", false},
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from remembered checks
        for (const auto& c : cases) {
            EXPECT_EQ(site.CheckPassword(c.user, c.password, nullptr), c.accepted ? TRUE : FALSE)
                << c.user << " / " << c.password << " pass " << pass;
        }
    }
    // From the service level the site's password is unknown.
    EXPECT_FALSE(service.CheckPassword("alice", "site-secret", nullptr));
    // The search goes upwards from the map that is asked, so the service still reaches the
    // server's entry.
    EXPECT_TRUE(service.CheckPassword("alice", "server-secret", nullptr));
}

// A client's credentials for a user nobody knows run the dummy hash, so their refusal costs a
// hash like a wrong password's; a wrong password for a stored hash runs the real one only, and
// an accepted pair none.
TEST_F(StringMapTest, UnknownUserRunsTheDummyHash) {
    SetString("Users", "alice", Hash("secret"));
    SetString("Users", "bob", "by-hand");
    CRegStringMap users;
    Bind(users, "Users");
    // Bob exists, but his stored text is plain and comparing it runs no hash, so a wrong password
    // for him costs one dummy check. Alice's wrong password has already paid for the real hash and
    // adds none.
    const struct {
        const char* user;
        const char* password;
        bool accepted;
        unsigned long long nDummyChecks;
    } cases[] = {
        {"carol", "secret", false, 1}, {"", "", false, 1},           {"bob", "wrong", false, 1},
        {"alice", "wrong", false, 0},  {"alice", "secret", true, 0}, {"bob", "by-hand", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        // The counter is a running total that other rows and tests also raise, so the row looks at
        // the difference.
        const unsigned long long nBefore = config::DummyPasswordChecks();
        EXPECT_EQ(c.accepted ? TRUE : FALSE,
                  users.CheckClientCredentials(c.user, c.password, nullptr));
        EXPECT_EQ(c.nDummyChecks, config::DummyPasswordChecks() - nBefore);
    }
    // Group membership checks (an empty password) never pay for the dummy.
    const unsigned long long nBefore = config::DummyPasswordChecks();
    EXPECT_FALSE(users.CheckPassword("carol", "", nullptr));
    EXPECT_EQ(0u, config::DummyPasswordChecks() - nBefore);
}

TEST_F(StringMapTest, RememberedChecksGoWithTheLoad) {
    SetString("Users", "alice", Hash("first"));
    CRegStringMap users;
    Bind(users, "Users");
    // This accepted check is what the map remembers. Without it the refusal after the reload would
    // prove nothing about forgetting.
    ASSERT_TRUE(users.CheckPassword("alice", "first", nullptr));

    SetString("Users", "alice", Hash("second"));
    Signal();
    // If the remembered pair outlived the reload, the old password would still be accepted here.
    EXPECT_FALSE(users.CheckPassword("alice", "first", nullptr));
    EXPECT_TRUE(users.CheckPassword("alice", "second", nullptr));
}

// An entry with empty text is a name without a password, as group member lists use. It must not
// turn into a wildcard that accepts any password.
TEST_F(StringMapTest, EmptyStoredTextMatchesOnlyTheEmptyPassword) {
    SetString("Members", "alice", "");
    CRegStringMap members;
    Bind(members, "Members");
    EXPECT_TRUE(members.CheckPassword("alice", "", nullptr));
    EXPECT_FALSE(members.CheckPassword("alice", "x", nullptr));
}

TEST_F(StringMapTest, HashesUpTo255CharactersLoadOtherLongTextsEndTheLoad) {
    const std::string hash = Hash("secret");
    // A real hash has to be longer than the 63 characters allowed for plain text, or loading it
    // would not exercise the higher limit.
    ASSERT_GT(hash.size(), 63u);
    const std::string longHash = "$y$" + std::string(252, 'a');  // 255 characters, a hash form
    // The limit depends on the form of the text. "$y$" plus 252 characters makes 255 and loads,
    // and one more character is refused. "$$" has no id between the dollars, so its 72 characters
    // count as plain text and exceed 63.
    const struct {
        const char* what;
        std::string text;
        bool loads;
    } cases[] = {
        {"real hash", hash, true},
        {"255-character hash", longHash, true},
        {"256-character hash", longHash + "a", false},
        {"63 plain", std::string(63, 'p'), true},
        {"64 plain", std::string(64, 'p'), false},
        {"dollar without id", "$$" + std::string(70, 'x'), false},
    };
    for (const auto& c : cases) {
        DeleteTree("Users");
        SetString("Users", "first", "1");
        SetString("Users", "alice", c.text);
        SetString("Users", "last", "2");
        CRegStringMap users;
        Bind(users, "Users");
        // The refused text ends the load, so "last" is missing as well and just "first" remains.
        EXPECT_EQ(users.GetCount(), c.loads ? 3 : 1) << c.what;
    }
    DeleteTree("Users");
    SetString("Users", "alice", hash);
    CRegStringMap users;
    Bind(users, "Users");
    // Loading is not enough: a hash that had lost characters on the way could no longer verify its
    // password.
    EXPECT_TRUE(users.CheckPassword("alice", "secret", nullptr));
}

TEST_F(StringMapTest, SetUserPasswordStoresAHashNeverTheText) {
    CRegStringMap users;
    ASSERT_TRUE(config::SetUserPassword(users, "Alice", "open sesame", 1));
    // An empty password is stored as empty text and not as a hash, so the entry keeps its meaning
    // of a name without a password.
    ASSERT_TRUE(config::SetUserPassword(users, "guest", ""));
    const CString* pStored = users.PLookup("alice");
    ASSERT_NE(pStored, nullptr);
    EXPECT_TRUE(platform::IsPasswordHash(pStored->View()));
    EXPECT_EQ(pStored->Find("open sesame"), -1);
    EXPECT_EQ(*users.PLookup("guest"), "");

    ASSERT_TRUE(users.SaveToRegistry(Root(), "Users"));
    // A second map has to read everything back from the registry, so nothing the first one holds
    // in memory can answer for it.
    CRegStringMap loaded;
    Bind(loaded, "Users");
    EXPECT_TRUE(loaded.CheckPassword("ALICE", "open sesame", nullptr));
    EXPECT_FALSE(loaded.CheckPassword("alice", "open sesam", nullptr));
    EXPECT_TRUE(loaded.CheckPassword("guest", "", nullptr));
}

// A tag that reports a failure the way the database and mail tags do.
struct FailingTag : CTemplateValue {
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR*, int) override {
        ReportTagError(pOut, pScope, "lookup failed", 5, "no database");
    }
};

// Appends T when its two arguments are the same bytes.
struct IsExactly : CTemplateValue {
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int argc) override {
        // Wrapping one side in std::string compares the characters; two bare pointers would
        // compare addresses. The count is tested first because both arguments are read.
        if (argc == 2 && std::string(argv[0]) == argv[1]) {
            pOut->Append("T");
        }
    }
};

// Check templates: the output decides, only a clean expansion counts, and without a request
// scope no template is used.
TEST_F(StringMapTest, CheckTemplatesAcceptOnCleanNonEmptyOutput) {
    m_templates.SetValue("failingtag", new FailingTag);
    m_templates.SetValue("isexactly", new IsExactly);
    // "%if(,T)" has an empty condition and gives no output, so it refuses. "%if(%password%,T)"
    // gives T for "x" and nothing for an empty password. "ok%failingtag%" does produce text, but
    // the error in the expansion outweighs it.
    const struct {
        const char* what;
        const char* tmpl;
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {
        {"fixed text", "yes", "anyone", "x", true},
        {"empty output", "%if(,T)", "anyone", "x", false},
        {"bound password", "%if(%password%,T)", "anyone", "x", true},
        {"bound empty password", "%if(%password%,T)", "anyone", "", false},
        {"bound user keeps its case", "%isexactly(%user%,Zed)", "Zed", "", true},
        {"bound user not lower-cased", "%isexactly(%user%,zed)", "Zed", "", false},
        {"inline tag error", "%failingtag%", "anyone", "x", false},
        {"tag error after output", "ok%failingtag%", "anyone", "x", false},
        {"throw tag", "ok%throw(denied)", "anyone", "x", false},
    };
    for (const auto& c : cases) {
        DeleteTree("Users");
        SetTemplate("Users", c.tmpl);
        CRegStringMap users;
        Bind(users, "Users");
        // Makes sure the template was really loaded; otherwise the refusing rows would pass with
        // no template at all.
        ASSERT_EQ(users.m_strCheckTemplate, c.tmpl);
        EXPECT_EQ(users.CheckPassword(c.user, c.password, &m_templates.Page()),
                  c.accepted ? TRUE : FALSE)
            << c.what;
        // The key holds no user entries, so without a scope nothing is left that could accept, not
        // even for the fixed text.
        EXPECT_FALSE(users.CheckPassword(c.user, c.password, nullptr)) << c.what;
    }
}

TEST_F(StringMapTest, RejectingTemplateGoesOnToTheParent) {
    SetTemplate("Site", "%if(,T)");
    SetString("Server", "alice", Hash("pw"));
    // Plain text expands to itself and is not empty, so this template accepts any name and
    // password once a scope is given.
    SetTemplate("Server", "server");
    CRegStringMap server, site;
    Bind(server, "Server");
    Bind(site, "Site");
    site.m_pParent = &server;
    EXPECT_TRUE(site.CheckPassword("alice", "pw", &m_templates.Page()));
    EXPECT_TRUE(site.CheckPassword("nobody", "x", &m_templates.Page()));  // the server's template
    // Without a scope neither template runs, and no level has an entry for this name.
    EXPECT_FALSE(site.CheckPassword("nobody", "x", nullptr));
}

TEST_F(StringMapTest, HasCheckTemplateLooksAtTheAncestors) {
    CRegStringMap server, service, site;
    service.m_pParent = &server;
    site.m_pParent = &service;
    EXPECT_FALSE(site.HasCheckTemplate());
    // Set on the topmost map alone, so the site has to follow two parent links to find it.
    server.m_strCheckTemplate = "%user%";
    EXPECT_TRUE(site.HasCheckTemplate());
    EXPECT_FALSE(CRegStringMap().HasCheckTemplate());
}

// A reload that finds no subkey leaves the template in memory as it was, while an empty value
// replaces it. Removing a template therefore means storing an empty one, not deleting the subkey.
TEST_F(StringMapTest, DeletedTemplateSubkeyKeepsTheLoadedTemplateAnEmptyOneClearsIt) {
    SetTemplate("Users", "first");
    CRegStringMap users;
    Bind(users, "Users");
    ASSERT_EQ(users.m_strCheckTemplate, "first");

    DeleteTree(std::string("Users\\") + CheckTemplateValue);
    Signal();
    users.CheckPassword("x", "y", nullptr);  // a lookup runs the reload
    EXPECT_EQ(users.m_strCheckTemplate, "first");

    SetTemplate("Users", "");
    Signal();
    users.CheckPassword("x", "y", nullptr);
    EXPECT_EQ(users.m_strCheckTemplate, "");
}

TEST_F(StringMapTest, SaveWritesTheTemplateSubkeyAndAssignmentCopiesIt) {
    CRegStringMap users;
    users.SetAt("alice", "");
    users.m_strCheckTemplate = "%user%";
    ASSERT_TRUE(users.SaveToRegistry(Root(), "Users"));
    EXPECT_EQ(GetString(std::string("Users\\") + CheckTemplateValue, CheckTemplateValue), "%user%");
    // The template must not appear among the values of the map's own key, where a load would take
    // it for a user.
    EXPECT_EQ(ValueNames("Users"), std::vector<std::string>{"alice"});

    CRegStringMap copy;
    copy = users;
    EXPECT_EQ(copy.m_strCheckTemplate, "%user%");
    EXPECT_EQ(copy.GetCount(), 1);

    users.m_strCheckTemplate.Empty();
    // Saving an emptied template overwrites the old text. If the save skipped it, the next load
    // would bring the old template back.
    ASSERT_TRUE(users.SaveToRegistry(Root(), "Users"));
    EXPECT_EQ(GetString(std::string("Users\\") + CheckTemplateValue, CheckTemplateValue), "");
}

TEST_F(StringMapTest, TemplateMayConsultTheSameMapWithoutDeadlock) {
    SetString("Users", "alice", "pw");
    CRegStringMap users;
    Bind(users, "Users");
    // A tag that asks this very map while its template is expanded.
    struct AskMap : CTemplateValue {
        CRegStringMap* pMap;
        explicit AskMap(CRegStringMap* p) : pMap(p) {}
        void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int argc) override {
            // The null scope keeps the inner check from expanding the template again, which would
            // recurse without end.
            if (argc >= 2 && pMap->CheckPassword(argv[0], argv[1], nullptr)) {
                pOut->Append("T");
            }
        }
    };
    // The tag keeps a bare pointer to the map, so the map has to be alive whenever the template is
    // expanded.
    m_templates.SetValue("askmap", new AskMap(&users));
    users.m_strCheckTemplate = "%askmap(alice,%password%)";
    // The outer check binds %password% to "pw", the tag asks the map for alice with "pw", her
    // entry matches and T is the output. If the map held a non-recursive lock during the
    // expansion, the inner call would wait for it for ever.
    EXPECT_TRUE(users.CheckPassword("someone", "pw", &m_templates.Page()));
    EXPECT_FALSE(users.CheckPassword("someone", "other", &m_templates.Page()));
}

}  // namespace
