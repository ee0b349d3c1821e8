/*
 * Checks how a loaded configuration is installed into the process-wide objects that the HTTP and
 * chat services use. Tests write registry values, load them into a local config and install that,
 * then query the globals directly or through a site's or service's user map linked to them. Since
 * the globals outlive a test, the fixture's TearDown has to bring them back to an empty state. A
 * probe tag in the handler scope shows whether the start-up template ran and whether its output
 * was dropped.
 */
#include "config/global_config.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "config/host_name_cache.h"
#include "config/registry_keys.h"
#include "platform/socket.h"
#include "templates/handler_scope.h"
#include "templates/template_value.h"
#include "tests/config/settings_test_support.h"

namespace {

using settings_test::Path;
using settings_test::SettingsTest;

// Counts its expansions and writes a text that must never reach anyone.
int g_nProbed = 0;
class ProbeValue : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) override {
        ++g_nProbed;
        // The second argument is the length of the text, 31 characters, and has to change with it.
        pOut->Append("output of the start-up template", 31);
    }
};

class GlobalConfigTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        g_nProbed = 0;
        g_HandlerScope.SetValue("probe", new ProbeValue);
    }
    void TearDown() override {
        // The probe leaves the scope before the empty configurations are installed, so no later
        // test can reach it through the global scope.
        g_HandlerScope.SetValue("probe", nullptr);
        // Back to the state before the first start: the next test installs again.
        CHttpServerConfig empty;
        CTextBuffer output(64);
        config::InstallHttpConfiguration(empty, &output);
        CChatServerConfig emptyChat;
        config::InstallChatConfiguration(emptyChat, &output);
        // The server-wide user and group maps are not covered by the two installs above, so they
        // are reset by hand. InitBacking runs under each table's own lock, which the holder
        // releases at the end of every pass, before the entries are removed.
        for (config::RegistryBacked* pTable :
             std::initializer_list<config::RegistryBacked*>{&g_ServerUsers, &g_ServerGroups}) {
            CCountedLockHolder holder(&pTable->m_Lock);
            pTable->InitBacking();
        }
        g_ServerUsers.RemoveAll();
        g_ServerGroups.RemoveAll();
        SettingsTest::TearDown();
    }
    // The config is a local that is gone when this returns, so whatever a test finds in the
    // globals afterwards must be held by them. A failed load ends this helper, not the calling
    // test.
    void LoadAndInstallHttp() {
        CHttpServerConfig config;
        ASSERT_TRUE(config.Load(HKEY_LOCAL_MACHINE, HttpKey, TRUE));
        CTextBuffer output(64);
        config::InstallHttpConfiguration(config, &output);
        EXPECT_EQ(output.GetLength(), 0) << "start-up output is discarded";
    }
};

TEST_F(GlobalConfigTest, InstallingHttpFillsTheServiceWideObjectsWithTheirParents) {
    SetString(Path(HttpKey, ContentTypesSubkey), "html", "text/html");
    SetString(Path(HttpKey, TextsSubkey), "motd", "hello");
    SetString(Path(HttpKey, UsersSubkey), "alice", "http-password");
    SetString(Path(HttpKey, "ServiceGroups\\staff"), "alice", "");
    SetString(Path(HttpKey, VariablesSubkey), "colour", "blue");
    SetString(Path(HttpKey, PathTableSubkey), "/old", "/new");
    SetString(Path(HttpKey, "Records\\pl"), "CommandTemplate", "perl");
    SetString(Path(HttpKey, "VirtualDirectories\\docs"), DirectoryValue, "/srv/docs");
    SetString(Path(HttpKey, "Modules\\0"), "Module", "lib/ext.so");
    SetString(HttpKey, StartupTemplateValue, "%probe%");
    LoadAndInstallHttp();

    CString text;
    EXPECT_TRUE(g_HttpContentTypes.Lookup("html", text));
    EXPECT_TRUE(g_HttpTexts.Lookup("motd", text));
    EXPECT_TRUE(g_HttpUsers.Lookup("alice", text));
    EXPECT_EQ(g_HttpUsers.m_pParent, &g_ServerUsers);
    EXPECT_NE(g_HttpGroups.PLookup("staff"), nullptr);
    EXPECT_EQ(g_HttpGroups.m_pParent, &g_ServerGroups);
    EXPECT_NE(g_HttpVariables.FindValue("colour", nullptr), nullptr);
    EXPECT_EQ(g_HttpVariables.m_pParent, &g_HandlerScope);
    EXPECT_TRUE(g_HttpRedirects.Lookup("/old", text));
    CNamedRecord record;
    EXPECT_TRUE(g_HttpHandlerRecords.Lookup("pl", record));
    CVirtualDirectory directory;
    EXPECT_TRUE(g_HttpVirtualDirectories.Lookup("docs", directory));
    EXPECT_EQ(g_HttpModules.GetCount(), 1);
    EXPECT_EQ(g_nProbed, 1) << "the start-up template runs once";

    // Installed tables reload from their keys after a save.
    SetString(Path(HttpKey, ContentTypesSubkey), "css", "text/css");
    // Writing the value is not enough for a reload; the signal tells the installed table that its
    // key has changed.
    Signal();
    EXPECT_TRUE(g_HttpContentTypes.Lookup("css", text));
}

