#include "config/configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/registry_keys.h"
#include "config/settings_names.h"
#include "platform/socket.h"
#include "tests/config/settings_test_support.h"
#include "tests/support/fault_scope.h"
#include "tests/support/wait_until.h"

namespace {

namespace v = config::values;
using settings_test::kSitesPath;
using settings_test::Path;
using settings_test::SettingsTest;
using Strings = std::vector<std::string>;
using platform::FaultKind;
using platform::FaultRule;
using test_support::FaultScope;

class ConfigurationTest : public SettingsTest {
  protected:
    DWORD Counter() const { return GetDword(ConfigurationKey, ChangeCounterValue); }
    void ResetCounter() { SetDword(ConfigurationKey, ChangeCounterValue, 1); }

    // Runs the command with an edit step that applies edit and confirms (or cancels).
    BOOL Run(const std::function<void(config::Configuration&, BOOL*)>& edit, BOOL bConfirm = TRUE,
             HKEY hRoot = HKEY_LOCAL_MACHINE, LPCSTR pszMachine = nullptr) {
        return RunServerPropertiesSheet(
            hRoot, pszMachine,
            [&](config::Configuration& configuration, const config::SheetContext& context,
                BOOL* pbRestartNeeded) {
                m_context = context;
                edit(configuration, pbRestartNeeded);
                return bConfirm;
            });
    }
    // A save that sets the HTTP start-up template to text.
    BOOL SaveTemplate(const char* text) {
        return Run(
            [text](config::Configuration& c, BOOL*) { c.m_Http.m_strStartupTemplate = text; });
    }

    config::SheetContext m_context{};
};

TEST_F(ConfigurationTest, AMissingWorkerThreadCountIsEditedAndSavedAsTheServersDefault) {
    SetString(ConfigurationKey, StartupTemplateValue, "");
    Run([](config::Configuration& c,
           BOOL*) { EXPECT_EQ(c.m_nWorkerThreads, kDefaultWorkerThreads); },
        TRUE);
    EXPECT_EQ(GetDword(ConfigurationKey, WorkerThreadsValue), kDefaultWorkerThreads)
        << "a save of other changes keeps the completion-port model as the server ran it";
}

TEST_F(ConfigurationTest, TheEditStepSeesEverythingAsStored) {
    SetDword(Path(kSitesPath.c_str(), "8080-127.0.0.1"), v::kPort, 8080);
    SetString(Path(ChatKey, "Services\\lounge"), v::kServiceName, "lounge");
    SetDword(ProxyKey, v::kEnabled, TRUE);
    SetString(VariablesKey, "colour", "blue");
    SetString(ConfigurationKey, StartupTemplateValue, "%server");
    SetDword(ConfigurationKey, WorkerThreadsValue, 6);
    SetString(UsersKey, "alice", "pw");
    SetString(Path(GroupsKey, "staff"), "alice", "");
    SetString(HostNamesKey, "10.0.0.1", "gw");
    SetString(HostNamesKey, "10.0.0.2", "");  // kept empty: the editor resolves nothing

    Run(
        [](config::Configuration& c, BOOL*) {
            ASSERT_EQ(c.m_Http.GetCount(), 1);
            EXPECT_EQ(c.m_Http.GetHead().m_nPort, 8080u);
            ASSERT_EQ(c.m_Chat.GetCount(), 1);
            EXPECT_STREQ(c.m_Chat.GetHead().m_strServiceName, "lounge");
            EXPECT_TRUE(c.m_Proxy.m_bEnabled);
            EXPECT_NE(c.m_Variables.FindValue("colour", nullptr), nullptr);
            EXPECT_STREQ(c.m_strStartupTemplate, "%server");
            EXPECT_EQ(c.m_nWorkerThreads, 6u);
            EXPECT_EQ(c.m_nPortConcurrency, 0u) << "a missing number reads as 0";
            EXPECT_EQ(c.m_Users.GetCount(), 1);
            EXPECT_NE(c.m_Groups.PLookup("staff"), nullptr);
            EXPECT_EQ(c.m_HostNames.GetCount(), 2);
        },
        FALSE);
    EXPECT_STREQ(m_context.strCaption, "Server Properties");
    EXPECT_EQ(m_context.pszMachine, nullptr);
    EXPECT_TRUE(m_context.bRemoteAdministration);
}

// The values of a tree description, each with its key ("[key] value"): loading may create
// the empty keys of missing parts, but never a value.
std::vector<std::string> ValueLines(const std::string& tree) {
    std::vector<std::string> lines;
    std::string key;
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            key = line;
        } else if (!line.empty()) {
            lines.push_back(key + " " + line);
        }
    }
    return lines;
}

