/*
 * Exercises the proxy settings: loading and saving their values and pattern lists, the defaults,
 * the comparison that decides whether a change needs a restart, and the merging of default
 * variables with stored ones. The fixture registers two default texts for the proxy level around
 * each test. Loading with the last argument set to TRUE puts those defaults beneath the stored
 * variables, and FALSE loads only what the registry holds.
 */
#include "config/proxy_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/default_variables.h"
#include "config/registry_keys.h"
#include "config/settings_names.h"
#include "platform/string_resources.h"
#include "templates/template_value.h"
#include "tests/config/settings_test_support.h"

namespace {

namespace v = config::values;
using settings_test::Path;
using settings_test::SettingsTest;

std::string VariableText(CVariableScope& scope, const char* name) {
    CTemplateValue* pValue = scope.FindValue(name, nullptr);
    return pValue ? std::string(pValue->GetText()) : "<none>";
}

class ProxySettingsTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        static const platform::StringResource kTexts[] = {
            {0x7E10, "proxy default"},
            {0x7E11, "overridden default"},
        };
        // SetUp runs for each test, but a static local is initialised once per process, so the
        // texts are registered a single time and the result is checked again on later runs.
        static const bool bRegistered = platform::RegisterStringResources(kTexts, 2);
        ASSERT_TRUE(bRegistered);
        // Static, so the table outlives SetUp and the pointer handed over stays valid during the
        // test. The row with a null name ends it.
        static const CTemplateVariableDefault kDefaults[] = {
            {"refusal", 0x7E10, 1, 0},
            {"colour", 0x7E11, 1, 0},
            {nullptr, 0, 0, 0},
        };
        config::SetDefaultVariables(config::VariableLevel::kProxy, kDefaults);
    }
    void TearDown() override {
        // The defaults are process-wide and would otherwise carry over into other tests. They are
        // withdrawn before the base class tears down, the reverse of the order in SetUp.
        config::SetDefaultVariables(config::VariableLevel::kProxy, nullptr);
        SettingsTest::TearDown();
    }
};

// A separator is added only when missing, and a backslash counts as one, so "c:\cache\" stays as
// it is. An empty directory becomes "/".
TEST_F(ProxySettingsTest, TheCacheDirectoryAlwaysEndsWithASeparator) {
    const struct {
        const char* stored;
        const char* loaded;
    } cases[] = {
        {"/var/cache/proxy", "/var/cache/proxy/"},
        {"/var/cache/proxy/", "/var/cache/proxy/"},
        {"c:\\cache\\", "c:\\cache\\"},
        {"", "/"},
    };
    for (const auto& c : cases) {
        SetString(ProxyKey, v::kCacheDirectory, c.stored);
        CProxySettings proxy;
        ASSERT_TRUE(proxy.LoadFromKey(HKEY_LOCAL_MACHINE, ProxyKey, FALSE));
        EXPECT_STREQ(proxy.m_strCacheDirectory, c.loaded) << c.stored;
    }
}

TEST_F(ProxySettingsTest, ValuesAndListsRoundTrip) {
    CProxySettings proxy;
    proxy.m_bEnabled = TRUE;
    proxy.m_strCacheDirectory = "/tmp/cache/";
    proxy.m_strUpstreamProxy = "upstream.example";
    proxy.m_nUpstreamPort = 3128;
    proxy.m_strTunnelProxy = "tunnel.example";
    proxy.m_nTunnelProxyPort = 3129;
    proxy.m_nCacheSizeMB = 100;
    proxy.m_nCacheExpiryDays = 2;
    proxy.m_nIndexSaveInterval = 5;
    proxy.m_nExpiryInterval = 6;
    proxy.m_strConnectPorts = "443,8443";
    proxy.m_NoCacheList.AddTail("*.cgi");
    proxy.m_BlockList.AddTail("*.ads.example/*");
    proxy.m_BlockExceptionList.AddTail("good.ads.example/*");
    ASSERT_TRUE(proxy.SaveToKey(HKEY_LOCAL_MACHINE, ProxyKey));
    // List entries are stored as values named by their position, starting at "0".
    EXPECT_EQ(GetString(Path(ProxyKey, BlockSubkey), "0"), "*.ads.example/*");

    CProxySettings loaded;
    ASSERT_TRUE(loaded.LoadFromKey(HKEY_LOCAL_MACHINE, ProxyKey, FALSE));
    EXPECT_TRUE(loaded.m_bEnabled);
    // Not set above, so this is the default port after a trip through the registry.
    EXPECT_EQ(loaded.m_nPort, 8080u);
    EXPECT_STREQ(loaded.m_strUpstreamProxy, "upstream.example");
    EXPECT_EQ(loaded.m_nUpstreamPort, 3128u);
    EXPECT_STREQ(loaded.m_strTunnelProxy, "tunnel.example");
    EXPECT_EQ(loaded.m_nTunnelProxyPort, 3129u);
    EXPECT_EQ(loaded.m_nCacheSizeMB, 100u);
    EXPECT_EQ(loaded.m_nCacheExpiryDays, 2u);
    EXPECT_EQ(loaded.m_nIndexSaveInterval, 5u);
    EXPECT_EQ(loaded.m_nExpiryInterval, 6u);
    EXPECT_STREQ(loaded.m_strConnectPorts, "443,8443");
    // The pattern was added as "*.cgi": list entries match as wildcards and ignore case.
    EXPECT_NE(loaded.m_NoCacheList.Find("RUN.CGI"), nullptr);
    EXPECT_NE(loaded.m_BlockList.Find("x.ads.example/banner"), nullptr);
    EXPECT_NE(loaded.m_BlockExceptionList.Find("good.ads.example/a"), nullptr);
    // Ties the round trip to the restart rule: settings that were merely saved and loaded again
    // must not ask for a restart.
    EXPECT_FALSE(loaded.NeedsRestart(proxy));
}