TEST_F(GlobalConfigTest, ASecondStartHoldsExactlyTheNewConfiguration) {
    SetString(Path(HttpKey, ContentTypesSubkey), "html", "text/html");
    SetString(Path(HttpKey, VariablesSubkey), "colour", "blue");
    SetString(Path(HttpKey, "Modules\\0"), "Module", "lib/ext.so");
    LoadAndInstallHttp();
    // The keys are deleted without a signal, so it is the second install that has to drop the old
    // entries. Variables and modules have no key at all by then, and a missing key must give an
    // empty object, not the one left from the first start.
    platform::DeleteRegistryTree(HKEY_LOCAL_MACHINE, Path(HttpKey, ContentTypesSubkey).c_str());
    platform::DeleteRegistryTree(HKEY_LOCAL_MACHINE, Path(HttpKey, VariablesSubkey).c_str());
    platform::DeleteRegistryTree(HKEY_LOCAL_MACHINE, Path(HttpKey, ModulesSubkey).c_str());
    SetString(Path(HttpKey, ContentTypesSubkey), "txt", "text/plain");
    LoadAndInstallHttp();
    CString text;
    EXPECT_FALSE(g_HttpContentTypes.Lookup("html", text));
    EXPECT_TRUE(g_HttpContentTypes.Lookup("txt", text));
    EXPECT_EQ(g_HttpVariables.FindValue("colour", nullptr), nullptr);
    EXPECT_TRUE(g_HttpModules.IsEmpty());
}

TEST_F(GlobalConfigTest, AUserOfTheServerWideMapIsAcceptedAtEverySite) {
    SetString(UsersKey, "root-user", "server-password");
    // The same user gets a different password at the site, which lets the checks below tell the
    // site's entry from the server-wide one.
    SetString(Path(Path(HttpKey, SitesSubkey).c_str(), "80-0.0.0.0\\Users"), "root-user", "own");
    // Storing a value creates the service's subkey, which is what makes the chat load find one
    // service.
    SetString(Path(ChatKey, "Services\\chat"), "Port", "x");
    config::LoadServerUsersAndGroups();
    LoadAndInstallHttp();
    CChatServerConfig chat;
    ASSERT_TRUE(chat.Load(HKEY_LOCAL_MACHINE, ChatKey, TRUE));
    CTextBuffer output(64);
    config::InstallChatConfiguration(chat, &output);

    // Loaded again because the config used by LoadAndInstallHttp no longer exists, and a site
    // object is needed to link.
    CHttpServerConfig http;
    ASSERT_TRUE(http.Load(HKEY_LOCAL_MACHINE, HttpKey, TRUE));
    ASSERT_EQ(http.GetCount(), 1);
    CHttpSiteSettings& site = http.GetHead();
    site.m_Users.m_pParent = &g_HttpUsers;  // as the HTTP service links a site at its start
    // The check climbs from the site to g_HttpUsers and on to g_ServerUsers. Both passwords are
    // accepted, so a site's own entry adds to the server-wide one and does not hide it.
    EXPECT_TRUE(site.m_Users.CheckPassword("root-user", "server-password", nullptr));
    EXPECT_TRUE(site.m_Users.CheckPassword("root-user", "own", nullptr));
    ASSERT_EQ(chat.GetCount(), 1);
    CChatSettings& service = chat.GetHead();
    service.m_Users.m_pParent = &g_ChatUsers;
    // This service has no users of its own, so the match comes from the server-wide map by way of
    // g_ChatUsers. The case of the user name is ignored.
    EXPECT_TRUE(service.m_Users.CheckPassword("ROOT-USER", "server-password", nullptr));
    EXPECT_FALSE(service.m_Users.CheckPassword("root-user", "wrong", nullptr));
    EXPECT_EQ(g_ChatVariables.m_pParent, &g_HandlerScope);
}

TEST_F(GlobalConfigTest, ASiteModuleListFallsBackOnlyToAServiceListWithEntries) {
    CRegModuleList site;
    CRegModuleList service;
    site.SetParent(&service);
    EXPECT_EQ(site.m_pParent, nullptr);
    CModuleEntry entry;
    entry.m_strValue = "lib/ext.so";
    service.AddTail(entry);
    // Whether the service list has entries is decided when SetParent is called, so the link has to
    // be requested again after the list is filled.
    site.SetParent(&service);
    EXPECT_EQ(site.m_pParent, &service);
    site.SetParent(nullptr);
    EXPECT_EQ(site.m_pParent, nullptr);
}

TEST_F(GlobalConfigTest, TheHostNameTableOpensOnItsKey) {
    SetString(HostNamesKey, "10.0.0.1", "gw");
    config::OpenHostNames();
    CString name;
    // The value is named by the dotted address, but the table is looked up by the numeric form
    // that inet_addr returns.
    EXPECT_TRUE(g_HostNames.Lookup(inet_addr("10.0.0.1"), name));
    EXPECT_STREQ(name, "gw");
}

// The objects are destroyed at exit, also while they hold keys, without a fault.
TEST_F(GlobalConfigTest, ExitDestroysTheInstalledObjects) {
    // In this style the child process runs the test binary afresh up to the death test, instead of
    // continuing from a fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit skips TearDown, so the globals still hold their keys when they are destroyed. Code
    // 7 is given only if g_HttpUsers really has an open key; otherwise the code is 1 and the test
    // fails, as it does when the destruction crashes.
    EXPECT_EXIT(
        {
            SetString(Path(HttpKey, UsersSubkey), "alice", "pw");
            SetString(HostNamesKey, "10.0.0.1", "gw");
            config::LoadServerUsersAndGroups();
            config::OpenHostNames();
            LoadAndInstallHttp();
            std::exit(g_HttpUsers.m_hKey != nullptr ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
