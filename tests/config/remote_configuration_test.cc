// The configuration command on another machine's root, over the tests' own sshd
// (tests/support/ssh_server.h): a confirmed change reaches the far registry with its backups
// rotated and its own change counter raised while this machine changes only its counter; the
// site's secrets, sealed there, come back whole; a cancel writes nothing anywhere; a channel
// cut in the middle of the save leaves the far registry as it was, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/configuration.h"
#include "config/registry_keys.h"
#include "config/settings_names.h"
#include "platform/registry/remote_registry.h"
#include "platform/secret_seal.h"
#include "tests/config/settings_test_support.h"
#include "tests/support/ssh_server.h"

namespace {

namespace v = config::values;
using settings_test::kSitesPath;
using settings_test::Path;
using test_support::ScopedKey;
using test_support::SshServer;

const std::string kSite = Path(kSitesPath.c_str(), "8080-0.0.0.0");
constexpr DWORD kOldCounter = 1000;

class RemoteConfigurationTest : public settings_test::SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        if (!m_ssh.Available()) {
            GTEST_SKIP() << "no test sshd: " << m_ssh.Reason();
        }
        ASSERT_EQ(RegConnectRegistryA(SshServer::kAlias, HKEY_LOCAL_MACHINE, m_root.Out()),
                  ERROR_SUCCESS)
            << m_ssh.Log();
        // The far configuration: a counter, one site with a logon password and a private key
        // (sealed there, with its key).
        ScopedKey site;
        ASSERT_EQ(RegCreateKeyA(m_root, kSite.c_str(), site.Out()), ERROR_SUCCESS);
        const DWORD dwPort = 8080;
        ASSERT_EQ(RegSetValueExA(site, v::kPort, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&dwPort), sizeof dwPort),
                  ERROR_SUCCESS);
        ASSERT_EQ(platform::RegSetSealedString(site, v::kLogonPassword, "far password"),
                  ERROR_SUCCESS);
        ASSERT_EQ(platform::RegSetSealedString(site, v::kPrivateKey, "AAEC"), ERROR_SUCCESS);
        SetRemoteCounter(kOldCounter);
        SetDword(ConfigurationKey, ChangeCounterValue, kOldCounter);
    }

    void SetRemoteCounter(DWORD dwValue) {
        ScopedKey key;
        ASSERT_EQ(RegOpenKeyA(m_root, ConfigurationKey, key.Out()), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, ChangeCounterValue, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue),
                  ERROR_SUCCESS);
    }
    DWORD RemoteCounter() {
        ScopedKey key;
        DWORD dwValue = 0;
        DWORD cb = sizeof dwValue;
        EXPECT_EQ(RegOpenKeyA(m_root, ConfigurationKey, key.Out()), ERROR_SUCCESS);
        EXPECT_EQ(RegQueryValueExA(key, ChangeCounterValue, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&dwValue), &cb),
                  ERROR_SUCCESS);
        return dwValue;
    }
    std::string RemoteSecret(const char* pszName) {
        ScopedKey site;
        std::string plain = "<missing>";
        EXPECT_EQ(RegOpenKeyA(m_root, kSite.c_str(), site.Out()), ERROR_SUCCESS);
        platform::RegQuerySealedString(site, pszName, &plain);
        return plain;
    }
    std::string RemoteExport() { return m_ssh.RunRegistryTool({"export", "HKLM"}); }
    std::string LocalTree() { return Tree("SOFTWARE"); }

    // Runs the command on the far root with an edit step that applies edit and confirms (or
    // cancels).
    BOOL Run(const std::function<void(config::Configuration&)>& edit, BOOL bConfirm = TRUE) {
        return RunServerPropertiesSheet(m_root, SshServer::kAlias,
                                        [&](config::Configuration& configuration,
                                            const config::SheetContext&, BOOL* pbRestartNeeded) {
                                            edit(configuration);
                                            *pbRestartNeeded = TRUE;
                                            return bConfirm;
                                        });
    }

    SshServer m_ssh{std::string(PORTOLAN_BINARY_DIR) + "/portolan-reg"};
    ScopedKey m_root;
};