// Each case changes one field of an otherwise default object, so a wrong answer points to that
// field. The values must differ from the defaults to count as a change: the cache size, for
// example, goes from 30 to 1.
TEST_F(ProxySettingsTest, NeedsRestartForListenersAndTheCacheOnly) {
    const struct {
        const char* change;
        std::function<void(CProxySettings&)> apply;
        BOOL restart;
    } cases[] = {
        {"nothing", [](CProxySettings&) {}, FALSE},
        {"port", [](CProxySettings& p) { p.m_nPort = 3128; }, TRUE},
        {"secure", [](CProxySettings& p) { p.m_bSecure = TRUE; }, TRUE},
        {"cache directory", [](CProxySettings& p) { p.m_strCacheDirectory = "other/"; }, TRUE},
        {"cache directory case", [](CProxySettings& p) { p.m_strCacheDirectory.MakeUpper(); },
         TRUE},
        {"expiry", [](CProxySettings& p) { p.m_nCacheExpiryDays = 1; }, TRUE},
        {"size", [](CProxySettings& p) { p.m_nCacheSizeMB = 1; }, TRUE},
        {"index interval", [](CProxySettings& p) { p.m_nIndexSaveInterval = 1; }, TRUE},
        {"sweep interval", [](CProxySettings& p) { p.m_nExpiryInterval = 1; }, TRUE},
        {"upstream", [](CProxySettings& p) { p.m_strUpstreamProxy = "up"; }, FALSE},
        {"upstream port", [](CProxySettings& p) { p.m_nUpstreamPort = 1; }, FALSE},
        {"enabled", [](CProxySettings& p) { p.m_bEnabled = TRUE; }, FALSE},
        {"time-out", [](CProxySettings& p) { p.m_nTimeout = 9; }, FALSE},
    };
    for (const auto& c : cases) {
        const CProxySettings original;
        CProxySettings edited;
        c.apply(edited);
        EXPECT_EQ(edited.NeedsRestart(original), c.restart) << c.change;
    }
}

// The port, the enabled state and the cache values return to their defaults. The upstream host and
// the block list are the administrator's own data and stay, so resetting does not lose them.
TEST_F(ProxySettingsTest, SetDefaultsKeepsTheUpstreamHostsAndTheLists) {
    CProxySettings proxy;
    proxy.m_nPort = 1;
    proxy.m_bEnabled = TRUE;
    proxy.m_nCacheSizeMB = 1;
    proxy.m_strCacheDirectory = "x";
    proxy.m_strUpstreamProxy = "up";
    proxy.m_BlockList.AddTail("*");
    proxy.SetDefaults();
    EXPECT_EQ(proxy.m_nPort, 8080u);
    EXPECT_FALSE(proxy.m_bEnabled);
    EXPECT_EQ(proxy.m_nCacheSizeMB, 30u);
    EXPECT_STREQ(proxy.m_strCacheDirectory, config::defaults::kCacheDirectory);
    EXPECT_STREQ(proxy.m_strUpstreamProxy, "up");
    EXPECT_EQ(proxy.m_BlockList.GetCount(), 1);
}

TEST_F(ProxySettingsTest, MergingLoadsTheDefaultVariablesUnderTheStoredOnes) {
    // "colour" has a registered default as well, while "extra" has none and "refusal" is not
    // stored, which covers the three ways the two sources can combine.
    SetString(Path(ProxyKey, VariablesSubkey), "colour", "stored");
    SetString(Path(ProxyKey, VariablesSubkey), "extra", "stored too");
    CProxySettings merged;
    ASSERT_TRUE(merged.LoadFromKey(HKEY_LOCAL_MACHINE, ProxyKey, TRUE));
    EXPECT_EQ(VariableText(merged.m_Variables, "refusal"), "proxy default");
    // The stored text wins over "overridden default", so a default fills in only where the
    // registry has no entry.
    EXPECT_EQ(VariableText(merged.m_Variables, "colour"), "stored");
    EXPECT_EQ(VariableText(merged.m_Variables, "extra"), "stored too");

    CProxySettings stored;
    ASSERT_TRUE(stored.LoadFromKey(HKEY_LOCAL_MACHINE, ProxyKey, FALSE));
    // Without merging, a variable that exists only as a default is not found at all.
    EXPECT_EQ(VariableText(stored.m_Variables, "refusal"), "<none>");
    EXPECT_EQ(VariableText(stored.m_Variables, "colour"), "stored");
}

}  // namespace