TEST_F(ConfigurationTest, CancellingWritesNothing) {
    SetString(Path(HttpKey, UsersSubkey), "alice", "pw");
    ResetCounter();
    const std::string before = Tree("SOFTWARE\\Portolan");
    EXPECT_FALSE(Run(
        [](config::Configuration& c, BOOL* pbRestart) {
            c.m_Http.m_Users.SetAt("bob", "pw");
            *pbRestart = TRUE;
        },
        FALSE));
    EXPECT_EQ(ValueLines(Tree("SOFTWARE\\Portolan")), ValueLines(before));
    EXPECT_FALSE(KeyExists(BackupKey1));
    EXPECT_EQ(Counter(), 1u);
}

TEST_F(ConfigurationTest, ASaveReturnsTheRestartFlagAndSignalsTheCounter) {
    for (const BOOL bRestart : {FALSE, TRUE}) {
        ResetCounter();
        EXPECT_EQ(Run([&](config::Configuration& c, BOOL* pbRestart) {
                      c.m_Users.SetAt("alice", "new password");
                      *pbRestart = bRestart;
                  }),
                  bRestart);
        EXPECT_GT(Counter(), 1u);
    }
    EXPECT_EQ(GetString(UsersKey, "alice"), "new password");
}

TEST_F(ConfigurationTest, BackupsRotateOverThreeSaves) {
    ASSERT_TRUE(!SaveTemplate("first"));
    EXPECT_TRUE(KeyExists(BackupKey1)) << "the configuration before the first save";
    EXPECT_FALSE(KeyExists(BackupKey2)) << "an absent first backup copies nothing";
    const std::string afterFirst = Tree(ConfigurationKey);
    ASSERT_TRUE(!SaveTemplate("second"));
    EXPECT_EQ(Tree(BackupKey1), afterFirst);
    EXPECT_TRUE(KeyExists(BackupKey2));
    const std::string afterSecond = Tree(ConfigurationKey);
    ASSERT_TRUE(!SaveTemplate("third"));
    EXPECT_EQ(Tree(BackupKey1), afterSecond);
    EXPECT_EQ(Tree(BackupKey2), afterFirst);
    EXPECT_EQ(GetString(HttpKey, StartupTemplateValue), "third");
    EXPECT_EQ(GetString(Path(BackupKey1, "HTTP"), StartupTemplateValue), "second");
    EXPECT_EQ(GetString(Path(BackupKey2, "HTTP"), StartupTemplateValue), "first");
}

TEST_F(ConfigurationTest, ASavedConfigurationHoldsExactlyTheSavedObjects) {
    // Left over from hand edits and older saves.
    SetString(Path(kSitesPath.c_str(), "80-0.0.0.0"), "Stale", "x");
    SetString(Path(kSitesPath.c_str(), "9999-0.0.0.0"), v::kSiteName, "gone");
    SetString(Path(ChatKey, "Services\\old"), v::kServiceName, "old");
    SetString(ProxyKey, "Stale", "x");
    SetString(UsersKey, "stale-user", "x");
    SetString(Path(GroupsKey, "stale-group"), "x", "");
    SetString(VariablesKey, "stale-variable", "x");
    SetString(HostNamesKey, "10.9.9.9", "stale");
    SetString(ConfigurationKey, "Other", "kept");  // not the configuration's own value

    Run([](config::Configuration& c, BOOL*) {
        c.m_Http.RemoveAll();
        CHttpSiteSettings site;
        site.m_nPort = 8080;
        site.m_dwAddress = inet_addr("127.0.0.1");
        c.m_Http.AddTail(site);
        c.m_Chat.RemoveAll();
        CChatSettings lounge;
        lounge.m_strServiceName = "lounge";
        c.m_Chat.AddTail(lounge);
        c.m_Proxy.SetDefaults();
        c.m_Users.RemoveAll();
        c.m_Users.SetAt("alice", "pw");
        c.m_Groups.RemoveAll();
        c.m_Variables.m_Table.RemoveAll();
        c.m_Variables.SetText("colour", "blue");
        c.m_HostNames.RemoveAll();
        c.m_HostNames.SetAt(inet_addr("10.0.0.1"), "gw");
        c.m_nWorkerThreads = 4;
    });

    EXPECT_EQ(SubkeyNames(kSitesPath), Strings{"8080-127.0.0.1"});
    EXPECT_EQ(SubkeyNames(Path(ChatKey, ChatSitesSubkey)), Strings{"lounge"});
    for (const std::string& name : ValueNames(ProxyKey)) {
        EXPECT_NE(name, "Stale");
    }
    EXPECT_EQ(ValueNames(UsersKey), Strings{"alice"});
    EXPECT_TRUE(SubkeyNames(GroupsKey).empty() ||
                SubkeyNames(GroupsKey) == Strings{CheckTemplateValue});
    EXPECT_EQ(ValueNames(VariablesKey), Strings{"colour"});
    EXPECT_EQ(ValueNames(HostNamesKey), Strings{"10.0.0.1"});
    EXPECT_EQ(GetDword(ConfigurationKey, WorkerThreadsValue), 4u);
    EXPECT_EQ(GetString(ConfigurationKey, "Other"), "kept");
}

