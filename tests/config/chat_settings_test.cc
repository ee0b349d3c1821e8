/*
 * Saves lists of chat services to the registry, loads them back and checks the list's searches in
 * memory. Lists are built with the Service helper; the saving tests then read either a second
 * config loaded from the same key or the raw subkeys under kServicesPath. Because a service's name
 * is also the name of its subkey, renamed, case-variant and unusable names each get a test of
 * their own. A refused save and a failed load are both expected to leave the earlier state as it
 * was.
 */
#include "config/chat_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/registry_keys.h"
#include "config/settings_names.h"
#include "tests/config/settings_test_support.h"

namespace {

namespace v = config::values;
using settings_test::Path;
using settings_test::SettingsTest;
using Strings = std::vector<std::string>;

const std::string kServicesPath = Path(ChatKey, ChatSitesSubkey);

// Sets just the name, port and enabled flag. The other fields keep what the constructor gave them,
// so a test that depends on one must set it itself.
CChatSettings Service(const char* name, DWORD nPort = 8000, BOOL bEnabled = TRUE) {
    CChatSettings service;
    service.m_strServiceName = name;
    service.m_nPort = nPort;
    service.m_bEnabled = bEnabled;
    return service;
}

using ChatSettingsTest = SettingsTest;

TEST_F(ChatSettingsTest, ChatValuesRoundTripAndDefaultsCanBeRestored) {
    CChatServerConfig config;
    CChatSettings lounge = Service("Lounge", 8001);
    lounge.m_strDisplayName = "The lounge";
    lounge.m_nMessageLimit = 20;
    lounge.m_nPushDuration = 60;
    lounge.m_bUnlisted = TRUE;
    lounge.m_bLowerCaseShouting = TRUE;
    config.AddTail(lounge);
    config.m_Users.SetAt("alice", "pw");
    config.m_strStartupTemplate = "%chat";
    ASSERT_TRUE(config.Save(HKEY_LOCAL_MACHINE, ChatKey));
    EXPECT_EQ(GetString(Path(kServicesPath.c_str(), "Lounge"), v::kDisplayName), "The lounge");

    CChatServerConfig loaded;
    ASSERT_TRUE(loaded.Load(HKEY_LOCAL_MACHINE, ChatKey, FALSE));
    ASSERT_EQ(loaded.GetCount(), 1);
    CChatSettings& service = loaded.GetHead();
    EXPECT_STREQ(service.m_strServiceName, "Lounge");
    EXPECT_STREQ(service.m_strDisplayName, "The lounge");
    EXPECT_EQ(service.m_nPort, 8001u);
    EXPECT_EQ(service.m_nMessageLimit, 20);
    EXPECT_EQ(service.m_nPushDuration, 60u);
    EXPECT_TRUE(service.m_bUnlisted);
    EXPECT_TRUE(service.m_bLowerCaseShouting);
    EXPECT_EQ(loaded.m_Users.GetCount(), 1);
    EXPECT_STREQ(loaded.m_strStartupTemplate, "%chat");

    // Restoring defaults is partial: the message limit goes from 20 back to 50 and the unlisted
    // flag is cleared, but the display name and port 8001 stay as loaded.
    service.SetDefaults();
    EXPECT_STREQ(service.m_strServiceName, config::defaults::kChatServiceName);
    EXPECT_EQ(service.m_nMessageLimit, 50);
    EXPECT_FALSE(service.m_bUnlisted);
    EXPECT_STREQ(service.m_strDisplayName, "The lounge");
    EXPECT_EQ(service.m_nPort, 8001u);
}

TEST_F(ChatSettingsTest, RenamedServicesReplaceTheirOldSubkeysInOneSave) {
    CChatServerConfig config;
    for (const char* name : {"alpha", "beta", "gamma", "delta"}) {
        config.AddTail(Service(name));
    }
    ASSERT_TRUE(config.Save(HKEY_LOCAL_MACHINE, ChatKey));
    EXPECT_EQ(SubkeyNames(kServicesPath), (Strings{"alpha", "beta", "delta", "gamma"}));

    // beta, delta and gamma follow each other in enumeration order and all go.
    CChatServerConfig renamed;
    // Keeping alpha shows that the clean-up spares names still in the list. Deleting during an
    // enumeration by index would shift the rest: with beta gone from index 1, delta moves there,
    // and going on to index 2 would skip it.
    renamed.AddTail(Service("alpha"));
    renamed.AddTail(Service("epsilon"));
    ASSERT_TRUE(renamed.Save(HKEY_LOCAL_MACHINE, ChatKey));
    EXPECT_EQ(SubkeyNames(kServicesPath), (Strings{"alpha", "epsilon"}));
}

TEST_F(ChatSettingsTest, NamesThatDifferOnlyInCaseShareOneSubkeyAndTheLaterWins) {
    CChatServerConfig config;
    config.AddTail(Service("Board", 8001));
    config.AddTail(Service("BOARD", 8002));
    ASSERT_TRUE(config.Save(HKEY_LOCAL_MACHINE, ChatKey));
    ASSERT_EQ(SubkeyNames(kServicesPath).size(), 1u);
    // Reads with a third spelling, since key names ignore case. Port 8002 comes from the service
    // added last.
    EXPECT_EQ(GetDword(Path(kServicesPath.c_str(), "board"), v::kPort), 8002u);
}

TEST_F(ChatSettingsTest, ANameThatCannotNameAKeyRefusesTheWholeSave) {
    CChatServerConfig good;
    good.AddTail(Service("kept"));
    ASSERT_TRUE(good.Save(HKEY_LOCAL_MACHINE, ChatKey));
    const std::string before = Tree(ChatKey);
    // An empty name gives no subkey of its own, and a backslash separates levels in a key path.
    // The valid service "other" stands ahead of the bad one, so a save that stopped halfway would
    // show up as a difference in the tree.
    for (const char* name : {"", "a\\b"}) {
        CChatServerConfig bad;
        bad.AddTail(Service("other"));
        bad.AddTail(Service(name));
        EXPECT_FALSE(bad.Save(HKEY_LOCAL_MACHINE, ChatKey)) << name;
        EXPECT_EQ(Tree(ChatKey), before) << name;
    }
}

TEST_F(ChatSettingsTest, NextFreePortAndTheFinders) {
    const struct {
        std::vector<DWORD> ports;
        int next;
    } cases[] = {
        {{80, 8080, 9000}, 9001}, {{80, 7000}, 8000}, {{}, 8000},
        {{8000}, 8001},           {{9000, 80}, 9001},
    };
    // The expected port is one above the highest in use, but at least 8000: 80 and 7000 give 8000,
    // while 9000 followed by 80 gives 9001, so list order does not matter.
    for (const auto& c : cases) {
        CChatServerConfig config;
        for (DWORD nPort : c.ports) {
            config.AddTail(Service("s", nPort));
        }
        EXPECT_EQ(config.GetNextFreePort(), c.next) << c.ports.size();
    }

    CChatServerConfig config;
    CChatSettings disabled = Service("Quiet", 8001, FALSE);
    disabled.m_strLogFileTemplate = "chat.log";
    config.AddTail(disabled);
    config.AddTail(Service("Busy", 8002));
    EXPECT_EQ(config.FindByAddress(8001, 0), nullptr) << "disabled services never match";
    EXPECT_NE(config.FindByAddress(8002, 0), nullptr);
    // Unlike the search by address, the searches by name and by log file template do find the
    // disabled service, and both ignore case.
    EXPECT_EQ(config.FindByName("quiet"), config.GetHeadPosition());
    EXPECT_EQ(config.FindByName("nobody"), nullptr);
    EXPECT_EQ(config.FindByLogFileTemplate("CHAT.LOG"), config.GetHeadPosition());
}

TEST_F(ChatSettingsTest, AMissingChatKeyFailsTheLoadAndChangesNothing) {
    CChatServerConfig config;
    config.AddTail(Service("here"));
    // Nothing was saved in this test, so there is no key to open. The service already in the list
    // must survive the failed load.
    EXPECT_FALSE(config.Load(HKEY_LOCAL_MACHINE, ChatKey, FALSE));
    EXPECT_EQ(config.GetCount(), 1);
}

}  // namespace
