/*
 * Checks how site settings records travel between memory and their registry key: defaults, save
 * and load, refresh while running, sealed secrets and the decoding of key and certificate texts.
 * Most tests write values straight under kSite, load a record with LoadSite() and compare its
 * fields, or save a record and look at the raw values. A loaded record reads its key again only
 * when RefreshIfChanged() runs after Signal() has raised the change counter. Failures that cost a
 * site its secure listener or a secret are also looked for in the event log, which the fixture
 * puts in the test's own directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include <openssl/evp.h>
#include "base/registry_values.h"
#include "config/chat_settings.h"
#include "config/http_settings.h"
#include "config/proxy_settings.h"
#include "config/registry_keys.h"
#include "config/settings_names.h"
#include "config/site_settings.h"
#include "platform/secret_seal.h"
#include "platform/socket.h"
#include "templates/template_value.h"

#include "tests/config/settings_test_support.h"
#include "tests/support/ssl2_client.h"

namespace {

namespace v = config::values;
using settings_test::Path;
using settings_test::SettingsTest;

constexpr char kSite[] = "SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\80-0.0.0.0";

std::string VariableText(CVariableScope& scope, const char* name) {
    CTemplateValue* pValue = scope.m_Table.GetCount() ? scope.FindValue(name, nullptr) : nullptr;
    return pValue ? std::string(pValue->GetText()) : "<none>";
}

class SiteSettingsStoreTest : public SettingsTest {
  protected:
    // A record loaded from kSite as the server start loads one.
    void LoadSite(CSiteSettings& site) {
        // The parent handle is needed only for the load, since the record keeps its own key in
        // m_hKey. TRUE asks for a merging load, which keeps variables already in the record. A
        // failed assertion here returns from this helper only, and the calling test runs on.
        test_support::ScopedKey parent(CreateKey(settings_test::kSitesPath));
        ASSERT_TRUE(site.LoadFromKey(parent, "80-0.0.0.0", TRUE));
    }
};

// Every kind of settings record loads its defaults from a key without values.
TEST_F(SiteSettingsStoreTest, AKeyWithoutValuesLoadsTheDefaults) {
    const auto checkSite = [](const CSiteSettings& s, DWORD nPort, BOOL bEnabled,
                              DWORD dwAddress = 0) {
        EXPECT_EQ(s.m_nPort, nPort);
        EXPECT_EQ(s.m_dwAddress, dwAddress);
        EXPECT_EQ(s.m_bEnabled, bEnabled);
        EXPECT_EQ(s.m_nConnectionLimit, 15);
        EXPECT_EQ(s.m_nTimeout, 0u);
        EXPECT_EQ(s.m_nSecurePort, 443u);
        EXPECT_EQ(s.m_nPendingAccepts, 4);
        EXPECT_FALSE(s.m_bSecure);
        EXPECT_FALSE(s.m_bLookupHostNames);
        EXPECT_TRUE(s.m_strLogFileTemplate.IsEmpty());
        EXPECT_TRUE(s.m_strLogonPassword.IsEmpty());
        EXPECT_TRUE(s.m_PrivateKey.IsEmpty());
        EXPECT_FALSE(s.m_bSecureTextsInvalid);
        EXPECT_EQ(s.m_Rules.m_Lines.GetCount(), 0);
        EXPECT_EQ(s.m_Users.GetCount(), 0);
        EXPECT_EQ(s.m_Groups.GetCount(), 0);
        EXPECT_NE(s.m_Users.m_hKey, nullptr) << "bound to its subkey";
        EXPECT_EQ(s.m_Variables.m_Table.GetCount(), 0);
    };
    // Each check builds its own record and loads it from a subkey of its own, so no kind sees what
    // another left behind. An assertion that fails inside a check ends that check alone, and the
    // loop goes on to the next kind.
    const struct {
        const char* kind;
        std::function<void(HKEY)> check;
    } cases[] = {
        {"site",
         [&](HKEY hParent) {
             CSiteSettings s;
             ASSERT_TRUE(s.LoadFromKey(hParent, "site", FALSE));
             checkSite(s, 80, TRUE);
         }},
        {"http",
         [&](HKEY hParent) {
             CHttpSiteSettings s;
             ASSERT_TRUE(s.LoadFromKey(hParent, "http", FALSE));
             checkSite(s, 80, TRUE);
             EXPECT_STREQ(s.m_strDocumentRoot, config::defaults::kDocumentRoot);
             EXPECT_STREQ(s.m_strDefaultDocuments, config::defaults::kDefaultDocuments);
             EXPECT_TRUE(s.m_strSiteName.IsEmpty());
             EXPECT_FALSE(s.m_bDirectoryListing);
             EXPECT_EQ(s.m_nFileCacheSize, 128u);
             EXPECT_EQ(s.m_nFileCacheHoldTime, 15u);
             EXPECT_TRUE(s.m_bContentNegotiation);
             EXPECT_EQ(s.m_nKeepAliveTimeout, 30u);
             EXPECT_EQ(s.m_nCgiTimeout, 0u);
             EXPECT_EQ(s.m_VirtualDirectories.GetCount(), 0);
             EXPECT_TRUE(s.m_Modules.IsEmpty());
         }},
        {"chat",
         [&](HKEY hParent) {
             CChatSettings s;
             ASSERT_TRUE(s.LoadFromKey(hParent, "chat", FALSE));
             checkSite(s, 80, TRUE);
             EXPECT_STREQ(s.m_strServiceName, config::defaults::kChatServiceName);
             EXPECT_EQ(s.m_nMessageLimit, 50);
             EXPECT_EQ(s.m_nPushDuration, 300u);
             EXPECT_FALSE(s.m_bUnlisted);
         }},
        {"proxy",
         [&](HKEY hParent) {
             CProxySettings s;
             ASSERT_TRUE(s.LoadFromKey(hParent, "proxy", FALSE));
             // A proxy runs only when its key says so, and on the loopback address unless
             // the key names another.
             checkSite(s, 8080, FALSE, inet_addr("127.0.0.1"));
             EXPECT_STREQ(s.m_strConnectPorts, "443");
             EXPECT_EQ(s.m_nCacheSizeMB, 30u);
             EXPECT_EQ(s.m_nCacheExpiryDays, 7u);
             EXPECT_EQ(s.m_nIndexSaveInterval, 15u);
             EXPECT_EQ(s.m_nExpiryInterval, 60u);
             EXPECT_EQ(s.m_nUpstreamPort, 8080u);
             // The loaded directory ends in a slash that the default constant lacks, so the load
             // adds it.
             EXPECT_STREQ(s.m_strCacheDirectory,
                          (std::string(config::defaults::kCacheDirectory) + "/").c_str());
         }},
    };
    // LoadFromKey() creates the missing subkey below this parent, which is why a key that does not
    // exist yet still loads successfully, with defaults throughout.
    test_support::ScopedKey parent(CreateKey("SOFTWARE\\Empty"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        c.check(parent);
    }
}

// Nearly every value set here differs from its default, for instance a time-out of 20 against 0
// and a connection limit of 3 against 15. A field that was not saved or not loaded would therefore
// show up as its default. Saving port 8080 under a name that begins with 80 also shows that the
// name is not taken from the record.
TEST_F(SiteSettingsStoreTest, SavedValuesLoadBackAndTheServerLevelOnesOnlyWhenAsked) {
    CSiteSettings saved;
    saved.m_nPort = 8080;
    saved.m_dwAddress = inet_addr("127.0.0.1");
    saved.m_bEnabled = FALSE;
    saved.m_nConnectionLimit = 3;
    saved.m_nTimeout = 20;
    saved.m_nPendingAccepts = 2;
    saved.m_bLookupHostNames = TRUE;
    saved.m_strLogFileTemplate = "logs/access.log";
    saved.m_bLogonAsUser = TRUE;
    saved.m_strLogonDomain = "domain";
    saved.m_strLogonUser = "www";
    saved.m_strLogonPassword = "pa55word";
    saved.m_bSecure = TRUE;
    saved.m_nSecurePort = 8443;
    saved.m_SecureTexts.m_strPairedKeyText = "public";
    saved.m_SecureTexts.m_strCertificateRequest = "request";
    saved.m_strServerAdmin = "admin@example.org";
    saved.m_strStartupTemplate = "%set(a,b)";
    saved.m_Rules.m_Lines.AddTail("allow *");
    saved.m_Users.SetAt("alice", "secret");
    saved.m_Variables.SetText("Colour", "blue");
    test_support::ScopedKey parent(CreateKey(settings_test::kSitesPath));
    ASSERT_TRUE(saved.SaveToKey(parent, "80-0.0.0.0"));

    CSiteSettings loaded;
    ASSERT_TRUE(loaded.LoadFromKey(parent, "80-0.0.0.0", FALSE));
    EXPECT_EQ(loaded.m_nPort, 8080u);
    EXPECT_EQ(loaded.m_dwAddress, inet_addr("127.0.0.1"));
    EXPECT_FALSE(loaded.m_bEnabled);
    EXPECT_EQ(loaded.m_nConnectionLimit, 3);
    EXPECT_EQ(loaded.m_nTimeout, 20u);
    EXPECT_EQ(loaded.m_nPendingAccepts, 2);
    EXPECT_TRUE(loaded.m_bLookupHostNames);
    EXPECT_STREQ(loaded.m_strLogFileTemplate, "logs/access.log");
    EXPECT_STREQ(loaded.m_strLogonUser, "www");
    EXPECT_STREQ(loaded.m_strLogonPassword, "pa55word");
    EXPECT_TRUE(loaded.m_bSecure);
    EXPECT_EQ(loaded.m_nSecurePort, 8443u);
    EXPECT_STREQ(loaded.m_SecureTexts.m_strCertificateRequest, "request");
    EXPECT_STREQ(loaded.m_strServerAdmin, "admin@example.org");
    EXPECT_STREQ(loaded.m_strStartupTemplate, "%set(a,b)");
    ASSERT_EQ(loaded.m_Rules.m_Lines.GetCount(), 1);
    EXPECT_STREQ(loaded.m_Rules.m_Lines.GetHead(), "allow *");
    EXPECT_EQ(loaded.m_Users.GetCount(), 1);
    // Stored as "Colour" and looked up as "colour": variable names are found whatever their case.
    EXPECT_EQ(VariableText(loaded.m_Variables, "colour"), "blue");

    // Loading with the server-level values kept leaves them as they are.
    CSiteSettings kept;
    // A second record on the same key, with a handle of its own instead of a share in the one held
    // by loaded. The key says port 8080, disabled and secure port 8443, yet kept stays at its
    // defaults of 80, enabled and 443. The time-out is not a server-level value, so it does
    // change, from 0 to 20.
    kept.m_hKey = DuplicateRegKey(loaded.m_hKey);
    kept.Load(FALSE, TRUE);
    EXPECT_EQ(kept.m_nPort, 80u);
    EXPECT_TRUE(kept.m_bEnabled);
    EXPECT_EQ(kept.m_nSecurePort, 443u);
    EXPECT_EQ(kept.m_nTimeout, 20u);
}

// Changes the key under a running copy and checks which values a refresh takes. Port and
// connection limit belong to listeners that are already open, so they stay at 8080 and 15 although
// the key now says 9090 and 99.
TEST_F(SiteSettingsStoreTest, ARunningReloadKeepsTheListenersAndTakesTheRest) {
    SetDword(kSite, v::kPort, 8080);
    SetDword(kSite, v::kTimeout, 10);
    SetString(kSite, v::kLogonPassword, "old password");
    SetString(Path(kSite, UsersSubkey), "alice", "first");
    SetString(Path(kSite, VariablesSubkey), "colour", "blue");
    CHttpSiteSettings record;
    LoadSite(record);
    CHttpSiteSettings running;  // as a service instance copies its record
    // The copy never loads by itself. It can refresh below only because assignment also gives it
    // the record's key and its place in the change count.
    running = record;
    EXPECT_EQ(running.m_nTimeout, 10u);

    SetDword(kSite, v::kPort, 9090);
    SetDword(kSite, v::kConnectionLimit, 99);
    SetDword(kSite, v::kTimeout, 20);
    SetString(kSite, v::kLogonPassword, "new password");
    SetString(Path(kSite, UsersSubkey), "bob", "second");
    SetString(Path(kSite, VariablesSubkey), "colour", "red");
    SetString(kSite, v::kSiteName, "renamed");

    running.RefreshIfChanged();
    EXPECT_EQ(running.m_nTimeout, 10u) << "no save was signalled yet";
    Signal();
    running.RefreshIfChanged();
    EXPECT_EQ(running.m_nPort, 8080u);
    EXPECT_EQ(running.m_nConnectionLimit, 15);
    EXPECT_EQ(running.m_nTimeout, 20u);
    EXPECT_STREQ(running.m_strLogonPassword, "new password");
    EXPECT_STREQ(running.m_strSiteName, "renamed");
    // Writing bob did not remove alice from the key, so the reload finds both.
    EXPECT_EQ(running.m_Users.GetCount(), 2);
    EXPECT_EQ(VariableText(running.m_Variables, "colour"), "blue")
        << "a running site's variables stay until the server starts again";

    // Nothing more happens until the next save.
    SetDword(kSite, v::kTimeout, 30);
    // The refresh above used up the signal. The 30 now in the key is not read, and the time-out
    // stays at 20.
    running.RefreshIfChanged();
    EXPECT_EQ(running.m_nTimeout, 20u);
}

// Each row changes one field of a default record and says whether the listeners differ. The secure
// port counts even while the site is not secure. The enabled flag, pending accepts, time-out and
// password do not count.
TEST_F(SiteSettingsStoreTest, DiffersInListenersComparesOnlyWhatARestartApplies) {
    const struct {
        const char* change;
        std::function<void(CSiteSettings&)> apply;
        BOOL differs;
    } cases[] = {
        {"nothing", [](CSiteSettings&) {}, FALSE},
        {"port", [](CSiteSettings& s) { s.m_nPort = 81; }, TRUE},
        {"secure port", [](CSiteSettings& s) { s.m_nSecurePort = 444; }, TRUE},
        {"address", [](CSiteSettings& s) { s.m_dwAddress = 1; }, TRUE},
        {"secure", [](CSiteSettings& s) { s.m_bSecure = TRUE; }, TRUE},
        {"secure only", [](CSiteSettings& s) { s.m_bSecureOnly = TRUE; }, TRUE},
        {"connection limit", [](CSiteSettings& s) { s.m_nConnectionLimit = 16; }, TRUE},
        {"completion port",
         [](CSiteSettings& s) { s.m_bUseCompletionPort = !s.m_bUseCompletionPort; }, TRUE},
        {"enabled", [](CSiteSettings& s) { s.m_bEnabled = FALSE; }, FALSE},
        {"pending accepts", [](CSiteSettings& s) { s.m_nPendingAccepts = 8; }, FALSE},
        {"time-out", [](CSiteSettings& s) { s.m_nTimeout = 5; }, FALSE},
        {"password", [](CSiteSettings& s) { s.m_strLogonPassword = "x"; }, FALSE},
    };
    for (const auto& c : cases) {
        // A fresh pair for each row keeps an earlier change from hiding in a later result. The
        // comparison is made both ways round because the answer must not depend on which record is
        // the edited one.
        const CSiteSettings original;
        CSiteSettings edited;
        c.apply(edited);
        EXPECT_EQ(edited.DiffersInListeners(original), c.differs) << c.change;
        EXPECT_EQ(original.DiffersInListeners(edited), c.differs) << c.change;
    }
}

// Four characters of text give three bytes. The eight characters of the certificate become 6
// bytes, the last of them 5, and the line end after them is skipped. The four characters of the
// key become the 3 bytes "abc".
TEST_F(SiteSettingsStoreTest, KeyAndCertificateTextsDecodeIntoBytes) {
    SetString(kSite, v::kCertificate, "AAECAwQF\r\n");
    SetString(kSite, v::kPrivateKey, "YWJj");
    SetDword(kSite, v::kSecure, TRUE);
    CSiteSettings site;
    LoadSite(site);
    ASSERT_EQ(site.m_Certificate.m_nLength, 6);
    EXPECT_EQ(site.m_Certificate.m_pData[5], 5);
    ASSERT_EQ(site.m_PrivateKey.m_nLength, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(site.m_PrivateKey.m_pData), 3), "abc");
    // Decoded, but no RSA key: no secure listener, and one event saying why.
    EXPECT_FALSE(site.OpensSecureListener());
    EXPECT_NE(Events().find("has no RSA private key; no secure listener"), std::string::npos)
        << Events();
}

// A broken text costs the site its secure listener, nothing else.
TEST_F(SiteSettingsStoreTest, ATextThatDoesNotDecodeLeavesTheRestOfTheSiteWorking) {
    // The space and the exclamation mark lie outside the base64 alphabet, so this text is rejected
    // as a whole and the certificate stays empty. The private key beside it is decoded separately
    // and still yields its 3 bytes.
    SetString(kSite, v::kCertificate, "not printable!");
    SetString(kSite, v::kPrivateKey, "YWJj");
    SetDword(kSite, v::kTimeout, 7);
    SetString(Path(kSite, UsersSubkey), "alice", "pw");
    SetString(Path(kSite, RulesSubkey), "0", "allow *");
    CSiteSettings site;
    LoadSite(site);
    EXPECT_TRUE(site.m_bSecureTextsInvalid);
    EXPECT_FALSE(site.OpensSecureListener());
    EXPECT_TRUE(site.m_Certificate.IsEmpty());
    EXPECT_EQ(site.m_PrivateKey.m_nLength, 3);
    EXPECT_EQ(site.m_nTimeout, 7u);
    EXPECT_EQ(site.m_Users.GetCount(), 1);
    EXPECT_EQ(site.m_Rules.m_Lines.GetCount(), 1);
    // The event begins with the site's key name, which tells an administrator with several sites
    // which one to mend.
    EXPECT_NE(Events().find("80-0.0.0.0: the certificate text does not decode (524)"),
              std::string::npos)
        << Events();

    // Fixed and saved: the next refresh takes it.
    SetString(kSite, v::kCertificate, "AAEC");
    Signal();
    // The refresh decodes the texts again and clears the invalid flag, so a corrected certificate
    // needs no new record. "AAEC" gives 3 bytes.
    site.RefreshIfChanged();
    EXPECT_FALSE(site.m_bSecureTextsInvalid);
    EXPECT_EQ(site.m_Certificate.m_nLength, 3);
}

// A secure site needs a certificate and an RSA key of at most 1024 bits that the toolkit loads;
// otherwise it opens no secure listener, and its load says why once.
TEST_F(SiteSettingsStoreTest, ASecureSiteNeedsAUsableKeyAndACertificate) {
    const auto printable = [](const std::string& bytes) {
        // EVP_EncodeBlock writes four characters for every three bytes begun, then a NUL that its
        // result does not count. For 4 bytes the buffer is 4 * 2 + 1 = 9 long, 8 is returned and
        // the resize drops the NUL. An empty certificate gives a buffer of 1 and ends as an empty
        // text.
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
        text.resize(static_cast<size_t>(n));
        return text;
    };
    std::string key1024, certificate, key2048, certificate2048;
    ASSERT_TRUE(test_support::MakeTestKeys(RegistryDirectory(), &key1024, &certificate));
    ASSERT_TRUE(test_support::MakeTestKeys(RegistryDirectory(), &key2048, &certificate2048, 2048));
    struct Case {
        const char* name;
        std::string key;
        std::string certificate;
        bool bOpens;
        const char* event;
    };
    const Case cases[] = {
        {"1024 bits", key1024, certificate, true, nullptr},
        {"2048 bits", key2048, certificate2048, false, "has an RSA key above 1024 bits"},
        {"no certificate", key1024, "", false, "has no certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one site key, so each must write all three values again. Otherwise the
        // certificate of the case before would still be there for "no certificate".
        SetString(kSite, v::kPrivateKey, printable(c.key));
        SetString(kSite, v::kCertificate, printable(c.certificate));
        SetDword(kSite, v::kSecure, TRUE);
        // The log grows over all the cases. Cutting off what was there before the load keeps an
        // event of an earlier case from satisfying, or failing, this one.
        const std::string before = Events();
        CSiteSettings site;
        LoadSite(site);
        EXPECT_EQ(site.OpensSecureListener(), c.bOpens);
        const std::string events = Events().substr(before.size());
        if (c.event != nullptr) {
            EXPECT_NE(events.find(c.event), std::string::npos) << events;
        } else {
            EXPECT_EQ(events.find("no secure listener"), std::string::npos) << events;
        }
    }
}

// Follows the password and the private key into the raw registry values, where only sealed text
// may appear, and back through a load that gives the plain text again.
TEST_F(SiteSettingsStoreTest, SecretsAreStoredSealedAndPlainOnesStillLoad) {
    CSiteSettings saved;
    saved.m_strLogonPassword = "pa55word";
    saved.m_SecureTexts.m_strPrivateKey = "YWJjZGVm";
    saved.m_SecureTexts.m_strCertificate = "AAEC";
    test_support::ScopedKey parent(CreateKey(settings_test::kSitesPath));
    ASSERT_TRUE(saved.SaveToKey(parent, "80-0.0.0.0"));

    for (const char* name : {v::kLogonPassword, v::kPrivateKey}) {
        const std::string stored = GetString(kSite, name);
        EXPECT_TRUE(platform::IsSealedText(stored)) << name << ": " << stored;
        // Both plain texts are looked for in both values, so a secret stored under the wrong name
        // would be caught too.
        EXPECT_EQ(stored.find("pa55word"), std::string::npos);
        EXPECT_EQ(stored.find("YWJjZGVm"), std::string::npos);
    }
    EXPECT_EQ(GetString(kSite, v::kCertificate), "AAEC") << "a certificate is public";
    struct stat info {};
    ASSERT_EQ(stat(platform::SealKeyPath(RegistryPath()).c_str(), &info), 0);
    // The mask drops the file type bits that stat() also reports. What is left must be 0600: the
    // owner may read and write, and nobody else may open the file that unseals the secrets.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CSiteSettings loaded;
    LoadSite(loaded);
    EXPECT_STREQ(loaded.m_strLogonPassword, "pa55word");
    EXPECT_EQ(loaded.m_PrivateKey.m_nLength, 6);

    // A password typed into the registry by hand loads as it stands.
    SetString(kSite, v::kLogonPassword, "typed");
    // A new record, so that "typed" can only come from this load. Text that is not in sealed form
    // is taken as plain, which keeps values written by hand usable.
    CSiteSettings typed;
    LoadSite(typed);
    EXPECT_STREQ(typed.m_strLogonPassword, "typed");
}

TEST_F(SiteSettingsStoreTest, ASecretThatDoesNotUnsealIsLeftOutAndLoggedWithoutItsText) {
    CSiteSettings saved;
    saved.m_strLogonPassword = "pa55word";
    saved.m_SecureTexts.m_strPrivateKey = "YWJj";
    saved.m_bSecure = TRUE;
    test_support::ScopedKey parent(CreateKey(settings_test::kSitesPath));
    ASSERT_TRUE(saved.SaveToKey(parent, "80-0.0.0.0"));
    // The registry moved to a machine with another key.
    ASSERT_EQ(unlink(platform::SealKeyPath(RegistryPath()).c_str()), 0);
    // The sealed result is not used. Sealing any text makes a new key file, so the load below
    // meets a key that does not fit instead of none at all.
    std::string other;
    ASSERT_EQ(platform::SealRegistryText("other", &other), ERROR_SUCCESS);

    CSiteSettings loaded;
    // LoadSite() asserts that the load succeeds: a secret that cannot be unsealed is left empty
    // and does not fail the whole record.
    LoadSite(loaded);
    EXPECT_TRUE(loaded.m_strLogonPassword.IsEmpty());
    EXPECT_TRUE(loaded.m_PrivateKey.IsEmpty());
    EXPECT_FALSE(loaded.OpensSecureListener());
    const std::string events = Events();
    EXPECT_NE(events.find("cannot be unsealed"), std::string::npos) << events;
    // The event names the value, so the administrator knows what to enter again, but must not
    // carry the secret itself.
    EXPECT_NE(events.find(v::kLogonPassword), std::string::npos) << events;
    EXPECT_EQ(events.find("pa55word"), std::string::npos);
}

// The stored type is ignored and only the size counts. Port 8081 written as four binary bytes is
// read as a number, while a value of two bytes is passed over and the connection limit keeps its
// default of 15.
TEST_F(SiteSettingsStoreTest, NumbersAreReadWhateverTheirTypeWhenTheyHaveFourBytes) {
    SetDword(kSite, v::kPort, 8081, REG_BINARY);
    SetDword(kSite, v::kTimeout, 9);
    {
        test_support::ScopedKey key(CreateKey(kSite));
        const BYTE two[2] = {1, 2};
        ASSERT_EQ(RegSetValueExA(key, v::kConnectionLimit, 0, REG_BINARY, two, 2), ERROR_SUCCESS);
    }
    CSiteSettings site;
    LoadSite(site);
    EXPECT_EQ(site.m_nPort, 8081u);
    EXPECT_EQ(site.m_nTimeout, 9u);
    EXPECT_EQ(site.m_nConnectionLimit, 15) << "a value of another size is not a number";
}

TEST_F(SiteSettingsStoreTest, MergingKeepsVariablesThatWereDeletedAndLoadingAfreshDropsThem) {
    SetString(Path(kSite, VariablesSubkey), "kept", "1");
    SetString(Path(kSite, VariablesSubkey), "dropped", "2");
    test_support::ScopedKey parent(CreateKey(settings_test::kSitesPath));
    for (const BOOL bMerge : {TRUE, FALSE}) {
        // The first round deleted this value from the key, so the second has to put it back before
        // its first load.
        SetString(Path(kSite, VariablesSubkey), "dropped", "2");
        CSiteSettings site;
        ASSERT_TRUE(site.LoadFromKey(parent, "80-0.0.0.0", bMerge));
        {
            test_support::ScopedKey key(CreateKey(Path(kSite, VariablesSubkey)));
            ASSERT_EQ(RegDeleteValueA(key, "dropped"), ERROR_SUCCESS);
        }
        ASSERT_TRUE(site.LoadFromKey(parent, "80-0.0.0.0", bMerge));
        EXPECT_EQ(VariableText(site.m_Variables, "kept"), "1");
        EXPECT_EQ(VariableText(site.m_Variables, "dropped"), bMerge ? "2" : "<none>") << bMerge;
    }
}

// Plants a leftover value in the site key and in two of its subkeys. A save must remove them, or a
// deleted user or rule would return at the next load. The users end up as alice alone, and the
// rules are empty because the record has none.
TEST_F(SiteSettingsStoreTest, ASavedSiteKeyHoldsExactlyTheSavedRecord) {
    SetString(kSite, "Stale", "x");
    SetString(Path(kSite, UsersSubkey), "stale-user", "x");
    SetString(Path(kSite, RulesSubkey), "7", "deny *");
    CSiteSettings site;
    site.m_Users.SetAt("alice", "pw");
    test_support::ScopedKey parent(CreateKey(settings_test::kSitesPath));
    ASSERT_TRUE(site.SaveToKey(parent, "80-0.0.0.0"));
    for (const std::string& name : ValueNames(kSite)) {
        EXPECT_NE(name, "Stale");
    }
    EXPECT_EQ(ValueNames(Path(kSite, UsersSubkey)), std::vector<std::string>{"alice"});
    EXPECT_TRUE(ValueNames(Path(kSite, RulesSubkey)).empty());
}

TEST_F(SiteSettingsStoreTest, LoadFromKeyFailsOnlyWhenTheKeyCannotBeMade) {
    // The handle stays open while its key is deleted beneath it. No subkey can be created below
    // such a key, which makes both the load and the save fail.
    HKEY hDoomed = CreateKey("SOFTWARE\\Doomed");
    platform::DeleteRegistryTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed");
    CSiteSettings site;
    // Differs from the default of 0, so finding 3 afterwards shows that the failed load changed
    // nothing, not even back to defaults.
    site.m_nTimeout = 3;
    EXPECT_FALSE(site.LoadFromKey(hDoomed, "site", FALSE));
    EXPECT_EQ(site.m_hKey, nullptr);
    EXPECT_EQ(site.m_nTimeout, 3u);
    EXPECT_FALSE(site.SaveToKey(hDoomed, "site"));
    RegCloseKey(hDoomed);
}

}  // namespace
