// CSiteSettings: defaults, copies, the listener comparison and the logon token.
#include "config/site_settings.h"

#include <gtest/gtest.h>

#include "config/registry_keys.h"
#include "core/base/change_counter.h"
#include "core/base/thread_token.h"
#include "platform/handles.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_registry.h"

namespace {

TEST(SiteSettingsTest, AFreshRecordHoldsTheDefaults) {
    const CSiteSettings settings;
    EXPECT_EQ(80u, settings.m_nPort);
    EXPECT_EQ(0u, settings.m_dwAddress);
    EXPECT_TRUE(settings.m_bEnabled);
    EXPECT_FALSE(settings.m_bLookupHostNames);
    EXPECT_EQ(15, settings.m_nConnectionLimit);
    EXPECT_EQ(0u, settings.m_nTimeout);
    EXPECT_EQ(4, settings.m_nPendingAccepts);
    EXPECT_EQ(443u, settings.m_nSecurePort);
    EXPECT_FALSE(settings.m_bSecure);
    EXPECT_FALSE(settings.m_bSecureOnly);
    EXPECT_FALSE(settings.m_bLogonAsUser);
    EXPECT_EQ(nullptr, settings.m_hLogonToken);
    EXPECT_EQ(nullptr, settings.m_hKey);
    EXPECT_EQ(0u, settings.m_dwLoadTick);
    EXPECT_TRUE(settings.m_strLogFileTemplate.IsEmpty());
    EXPECT_EQ(CSiteSettings::DEFAULT_MAX_LINE_LENGTH, settings.m_nMaxLineLength);
    EXPECT_EQ(nullptr, settings.m_Variables.m_pParent);
}

TEST(SiteSettingsTest, OnlyListenerValuesCountAsListenerChanges) {
    struct Case {
        const char* pszName;
        void (*pfnChange)(CSiteSettings&);
        BOOL bDiffers;
    };
    const Case cases[] = {
        {"port", [](CSiteSettings& s) { s.m_nPort = 8080; }, TRUE},
        {"secure port", [](CSiteSettings& s) { s.m_nSecurePort = 8443; }, TRUE},
        {"address", [](CSiteSettings& s) { s.m_dwAddress = 0x0100007F; }, TRUE},
        {"secure", [](CSiteSettings& s) { s.m_bSecure = TRUE; }, TRUE},
        {"secure only", [](CSiteSettings& s) { s.m_bSecureOnly = TRUE; }, TRUE},
        {"limit", [](CSiteSettings& s) { s.m_nConnectionLimit = 3; }, TRUE},
        {"completion port", [](CSiteSettings& s) { s.m_bUseCompletionPort = TRUE; }, TRUE},
        {"enabled", [](CSiteSettings& s) { s.m_bEnabled = FALSE; }, FALSE},
        {"pending accepts", [](CSiteSettings& s) { s.m_nPendingAccepts = 9; }, FALSE},
        {"time-out", [](CSiteSettings& s) { s.m_nTimeout = 60; }, FALSE},
    };
    for (const Case& c : cases) {
        const CSiteSettings original;
        CSiteSettings edited;
        c.pfnChange(edited);
        EXPECT_EQ(c.bDiffers, edited.DiffersInListeners(original)) << c.pszName;
    }
}

TEST(SiteSettingsTest, ACopyTakesTheValuesItsOwnKeyAndNoToken) {
    test_support::TempRegistry registry;
    CSiteSettings source;
    ASSERT_TRUE(source.LoadFromKey(HKEY_LOCAL_MACHINE, HttpKey, TRUE));
    source.m_nPort = 8081;
    source.m_strLogFileTemplate = "access.log";
    source.m_strLogonUser = "someone";
    const BYTE key[] = {1, 2, 3};
    source.m_PrivateKey.Assign(key, 3);
    source.m_Variables.SetText("colour", "blue");

    CSiteSettings copy(source);
    EXPECT_EQ(8081u, copy.m_nPort);
    EXPECT_EQ("access.log", copy.m_strLogFileTemplate.Str());
    EXPECT_EQ("someone", copy.m_strLogonUser.Str());
    EXPECT_TRUE(copy.m_PrivateKey == source.m_PrivateKey);
    EXPECT_NE(source.m_PrivateKey.m_pData, copy.m_PrivateKey.m_pData);
    EXPECT_NE(nullptr, copy.m_hKey);
    EXPECT_NE(source.m_hKey, copy.m_hKey);  // its own handle to the same key
    EXPECT_EQ(nullptr, copy.m_hLogonToken);
    EXPECT_EQ(source.m_dwLoadTick, copy.m_dwLoadTick);
    EXPECT_NE(nullptr, copy.m_Variables.FindValue("colour", nullptr));
}

TEST(SiteSettingsTest, NoAccountNoToken) {
    ResolveLogonFunctions();
    CSiteSettings settings;
    settings.m_bLogonAsUser = TRUE;  // with an empty user name the account is not used
    EXPECT_FALSE(settings.UsesLogonAccount());
    settings.OpenLogonToken();
    EXPECT_EQ(nullptr, settings.m_hLogonToken);
    settings.m_strLogonUser = "no-such-account-here";
    settings.OpenLogonToken();
    EXPECT_EQ(nullptr, settings.m_hLogonToken);
}

TEST(SiteSettingsTest, ARecordReloadsOnlyWhenTheConfigurationChangedSinceItsLoad) {
    test_support::TempRegistry registry;
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &hKey));
    RegCloseKey(hKey);
    g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
    const ULONGLONG nChangeTick = g_ConfigChangeCounter.GetChangeTick();
    ASSERT_NE(0u, nChangeTick);

    CSiteSettings fresh;
    fresh.m_dwLoadTick = nChangeTick;  // loaded at the change: nothing newer
    fresh.RefreshIfChanged();
    EXPECT_EQ(nChangeTick, fresh.m_dwLoadTick);

    CSiteSettings stale;
    stale.m_dwLoadTick = nChangeTick - 1;  // loaded before it: reloaded now
    stale.RefreshIfChanged();
    EXPECT_GE(stale.m_dwLoadTick, nChangeTick);
    g_ConfigChangeCounter.Close();
}

}  // namespace