TEST_F(ConfigurationTest, AFailedSaveChangesNothingAndTellsThePerson) {
    SetString(Path(HttpKey, UsersSubkey), "alice", "pw");
    ASSERT_TRUE(!SaveTemplate("first"));
    ResetCounter();
    const std::string before = Tree("SOFTWARE\\Portolan");
    m_prompter.Clear();

    // A chat service whose name cannot name a key fails the chat part of the save, after the
    // backups were rotated and the HTTP part was written.
    EXPECT_FALSE(Run([](config::Configuration& c, BOOL* pbRestart) {
        c.m_Http.m_strStartupTemplate = "second";
        CChatSettings broken;
        broken.m_strServiceName = "";
        c.m_Chat.AddTail(broken);
        *pbRestart = TRUE;
    }));
    EXPECT_EQ(Tree("SOFTWARE\\Portolan"), before);
    EXPECT_EQ(Counter(), 1u) << "no signal for a save that did not happen";
    ASSERT_EQ(m_prompter.m_questions.size(), 1u);
    EXPECT_EQ(m_prompter.m_types[0], MB_OK | MB_ICONSTOP);
    EXPECT_EQ(m_prompter.m_captions[0], "Server Properties");
    EXPECT_NE(m_prompter.m_questions[0].find("could not be saved"), std::string::npos);
    EXPECT_NE(Events().find("the configuration could not be saved"), std::string::npos) << Events();
}

// A registry write that fails anywhere in a save (a backup step, any part, the counter) leaves
// the previous configuration whole and is told, or it was a write the save may pass over and
// the configuration is saved whole. The same edit is saved again and again, so that every save
// makes the same writes in the same order, and a different one fails each time.
TEST_F(ConfigurationTest, AFailedRegistryWriteLeavesThePreviousConfigurationWhole) {
    // Something in every part, so that every part's writes are among those that fail.
    SetDword(Path(kSitesPath.c_str(), "8080-127.0.0.1"), v::kPort, 8080);
    SetString(Path(ChatKey, "Services\\lounge"), v::kServiceName, "lounge");
    SetDword(ProxyKey, v::kEnabled, TRUE);
    SetString(Path(HttpKey, UsersSubkey), "alice", "pw");
    SetString(UsersKey, "alice", "pw");
    SetString(Path(GroupsKey, "staff"), "alice", "");
    SetString(HostNamesKey, "10.0.0.1", "gw");
    const auto edit = [](config::Configuration& c, BOOL*) {
        c.m_Http.m_strStartupTemplate = "saved";
        c.m_strStartupTemplate = "saved";
        c.m_Variables.SetText("colour", "blue");
        c.m_Variables.SetText("shape", "round");
        c.m_nWorkerThreads = 3;
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(!Run(edit));  // the configuration and both backups hold the edit now
    }
    // How many writes a save makes, and how many of them turn the backups (they come first).
    uint64_t nWrites = 0;
    uint64_t nBackupWrites = 0;
    {
        FaultScope counting({FaultKind::kRegistryWrite, EIO, FaultRule::kEvery});
        ASSERT_TRUE(!Run(edit));
        nWrites = FaultScope::Picked(FaultKind::kRegistryWrite);
        config::RotateBackups(HKEY_LOCAL_MACHINE);
        nBackupWrites = FaultScope::Picked(FaultKind::kRegistryWrite) - nWrites;
    }
    ASSERT_GT(nWrites, nBackupWrites + 20);
    // A few writes of the backup steps, then every write of the configuration's own parts.
    std::vector<uint64_t> failing;
    for (uint64_t nWrite = 1; nWrite <= nBackupWrites; nWrite += nBackupWrites / 8 + 1) {
        failing.push_back(nWrite);
    }
    for (uint64_t nWrite = nBackupWrites + 1; nWrite <= nWrites; ++nWrite) {
        failing.push_back(nWrite);
    }
    int nFailed = 0;
    std::string before;  // the whole tree before the save; a failed one leaves it so
    for (const uint64_t nWrite : failing) {
        if (before.empty()) {
            ResetCounter();
            before = Tree("SOFTWARE\\Portolan");
        }
        m_prompter.Clear();
        {
            FaultScope fault({FaultKind::kRegistryWrite, ENOSPC, nWrite, 1});
            Run(edit);
            ASSERT_EQ(1u, FaultScope::Count(FaultKind::kRegistryWrite)) << "write " << nWrite;
        }
        if (!m_prompter.m_questions.empty()) {
            ++nFailed;
            EXPECT_EQ(Tree("SOFTWARE\\Portolan"), before) << "write " << nWrite;
            EXPECT_EQ(Counter(), 1u) << "write " << nWrite;
            continue;
        }
        // Told nothing: the configuration must be whole, as a save without a fault writes it.
        before.clear();
        ResetCounter();
        const std::string saved = Tree(ConfigurationKey);
        Run(edit);
        ResetCounter();
        EXPECT_EQ(Tree(ConfigurationKey), saved) << "write " << nWrite << " was lost unseen";
    }
    EXPECT_GT(nFailed, 20) << "every write of a part fails the save";
}

