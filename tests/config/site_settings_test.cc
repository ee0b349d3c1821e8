// CSiteSettings: defaults, copies, the listener comparison and the logon token.
#include "config/site_settings.h"

#include <gtest/gtest.h>

#include "base/change_counter.h"
#include "base/thread_heap.h"
#include "base/thread_token.h"
#include "config/registry_keys.h"
#include "config/settings_fields.h"
#include "platform/handles.h"
#include "platform/registry/registry.h"
#include "platform/sync.h"
#include "tests/support/temp_registry.h"

namespace {

// The record is const and nothing is loaded first, so the values come from the constructor alone.
// Other tests in the suite lean on these defaults when they choose values that must differ from
// them.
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
    // Token and key both start null, so a new record owns no handle until it loads or logs on.
    EXPECT_EQ(nullptr, settings.m_hLogonToken);
    EXPECT_EQ(nullptr, settings.m_hKey);
    EXPECT_EQ(0u, settings.m_dwLoadTick);
    EXPECT_TRUE(settings.m_strLogFileTemplate.IsEmpty());
    EXPECT_EQ(CSiteSettings::DEFAULT_MAX_LINE_LENGTH, settings.m_nMaxLineLength);
    EXPECT_EQ(nullptr, settings.m_Variables.m_pParent);
}

// Each row changes one field of a default record and compares it with an untouched one, so the
// answer can be put down to that field. The first seven rows must count as a listener change and
// the last three must not.
TEST(SiteSettingsTest, OnlyListenerValuesCountAsListenerChanges) {
    struct Case {
        const char* pszName;
        // A lambda without captures converts to this plain function pointer, which keeps the table
        // a simple array.
        void (*pfnChange)(CSiteSettings&);
        BOOL bDiffers;
    };
    // Each new value has to differ from the default, or the row proves nothing: the port goes from
    // 80 to 8080, the limit from 15 to 3, the pending accepts from 4 to 9. The completion port
    // flag is inverted instead, which works whichever way it starts.
    const Case cases[] = {
        {"port", [](CSiteSettings& s) { s.m_nPort = 8080; }, TRUE},
        {"secure port", [](CSiteSettings& s) { s.m_nSecurePort = 8443; }, TRUE},
        {"address", [](CSiteSettings& s) { s.m_dwAddress = 0x0100007F; }, TRUE},
        {"secure", [](CSiteSettings& s) { s.m_bSecure = TRUE; }, TRUE},
        {"secure only", [](CSiteSettings& s) { s.m_bSecureOnly = TRUE; }, TRUE},
        {"limit", [](CSiteSettings& s) { s.m_nConnectionLimit = 3; }, TRUE},
        {"completion port",
         [](CSiteSettings& s) { s.m_bUseCompletionPort = !s.m_bUseCompletionPort; }, TRUE},
        {"enabled", [](CSiteSettings& s) { s.m_bEnabled = FALSE; }, FALSE},
        {"pending accepts", [](CSiteSettings& s) { s.m_nPendingAccepts = 9; }, FALSE},
        {"time-out", [](CSiteSettings& s) { s.m_nTimeout = 60; }, FALSE},
    };
    for (const Case& c : cases) {
        // Both records are built anew in each pass, so a change made by one row cannot leak into
        // the next.
        const CSiteSettings original;
        CSiteSettings edited;
        c.pfnChange(edited);
        EXPECT_EQ(c.bDiffers, edited.DiffersInListeners(original)) << c.pszName;
    }
}

TEST(SiteSettingsTest, ACopyTakesTheValuesItsOwnKeyAndNoToken) {
    test_support::TempRegistry registry;
    CSiteSettings source;
    // The load leaves the source with an open key. Without it there would be no handle to
    // duplicate and the key checks below would fail.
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
    // Equal contents at different addresses show that the bytes were duplicated. A shared buffer
    // would tie the two records' lifetimes together.
    EXPECT_NE(source.m_PrivateKey.m_pData, copy.m_PrivateKey.m_pData);
    EXPECT_NE(nullptr, copy.m_hKey);
    EXPECT_NE(source.m_hKey, copy.m_hKey);  // its own handle to the same key
    // The source has no token here either; the next test repeats the check with a source that
    // holds one.
    EXPECT_EQ(nullptr, copy.m_hLogonToken);
    // The copy keeps the source's load time, so a later refresh judges it to be as old as the
    // values it took.
    EXPECT_EQ(source.m_dwLoadTick, copy.m_dwLoadTick);
    EXPECT_NE(nullptr, copy.m_Variables.FindValue("colour", nullptr));
}

