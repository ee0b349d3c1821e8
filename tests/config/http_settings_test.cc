/*
 * Exercises how the HTTP service settings and their sites travel between memory and the registry,
 * and how a loaded site follows later changes. The service-wide object is a list of sites with
 * shared tables beside it; saving writes each site to a subkey named after its port and address
 * and clears what no longer belongs, and loading rebuilds the list from those subkeys. A loaded
 * site keeps its key open. After a save and a signal, RefreshIfChanged brings its plain values and
 * module list up to date, while a bound table refreshes at its own next lookup.
 */
#include "config/http_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/load_snapshot.h"
#include "config/registry_keys.h"
#include "config/settings_names.h"
#include "platform/module.h"
#include "platform/socket.h"
#include "templates/template_value.h"
#include "tests/config/settings_test_support.h"

namespace {

namespace v = config::values;
using settings_test::kSitesPath;
using settings_test::Path;
using settings_test::SettingsTest;

using Strings = std::vector<std::string>;

class HttpSettingsTest : public SettingsTest {
  protected:
    // The default address converts to 0, which is why the finder test can look up the port 80 site
    // with address 0.
    static CHttpSiteSettings Site(DWORD nPort, const char* address = "0.0.0.0") {
        CHttpSiteSettings site;
        site.m_nPort = nPort;
        site.m_dwAddress = inet_addr(address);
        return site;
    }
};

TEST_F(HttpSettingsTest, SiteValuesLoadAndTheDocumentRootLosesOneSeparator) {
    const std::string site = Path(kSitesPath.c_str(), "site");
    SetString(site, v::kSiteName, "main");
    SetDword(site, v::kDirectoryListing, TRUE);
    SetString(site, v::kDefaultDocuments, "index.htm default.htm");
    SetDword(site, v::kCgiTimeout, 60);
    // Zero is a valid stored time-out and must load as zero, not give way to a default.
    SetDword(site, v::kKeepAliveTimeout, 0);
    SetDword(site, v::kContentNegotiation, FALSE);
    // Stored in capitals and looked up below as "html": extensions match without regard to case.
    SetString(Path(site.c_str(), ContentTypesSubkey), "HTML", "text/html");
    SetString(Path(site.c_str(), PathTableSubkey), "/old", "/new");
    // At most one trailing separator is removed, slash or backslash: "a//" keeps its first slash
    // and becomes "a/", and a lone "/" becomes empty.
    const struct {
        const char* stored;
        const char* loaded;
    } roots[] = {
        {"htdocs/", "htdocs"}, {"c:\\web\\", "c:\\web"}, {"/", ""},
        {"a//", "a/"},         {"plain", "plain"},
    };
    test_support::ScopedKey parent(CreateKey(kSitesPath));
    for (const auto& root : roots) {
        SetString(site, v::kDocumentRoot, root.stored);
        // A fresh object for each root, so no value can be left over from the round before.
        CHttpSiteSettings settings;
        ASSERT_TRUE(settings.LoadFromKey(parent, "site", FALSE));
        EXPECT_STREQ(settings.m_strDocumentRoot, root.loaded) << root.stored;
        EXPECT_STREQ(settings.GetSiteName(), "main");
        EXPECT_TRUE(settings.m_bDirectoryListing);
        EXPECT_STREQ(settings.GetDefaultDocuments(), "index.htm default.htm");
        EXPECT_EQ(settings.m_nCgiTimeout, 60u);
        EXPECT_EQ(settings.m_nKeepAliveTimeout, 0u);
        EXPECT_FALSE(settings.m_bContentNegotiation);
        CString text;
        EXPECT_TRUE(settings.m_ContentTypes.Lookup("html", text));
        EXPECT_STREQ(text, "text/html");
        EXPECT_TRUE(settings.m_PathTable.Lookup("/old", text));
    }
}

// The document root, site name and file cache size go back to their defaults, while the port and
// the completion template, which belong to other groups of settings, keep what was set.
TEST_F(HttpSettingsTest, SetDefaultsResetsTheHttpValuesOnly) {
    CHttpSiteSettings site = Site(8080);
    site.m_strDocumentRoot = "elsewhere";
    site.m_strSiteName = "name";
    site.m_nFileCacheSize = 5;
    site.m_strCompletionTemplate = "%log";
    site.SetDefaults();
    EXPECT_STREQ(site.m_strDocumentRoot, config::defaults::kDocumentRoot);
    EXPECT_TRUE(site.m_strSiteName.IsEmpty());
    EXPECT_EQ(site.m_nFileCacheSize, 128u);
    EXPECT_STREQ(site.m_strCompletionTemplate, "%log");
    EXPECT_EQ(site.m_nPort, 8080u);
}

TEST_F(HttpSettingsTest, AnHttpKeyWithoutSitesLoadsAnEmptyListAndAMissingKeyFails) {
    CHttpServerConfig missing;
    // Nothing has created the key yet in this test. The write that follows creates it with a
    // single value and no sites below it, which counts as a successful load of an empty list.
    EXPECT_FALSE(missing.Load(HKEY_LOCAL_MACHINE, HttpKey, FALSE));
    SetString(HttpKey, StartupTemplateValue, "%start");
    CHttpServerConfig config;
    ASSERT_TRUE(config.Load(HKEY_LOCAL_MACHINE, HttpKey, FALSE));
    EXPECT_TRUE(config.IsEmpty());
    EXPECT_STREQ(config.m_strStartupTemplate, "%start");
}

TEST_F(HttpSettingsTest, SitesAreSavedUnderTheirPortAndAddressAndStaleOnesGo) {
    // What an earlier program version or an earlier save left behind.
    SetString(Path(kSitesPath.c_str(), "0"), v::kPort, "x");
    SetString(Path(kSitesPath.c_str(), "1"), v::kPort, "x");
    SetString(Path(kSitesPath.c_str(), "3"), v::kPort, "x");  // after a gap: the stale pass
    // Both subkeys have the current name form, but no site in the list below uses port 80 or 81,
    // so the save must remove them.
    SetString(Path(kSitesPath.c_str(), "80-0.0.0.0"), v::kSiteName, "moved away");
    SetString(Path(kSitesPath.c_str(), "81-0.0.0.0"), v::kSiteName, "removed");
    SetString(kSitesPath, "StaleValue", "x");

    CHttpServerConfig config;
    CHttpSiteSettings first = Site(8080, "127.0.0.1");
    first.m_strSiteName = "first";
    config.AddTail(first);
    CHttpSiteSettings twin = Site(8080, "127.0.0.1");  // same port and address: one subkey
    twin.m_strSiteName = "saved later";
    twin.m_bEnabled = FALSE;
    config.AddTail(twin);
    config.AddTail(Site(9000));
    ASSERT_TRUE(config.Save(HKEY_LOCAL_MACHINE, HttpKey));

    // Three list entries give two subkeys, because the first two share port 8080 and 127.0.0.1.
    // The later entry overwrites the earlier one, so its name and its disabled state are what come
    // back.
    EXPECT_EQ(SubkeyNames(kSitesPath), (Strings{"8080-127.0.0.1", "9000-0.0.0.0"}));
    EXPECT_TRUE(ValueNames(kSitesPath).empty());
    EXPECT_EQ(GetString(Path(kSitesPath.c_str(), "8080-127.0.0.1"), v::kSiteName), "saved later");

    CHttpServerConfig loaded;
    ASSERT_TRUE(loaded.Load(HKEY_LOCAL_MACHINE, HttpKey, FALSE));
    // The twin is gone for good after a reload: the list had three sites when saved and has two
    // now.
    ASSERT_EQ(loaded.GetCount(), 2);
    EXPECT_STREQ(loaded.GetHead().m_strSiteName, "saved later");
    EXPECT_FALSE(loaded.GetHead().m_bEnabled);
    EXPECT_EQ(loaded.GetTail().m_nPort, 9000u);
}

TEST_F(HttpSettingsTest, TheServiceWideTablesRoundTripAndTheKeyHoldsExactlyThem) {
    // Stale data is planted both as a value of the main key and inside a table's subkey, since the
    // save has to clean each of them.
    SetString(HttpKey, "Stale", "x");
    SetString(Path(HttpKey, ContentTypesSubkey), "stale", "x/y");
    CHttpServerConfig config;
    config.m_Users.SetAt("alice", "pw");
    // Indexing creates the group when it does not exist yet, and the member is then added to that
    // new group.
    config.m_Groups["staff"].SetAt("alice", "");
    config.m_Variables.SetText("colour", "blue");
    config.m_ContentTypes.SetAt("html", "text/html");
    config.m_Texts.SetAt("text/html", "a page");
    config.m_PathTable.SetAt("/old", "/new");
    CNamedRecord record;
    record.m_strText1 = "perl %s";
    config.m_HandlerRecords.SetAt("pl", record);
    CModuleEntry module;
    module.m_strName = "/ext/";
    module.m_strValue = "lib/ext.so";
    config.m_Modules.AddTail(module);
    config.m_strStartupTemplate = "%start";
    config.AddTail(Site(80));
    ASSERT_TRUE(config.Save(HKEY_LOCAL_MACHINE, HttpKey));

    // "Stale" is gone and the startup template is the only value left directly in the key; the
    // tables and sites are held in subkeys.
    EXPECT_EQ(ValueNames(HttpKey), Strings{StartupTemplateValue});
    EXPECT_EQ(ValueNames(Path(HttpKey, ContentTypesSubkey)), Strings{"html"});

    CHttpServerConfig loaded;
    ASSERT_TRUE(loaded.Load(HKEY_LOCAL_MACHINE, HttpKey, FALSE));
    CString text;
    EXPECT_TRUE(loaded.m_Users.Lookup("alice", text));
    // Groups are themselves maps, so the test asks for a pointer to the group instead of copying
    // it out.
    EXPECT_NE(loaded.m_Groups.PLookup("staff"), nullptr);
    EXPECT_NE(loaded.m_Variables.FindValue("colour", nullptr), nullptr);
    EXPECT_TRUE(loaded.m_ContentTypes.Lookup("html", text));
    EXPECT_TRUE(loaded.m_Texts.Lookup("text/html", text));
    EXPECT_TRUE(loaded.m_PathTable.Lookup("/old", text));
    EXPECT_TRUE(loaded.m_HandlerRecords.Lookup("pl", record));
    ASSERT_EQ(loaded.m_Modules.GetCount(), 1);
    EXPECT_STREQ(loaded.m_Modules.GetHead().m_strValue, "lib/ext.so");
    EXPECT_STREQ(loaded.m_strStartupTemplate, "%start");
    EXPECT_FALSE(loaded.m_ContentTypes.Lookup("stale", text));
}

// The address finder needs both port and address to match exactly: 8080 with address 0 does not
// find the site on 127.0.0.1. The log file finder ignores case, and the subkey finder takes the
// same port-hyphen-address name that a save writes.
TEST_F(HttpSettingsTest, FindersMatchAsTheSiteSheetsNeed) {
    CHttpServerConfig config;
    CHttpSiteSettings disabled = Site(8080, "127.0.0.1");
    disabled.m_bEnabled = FALSE;
    disabled.m_strLogFileTemplate = "Logs/Access.log";
    config.AddTail(disabled);
    config.AddTail(Site(80));
    const POSITION first = config.GetHeadPosition();
    EXPECT_EQ(config.FindByAddress(8080, inet_addr("127.0.0.1")), first) << "enabled or not";
    EXPECT_EQ(config.FindByAddress(8080, 0), nullptr);
    EXPECT_NE(config.FindByAddress(80, 0), nullptr);
    EXPECT_EQ(config.FindByLogFileTemplate("logs/access.LOG"), first);
    EXPECT_EQ(config.FindByLogFileTemplate("other.log"), nullptr);
    EXPECT_EQ(config.FindBySubkeyName("8080-127.0.0.1"), first);
    EXPECT_EQ(config.FindBySubkeyName("8081-127.0.0.1"), nullptr);
}

// A reload replaces the module list only if the stored list differs from the one in memory.
// Otherwise a change to an unrelated value, here the time-out, would drop the handles of modules
// already loaded.
TEST_F(HttpSettingsTest, ARunningReloadKeepsTheLoadedModulesOfAnUnchangedList) {
    const std::string site = Path(kSitesPath.c_str(), "80-0.0.0.0");
    SetString(Path(site.c_str(), "Modules\\0"), "Path", "/ext/");
    SetString(Path(site.c_str(), "Modules\\0"), "Module", "libm.so.6");
    test_support::ScopedKey parent(CreateKey(kSitesPath));
    CHttpSiteSettings running;
    ASSERT_TRUE(running.LoadFromKey(parent, "80-0.0.0.0", TRUE));
    ASSERT_EQ(running.m_Modules.GetCount(), 1);
    HMODULE hModule = LoadLibraryA("libm.so.6");
    ASSERT_NE(hModule, nullptr);
    // Put in by hand, as loading the settings fills in only names. The handle serves as a marker:
    // it survives if the entry is kept and is null if the entry was rebuilt.
    running.m_Modules.GetHead().m_hModule = hModule;

    SetDword(site, v::kTimeout, 5);
    Signal();
    running.RefreshIfChanged();
    EXPECT_EQ(running.m_nTimeout, 5u);
    EXPECT_EQ(running.m_Modules.GetHead().m_hModule, hModule) << "unchanged list, module kept";

    // Now the list itself differs, so the entry is replaced and its handle starts out null until
    // something loads the new module.
    SetString(Path(site.c_str(), "Modules\\0"), "Module", "libdl.so.2");
    Signal();
    running.RefreshIfChanged();
    ASSERT_EQ(running.m_Modules.GetCount(), 1);
    EXPECT_STREQ(running.m_Modules.GetHead().m_strValue, "libdl.so.2");
    EXPECT_EQ(running.m_Modules.GetHead().m_hModule, nullptr);
}

// A save committed and signalled after the state a load reads was fixed is not taken as loaded:
// the site, and the tables it binds on the way, are stamped with the tick read before that
// state, so each of them loads the save at its next use.
TEST_F(HttpSettingsTest, ASaveSignalledWhileALoadRunsIsLoadedAtTheNextUse) {
    test_support::ScopedKey parent(CreateKey(kSitesPath));
    CHttpSiteSettings stored;
    stored.m_nTimeout = 5;
    stored.m_ContentTypes.SetAt("gen", "text/x-one");
    ASSERT_TRUE(stored.SaveToKey(parent, "80-0.0.0.0"));
    // Signalled before the snapshot, so the first save belongs to the state that the load is going
    // to read.
    Signal();

    CHttpSiteSettings running;
    {
        config::LoadSnapshot snapshot;  // the state the load reads is fixed here
        std::thread saver([&] {
            stored.m_nTimeout = 6;
            stored.m_ContentTypes.SetAt("gen", "text/x-two");
            ASSERT_TRUE(stored.SaveToKey(parent, "80-0.0.0.0"));
            Signal();
        });
        // Joining here makes sure the second save and its signal are complete before the load
        // starts, so the order does not depend on thread timing.
        saver.join();
        ASSERT_TRUE(running.LoadFromKey(parent, "80-0.0.0.0", FALSE));
        // The registry already holds 6, but the load reads the state fixed by the snapshot and
        // gets 5.
        EXPECT_EQ(running.m_nTimeout, 5u);
    }
    CString type;
    EXPECT_TRUE(running.m_ContentTypes.Lookup("gen", type));  // the table refreshes by itself
    EXPECT_STREQ(type, "text/x-two");
    // The snapshot's scope has ended, so this reload sees the current registry. It happens only
    // because the site was stamped with the older tick; stamped with the current one, it would
    // look up to date and stay at 5.
    running.RefreshIfChanged();
    EXPECT_EQ(running.m_nTimeout, 6u);
}

// Copying opens separate handles for the site and for its tables. With a shared handle, closing
// one object's key would cut off the other. The subkey name is copied too, so the copy still knows
// which site it stands for.
TEST_F(HttpSettingsTest, ACopyHasItsOwnKeysAndTheSameTables) {
    const std::string site = Path(kSitesPath.c_str(), "80-0.0.0.0");
    SetString(Path(site.c_str(), TextsSubkey), "greeting", "hello");
    test_support::ScopedKey parent(CreateKey(kSitesPath));
    CHttpSiteSettings loaded;
    ASSERT_TRUE(loaded.LoadFromKey(parent, "80-0.0.0.0", FALSE));
    CHttpSiteSettings copy(loaded);
    CString text;
    EXPECT_TRUE(copy.m_Texts.Lookup("greeting", text));
    EXPECT_NE(copy.m_Texts.m_hKey, nullptr);
    EXPECT_NE(copy.m_Texts.m_hKey, loaded.m_Texts.m_hKey);
    EXPECT_NE(copy.m_hKey, loaded.m_hKey);
    EXPECT_STREQ(copy.SubkeyName(), "80-0.0.0.0");
}

}  // namespace