TEST_F(ConfigurationTest, ABrokenKeyTextStillOpensAndCanBeFixed) {
    const std::string site = Path(kSitesPath.c_str(), "80-0.0.0.0");
    SetDword(site, v::kPort, 80);
    SetString(site, v::kCertificate, "#broken#");
    Run([](config::Configuration& c, BOOL*) {
        ASSERT_EQ(c.m_Http.GetCount(), 1);
        CHttpSiteSettings& s = c.m_Http.GetHead();
        EXPECT_TRUE(s.m_bSecureTextsInvalid);
        EXPECT_STREQ(s.m_SecureTexts.m_strCertificate, "#broken#");
        s.m_SecureTexts.m_strCertificate = "AAEC";
    });
    EXPECT_EQ(GetString(site, v::kCertificate), "AAEC");
}

TEST_F(ConfigurationTest, ARemoteRootGetsItsCaptionNoRemotePageAndMovesTheLocalCounter) {
    test_support::ScopedKey remote;
    ASSERT_EQ(RegConnectRegistryA("localhost", HKEY_LOCAL_MACHINE, remote.Out()), ERROR_SUCCESS);
    ResetCounter();
    EXPECT_FALSE(Run([](config::Configuration& c, BOOL*) { c.m_strStartupTemplate = "remote"; },
                     TRUE, remote, "other-machine"));
    EXPECT_STREQ(m_context.strCaption, "Server Properties on other-machine");
    EXPECT_FALSE(m_context.bRemoteAdministration);
    EXPECT_GT(Counter(), 1u);
    EXPECT_EQ(GetString(ConfigurationKey, StartupTemplateValue), "remote");
}

// A running server reading the configuration while it is saved never sees half of it.
TEST_F(ConfigurationTest, ALoadDuringASaveSeesTheOldOrTheNewConfigurationWhole) {
    std::atomic<bool> bDone{false};
    std::atomic<int> nMixed{0};
    std::atomic<int> nLoads{0};
    std::thread reader([&] {
        while (!bDone) {
            CHttpServerConfig config;
            if (config.Load(HKEY_LOCAL_MACHINE, HttpKey, FALSE)) {
                const CString startup = config.m_strStartupTemplate;
                // The map as loaded (Lookup would refresh it after the writer's signal).
                const CString* pMarker = config.m_Users.PLookup("marker");
                if (pMarker != nullptr ? startup != *pMarker : !startup.IsEmpty()) {
                    ++nMixed;
                }
                ++nLoads;
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        CString text;
        text.Format("save %d", i);
        Run([&](config::Configuration& c, BOOL*) {
            c.m_Http.m_strStartupTemplate = text;
            c.m_Http.m_Users.SetAt("marker", text);
        });
    }
    test_support::WaitUntil([&] { return nLoads.load() > 0; });
    bDone = true;
    reader.join();
    EXPECT_EQ(nMixed, 0);
}

}  // namespace