// Every field of a copy: each value, the tables, its own handle to the same key, no token,
// the copying thread's heap. Assigned over a record that held a key and a token, the copy
// closes both.
TEST(SiteSettingsTest, ACopyIsExactAndClosesWhatTheTargetHeld) {
    // Declared before the records, so it is destroyed after them and their keys are closed first.
    test_support::TempRegistry registry;
    CSiteSettings source;
    ASSERT_TRUE(source.LoadFromKey(HKEY_LOCAL_MACHINE, HttpKey, TRUE));
    source.m_strLogFileTemplate = "access-%d.log";
    source.m_nPort = 8081;
    source.m_dwAddress = 0x0100007F;
    // These values are chosen away from the defaults, so a field left out of the copy shows up:
    // enabled is FALSE instead of TRUE, and the limit is 7 instead of 15.
    source.m_bEnabled = FALSE;
    source.m_bLookupHostNames = TRUE;
    source.m_nConnectionLimit = 7;
    source.m_nTimeout = 33;
    source.m_bUseCompletionPort = FALSE;  // not the default
    source.m_nPendingAccepts = 9;
    source.m_Rules.m_Lines.AddTail(CString("allow 127.0.0.1"));
    source.m_Variables.SetText("colour", "blue");
    source.m_strStartupTemplate = "%set(a,b)";
    source.m_Users.SetAt("alice", "stored");
    source.m_Users.m_strCheckTemplate = "users check";
    source.m_Groups.m_strCheckTemplate = "groups check";
    source.m_bLogonAsUser = TRUE;
    source.m_strLogonDomain = "domain";
    source.m_strLogonUser = "someone";
    source.m_strLogonPassword = "secret";
    // An event serves as the token because the test needs just a real, closable handle that is not
    // null. With a null token in the source, the check that tokens are not copied would pass for
    // the wrong reason.
    source.m_hLogonToken.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    source.m_bSecure = TRUE;
    source.m_bSecureOnly = TRUE;
    source.m_nSecurePort = 8443;
    source.m_SecureTexts.m_strPrivateKey = "private";
    source.m_SecureTexts.m_strPairedKeyText = "paired";
    source.m_SecureTexts.m_strCertificateRequest = "request";
    source.m_SecureTexts.m_strCertificate = "certificate";
    source.m_strServerAdmin = "admin@example.org";
    const BYTE key[] = {1, 2, 3};
    const BYTE certificate[] = {4, 5};
    source.m_PrivateKey.Assign(key, 3);
    source.m_Certificate.Assign(certificate, 2);
    source.m_bSecureTextsInvalid = TRUE;
    // Set after the load, which may stamp the record itself. A target can hardly end up with 12345
    // by loading, so a match means the value was copied.
    source.m_dwLoadTick = 12345;
    source.m_nMaxLineLength = 999;

    CSiteSettings target;
    // The target opens another key than the source, so the assignment has something to close and a
    // key left in place would show in the name comparison.
    ASSERT_TRUE(target.LoadFromKey(HKEY_LOCAL_MACHINE, ChatKey, TRUE));
    // The raw value is kept because the member holds a different handle after the assignment.
    const HKEY hTargetKey = target.m_hKey;
    target.m_hLogonToken.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(nullptr, target.m_hLogonToken);

    CSiteSettings copy(source);
    // Both ways of copying go through the same checks. The assignment runs while the list is being
    // built, so the target is already overwritten before the first pass.
    for (CSiteSettings* pCopy : {&copy, &(target = source)}) {
        const CSiteSettings& c = *pCopy;
        EXPECT_STREQ(source.m_strLogFileTemplate, c.m_strLogFileTemplate);
        EXPECT_EQ(source.m_nPort, c.m_nPort);
        EXPECT_EQ(source.m_dwAddress, c.m_dwAddress);
        EXPECT_EQ(source.m_bEnabled, c.m_bEnabled);
        EXPECT_EQ(source.m_bLookupHostNames, c.m_bLookupHostNames);
        EXPECT_EQ(source.m_nConnectionLimit, c.m_nConnectionLimit);
        EXPECT_EQ(source.m_nTimeout, c.m_nTimeout);
        EXPECT_EQ(source.m_bUseCompletionPort, c.m_bUseCompletionPort);
        EXPECT_EQ(source.m_nPendingAccepts, c.m_nPendingAccepts);
        // A wrong count ends the test here, because the next line reads the head of the list and
        // needs an entry.
        ASSERT_EQ(1, c.m_Rules.m_Lines.GetCount());
        EXPECT_STREQ("allow 127.0.0.1", c.m_Rules.m_Lines.GetHead());
        EXPECT_NE(nullptr, pCopy->m_Variables.FindValue("colour", nullptr));
        EXPECT_EQ(source.m_Variables.m_pParent, c.m_Variables.m_pParent);
        EXPECT_STREQ(source.m_strStartupTemplate, c.m_strStartupTemplate);
        CString stored;
        EXPECT_TRUE(pCopy->m_Users.Lookup("alice", stored));
        EXPECT_STREQ("stored", stored);
        EXPECT_STREQ("users check", c.m_Users.m_strCheckTemplate);
        EXPECT_STREQ("groups check", c.m_Groups.m_strCheckTemplate);
        EXPECT_EQ(source.m_bLogonAsUser, c.m_bLogonAsUser);
        EXPECT_STREQ(source.m_strLogonDomain, c.m_strLogonDomain);
        EXPECT_STREQ(source.m_strLogonUser, c.m_strLogonUser);
        EXPECT_STREQ(source.m_strLogonPassword, c.m_strLogonPassword);
        EXPECT_EQ(nullptr, c.m_hLogonToken) << "tokens are never copied";
        EXPECT_EQ(source.m_bSecure, c.m_bSecure);
        EXPECT_EQ(source.m_bSecureOnly, c.m_bSecureOnly);
        EXPECT_EQ(source.m_nSecurePort, c.m_nSecurePort);
        EXPECT_STREQ(source.m_SecureTexts.m_strPrivateKey, c.m_SecureTexts.m_strPrivateKey);
        EXPECT_STREQ(source.m_SecureTexts.m_strPairedKeyText, c.m_SecureTexts.m_strPairedKeyText);
        EXPECT_STREQ(source.m_SecureTexts.m_strCertificateRequest,
                     c.m_SecureTexts.m_strCertificateRequest);
        EXPECT_STREQ(source.m_SecureTexts.m_strCertificate, c.m_SecureTexts.m_strCertificate);
        EXPECT_STREQ(source.m_strServerAdmin, c.m_strServerAdmin);
        EXPECT_TRUE(c.m_PrivateKey == source.m_PrivateKey);
        EXPECT_TRUE(c.m_Certificate == source.m_Certificate);
        EXPECT_EQ(source.m_bSecureTextsInvalid, c.m_bSecureTextsInvalid);
        ASSERT_NE(nullptr, c.m_hKey);
        // One handle value in two records would have two owners, and each would close it.
        EXPECT_NE(source.m_hKey, c.m_hKey) << "its own handle";
        EXPECT_STREQ(config::KeyDisplayName(source.m_hKey), config::KeyDisplayName(c.m_hKey))
            << "to the same key";
        EXPECT_EQ(source.m_dwLoadTick, c.m_dwLoadTick);
        EXPECT_EQ(g_hThreadHeap, c.m_hHeap);
        EXPECT_EQ(source.m_nMaxLineLength, c.m_nMaxLineLength);
    }
    // The key the target held before is closed; the source's stays open.
    DWORD dwType = 0;
    // The value "x" need not exist. What matters is whether the handle is still valid: a closed
    // one gives ERROR_INVALID_HANDLE, while an open one may report a missing value and still pass
    // the second check.
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegQueryValueExA(hTargetKey, "x", nullptr, &dwType, nullptr, nullptr));
    EXPECT_NE(ERROR_INVALID_HANDLE,
              RegQueryValueExA(source.m_hKey, "x", nullptr, &dwType, nullptr, nullptr));
}