TEST_F(RemoteConfigurationTest, AConfirmedChangeReachesTheFarRegistryWithItsCounterRaised) {
    const std::string localBefore = LocalTree();
    EXPECT_TRUE(Run([](config::Configuration& c) { c.m_strStartupTemplate = "far template"; }));

    ScopedKey configuration;
    ASSERT_EQ(RegOpenKeyA(m_root, ConfigurationKey, configuration.Out()), ERROR_SUCCESS);
    char szText[64] = {};
    DWORD cb = sizeof szText;
    ASSERT_EQ(RegQueryValueExA(configuration, StartupTemplateValue, nullptr, nullptr,
                               reinterpret_cast<BYTE*>(szText), &cb),
              ERROR_SUCCESS);
    EXPECT_STREQ(szText, "far template");
    EXPECT_GT(RemoteCounter(), kOldCounter);
    ScopedKey backup;
    EXPECT_EQ(RegOpenKeyA(m_root, (std::string(BackupKey1) + "\\HTTP").c_str(), backup.Out()),
              ERROR_SUCCESS)
        << "the backups rotate on the far side";

    // Here only the counter moved.
    EXPECT_GT(GetDword(ConfigurationKey, ChangeCounterValue), kOldCounter);
    SetDword(ConfigurationKey, ChangeCounterValue, kOldCounter);
    EXPECT_EQ(LocalTree(), localBefore);
}

TEST_F(RemoteConfigurationTest, TheSitesSecretsSurviveALoadAndASave) {
    EXPECT_TRUE(Run([](config::Configuration& c) {
        ASSERT_EQ(c.m_Http.GetCount(), 1);
        EXPECT_STREQ(c.m_Http.GetHead().m_strLogonPassword, "far password");
        EXPECT_STREQ(c.m_Http.GetHead().m_SecureTexts.m_strPrivateKey, "AAEC");
        c.m_strStartupTemplate = "changed";
    }));
    EXPECT_EQ(RemoteSecret(v::kLogonPassword), "far password");
    EXPECT_EQ(RemoteSecret(v::kPrivateKey), "AAEC");
    const std::string exported = RemoteExport();
    EXPECT_EQ(exported.find("far password"), std::string::npos);
    EXPECT_NE(exported.find(platform::kSealedTextPrefix), std::string::npos);
}

// Loading makes the empty keys that the holders bind to (as it does here); a first save leaves a
// configuration from which a load creates nothing, so what follows writes only what it saves.
TEST_F(RemoteConfigurationTest, CancelWritesNothingAnywhere) {
    ASSERT_TRUE(Run([](config::Configuration&) {}));
    SetDword(ConfigurationKey, ChangeCounterValue, kOldCounter);
    const std::string remoteBefore = RemoteExport();
    const std::string localBefore = LocalTree();
    EXPECT_FALSE(
        Run([](config::Configuration& c) { c.m_strStartupTemplate = "never saved"; }, FALSE));
    EXPECT_EQ(RemoteExport(), remoteBefore);
    EXPECT_EQ(LocalTree(), localBefore);
}

TEST_F(RemoteConfigurationTest, AChannelCutInTheSaveLeavesTheFarRegistryByteIdentical) {
    ASSERT_TRUE(Run([](config::Configuration&) {}));
    const std::string remoteBefore = RemoteExport();
    ASSERT_NE(remoteBefore, "<failed>");
    platform::CutRemoteRegistryAfterWrites(6);
    const BOOL bResult =
        Run([](config::Configuration& c) { c.m_strStartupTemplate = "half written"; });
    platform::CutRemoteRegistryAfterWrites(-1);
    EXPECT_FALSE(bResult);
    EXPECT_EQ(RemoteExport(), remoteBefore);
    EXPECT_FALSE(m_prompter.m_questions.empty()) << "the person is told the save failed";
}

}  // namespace