TEST(SiteSettingsTest, NoAccountNoToken) {
    ResolveLogonFunctions();
    CSiteSettings settings;
    settings.m_bLogonAsUser = TRUE;  // with an empty user name the account is not used
    EXPECT_FALSE(settings.UsesLogonAccount());
    settings.OpenLogonToken();
    EXPECT_EQ(nullptr, settings.m_hLogonToken);
    // Now there is a name to try but no such account, and the failed attempt must leave the token
    // null as well.
    settings.m_strLogonUser = "no-such-account-here";
    settings.OpenLogonToken();
    EXPECT_EQ(nullptr, settings.m_hLogonToken);
}

TEST(SiteSettingsTest, ARecordReloadsOnlyWhenTheConfigurationChangedSinceItsLoad) {
    test_support::TempRegistry registry;
    HKEY hKey = nullptr;
    // The key has to exist before the counter opens it by path. The handle made here is not needed
    // for that and is closed at once.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, &hKey));
    RegCloseKey(hKey);
    g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
    const ULONGLONG nChangeTick = g_ConfigChangeCounter.GetChangeTick();
    // A tick of 0 would make nChangeTick - 1 below wrap round to the largest ULONGLONG, and the
    // stale record would look like the newest.
    ASSERT_NE(0u, nChangeTick);

    CSiteSettings fresh;
    // Equal ticks count as up to date. With a change at 5000, a record loaded at 5000 stays as it
    // is and one loaded at 4999 is reloaded.
    fresh.m_dwLoadTick = nChangeTick;  // loaded at the change: nothing newer
    fresh.RefreshIfChanged();
    EXPECT_EQ(nChangeTick, fresh.m_dwLoadTick);

    CSiteSettings stale;
    stale.m_dwLoadTick = nChangeTick - 1;  // loaded before it: reloaded now
    stale.RefreshIfChanged();
    // The reload stamps its own time, which may be later than the change, so the check is for at
    // least that tick.
    EXPECT_GE(stale.m_dwLoadTick, nChangeTick);
    // The counter is global, so it is closed here, before the temporary registry goes, and does
    // not stay bound to this test's key.
    g_ConfigChangeCounter.Close();
}

}  // namespace
