// Configure in the main window on a temporary registry, with the real sheet installed and the
// real server running line services: clicks on the tabs, keys into the fields, OK and Cancel,
// and what reaches the registry (the values, the backup, the change counter), the restart
// question and the restart, and SIGTERM while the sheet is open.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "admin/config_sheet.h"
#include "admin/global_values_page.h"
#include "admin/module_list_page.h"
#include "admin/rule_list_dialog.h"
#include "admin/server_control_page.h"
#include "admin/server_properties_sheet.h"
#include "admin/services_page.h"
#include "admin/site_access_page.h"
#include "admin/site_list_page.h"
#include "admin/site_main_page.h"
#include "admin/user_list_page.h"
#include "base/change_counter.h"
#include "base/registry_values.h"
#include "config/registry_keys.h"
#include "config/settings_names.h"
#include "http/http_startup.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_text.h"
#include "platform/ui/ui_automation.h"
#include "program/configure_hook.h"
#include "program/main_dialog.h"
#include "server/server_control.h"
#include "services/chat/chat_startup.h"
#include "services/proxy/proxy_startup.h"
#include "tests/app/program_fixture.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/offscreen_application.h"
#include "tests/support/temp_directory.h"
#include "tests/support/ui_doubles.h"
#include "tests/support/wait_until.h"

namespace {

namespace automation = platform::ui::automation;
using platform::ui::Window;
using test_support::LoopbackClient;
using test_support::ScopedKey;
using test_support::TestWindowSystem;

constexpr char kSheetCaption[] = "Server Properties";
constexpr char kProduct[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan";

class ConfigureTest : public test_support::LineServiceTest {
  protected:
    ConfigureTest() {
        PlanServices({test_support::LoopbackSettings()});
        // A configuration as a running program has it: two numbers and a start-up template.
        ScopedKey key;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, ConfigurationKey, key.Out()));
        const DWORD dwThreads = 4;
        RegSetValueExA(key, WorkerThreadsValue, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&dwThreads), sizeof dwThreads);
        RegSetString(key, StartupTemplateValue, "<!-- start -->");
        g_ConfigChangeCounter.Open(HKEY_LOCAL_MACHINE, ConfigurationKey, ChangeCounterValue);
        admin::InstallPropertiesSheet();
        m_pWindows = std::make_unique<TestWindowSystem>(false);
        m_pDialog = std::make_unique<CMainDialog>(*m_pWindows, m_services);
    }
    ~ConfigureTest() override {
        core::SetPropertiesSheet(nullptr);
        g_ConfigChangeCounter.Close();
    }

    // The services the program itself starts instead of the line services: on this
    // configuration, with no site, no chat and the proxy off, they listen nowhere, but their
    // start creates the keys of their tables as in the program.
    static void UseTheProgramsServices() {
        chat::InstallChatServiceHooks();
        http::InstallHttpServiceHooks();
        proxy::InstallProxyServiceHooks();
    }

    // Runs the main window with the script once it is out of sight (tests/support).
    int Run(const std::function<void(Window*)>& script) {
        return test_support::RunOutOfSight(*m_pDialog, script);
    }

    // Clicks Configure; sheetScript runs in the open sheet.
    void Configure(Window* pMain, const std::function<void(Window*)>& sheetScript) {
        InSheet(pMain, IDC_CONFIGURE, kSheetCaption, sheetScript);
    }

    // Clicks button nId of pWnd, which opens the sheet (or dialog) with the caption; script
    // runs in it and closes it.
    void InSheet(Window* pWnd, int nId, LPCSTR pszCaption,
                 const std::function<void(Window*)>& script) {
        bool bSeen = false;
        automation::RunLater(0, [&]() {
            Window* pSheet = nullptr;
            automation::ProcessEvents(5000, [&]() {
                pSheet = m_pWindows->FindWindow(pszCaption);
                return pSheet != nullptr && pSheet->IsWindowVisible();
            });
            ASSERT_NE(nullptr, pSheet);
            bSeen = true;
            script(pSheet);
        });
        EXPECT_TRUE(automation::ClickButton(pWnd, nId));
        EXPECT_TRUE(bSeen);
        EXPECT_EQ(nullptr, m_pWindows->FindWindow(pszCaption));
    }

    // Clicks the tabs until the one that shows item nId; its page's window.
    static Window* ShowTabOf(Window* pSheet, int nId) {
        for (int nTab = 0; automation::ClickTab(pSheet, IDC_SHEET_TABS, nTab); ++nTab) {
            if (Window* pPage = automation::WindowOfItem(pSheet, nId)) {
                return pPage;
            }
        }
        return nullptr;
    }

    static std::string Export() {
        std::string text;
        std::string error;
        EXPECT_TRUE(platform::ExportRegistryText(kProduct, text, error)) << error;
        return text;
    }

    static DWORD ReadNumber(LPCSTR pszKey, LPCSTR pszValue) {
        ScopedKey key;
        DWORD dwValue = 0xFFFFFFFF;
        DWORD dwSize = sizeof dwValue;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, pszKey, key.Out()) == ERROR_SUCCESS) {
            RegQueryValueExA(key, pszValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwValue),
                             &dwSize);
        }
        return dwValue;
    }

    static std::string ReadText(LPCSTR pszKey, LPCSTR pszValue) {
        ScopedKey key;
        CString text;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, pszKey, key.Out()) == ERROR_SUCCESS) {
            RegQueryString(key, pszValue, text);
        }
        return std::string(text);
    }

    test_support::ScriptedPrompter& Prompter() { return m_pWindows->Prompter(); }
    UINT Port() const { return CreatedServices().at(0)->GetListenPort(FALSE); }

    test_support::FakeServiceControl m_services;
    std::unique_ptr<TestWindowSystem> m_pWindows;
    std::unique_ptr<CMainDialog> m_pDialog;
};

TEST_F(ConfigureTest, OkWritesTheWorkerThreadsKeepsABackupAndAsksNothing) {
    Run([&](Window* pMain) {
        const ULONGLONG before = g_ConfigChangeCounter.GetChangeTick();
        Configure(pMain, [&](Window* pSheet) {
            Window* pPage = ShowTabOf(pSheet, IDC_WORKER_THREADS);
            ASSERT_NE(nullptr, pPage);
            EXPECT_EQ("4", std::string(pPage->GetDlgItemText(IDC_WORKER_THREADS)));
            EXPECT_EQ("0", std::string(pPage->GetDlgItemText(IDC_PORT_CONCURRENCY)));
            ASSERT_TRUE(automation::TypeText(pPage, IDC_WORKER_THREADS, "8"));
            ASSERT_TRUE(automation::ClickButton(pSheet, IDOK));
        });
        EXPECT_TRUE(Prompter().m_questions.empty());  // the numbers never ask for a restart
        EXPECT_EQ(8u, ReadNumber(ConfigurationKey, WorkerThreadsValue));
        EXPECT_EQ(0u, ReadNumber(ConfigurationKey, PortConcurrencyValue));
        EXPECT_EQ(4u, ReadNumber(BackupKey1, WorkerThreadsValue));
        EXPECT_EQ("<!-- start -->", ReadText(ConfigurationKey, StartupTemplateValue));
        EXPECT_GT(g_ConfigChangeCounter.GetChangeTick(), before);
        EXPECT_TRUE(IsServerRunning());
    });
}

TEST_F(ConfigureTest, AChangedStartupTemplateOffersARestartAndYesRestarts) {
    Prompter().m_answers = {IDYES};
    Run([&](Window* pMain) {
        LoopbackClient before;
        ASSERT_TRUE(before.Connect(Port()));
        ASSERT_EQ("hello", before.Ask("ECHO hello"));
        Configure(pMain, [&](Window* pSheet) {
            Window* pPage = ShowTabOf(pSheet, IDC_STARTUP_TEMPLATE);
            ASSERT_NE(nullptr, pPage);
            EXPECT_EQ("<!-- start -->", std::string(pPage->GetDlgItemText(IDC_STARTUP_TEMPLATE)));
            ASSERT_TRUE(automation::TypeText(pPage, IDC_STARTUP_TEMPLATE, "<!-- Start -->"));
            ASSERT_TRUE(automation::ClickButton(pSheet, IDOK));
        });
        ASSERT_EQ(1u, Prompter().m_questions.size());
        EXPECT_NE(std::string::npos, Prompter().m_questions[0].find("Restart"));
        EXPECT_EQ("<!-- Start -->", ReadText(ConfigurationKey, StartupTemplateValue));
        // The restart ended the old instances' connections and made new ones.
        EXPECT_TRUE(before.WaitForClose(10000));
        EXPECT_TRUE(IsServerRunning());
        LoopbackClient after;
        ASSERT_TRUE(after.Connect(Port()));
        EXPECT_EQ("again", after.Ask("ECHO again"));
    });
}

TEST_F(ConfigureTest, CancelLeavesTheRegistryAsTheStartLeftIt) {
    UseTheProgramsServices();
    Run([&](Window* pMain) {
        const std::string started = Export();
        for (const bool bEscape : {false, true}) {
            Configure(pMain, [&](Window* pSheet) {
                Window* pPage = ShowTabOf(pSheet, IDC_WORKER_THREADS);
                ASSERT_NE(nullptr, pPage);
                ASSERT_TRUE(automation::TypeText(pPage, IDC_WORKER_THREADS, "9"));
                ASSERT_NE(nullptr, ShowTabOf(pSheet, IDC_STARTUP_TEMPLATE));
                if (bEscape) {
                    automation::PressEscape(pSheet);
                } else {
                    ASSERT_TRUE(automation::ClickButton(pSheet, IDCANCEL));
                }
            });
        }
        EXPECT_EQ(started, Export());
        EXPECT_TRUE(Prompter().m_questions.empty());
    });
}

TEST_F(ConfigureTest, SigtermWhileTheSheetIsOpenEndsTheProgramWithNothingSaved) {
    UseTheProgramsServices();
    m_pWindows->WatchTerminationSignals([this]() { m_pDialog->OnTerminateSignal(); });
    std::string started;
    const int nResult = Run([&](Window* pMain) {
        started = Export();
        Configure(pMain, [&](Window* pSheet) {
            Window* pPage = ShowTabOf(pSheet, IDC_STARTUP_TEMPLATE);
            ASSERT_NE(nullptr, pPage);
            ASSERT_TRUE(automation::TypeText(pPage, IDC_STARTUP_TEMPLATE, "changed"));
            raise(SIGTERM);
            // The window loop takes the signal: every loop inside ends, the sheet as Cancel.
            automation::ProcessEvents(15000, []() { return !IsServerRunning(); });
        });
    });
    m_pWindows->StopWatchingSignals();
    EXPECT_EQ(IDOK, nResult);
    EXPECT_FALSE(IsServerRunning());
    EXPECT_TRUE(Prompter().m_questions.empty());
    EXPECT_EQ("<!-- start -->", ReadText(ConfigurationKey, StartupTemplateValue));
    EXPECT_EQ(started, Export());
}

TEST_F(ConfigureTest, TheServerPageStartsAndStopsTheServer) {
    Run([&](Window* pMain) {
        Configure(pMain, [&](Window* pSheet) {
            Window* pPage = ShowTabOf(pSheet, IDC_SERVER_STOP);
            ASSERT_NE(nullptr, pPage);
            EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_SERVER_STOP));
            EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_SERVER_START));
            ASSERT_TRUE(automation::ClickButton(pPage, IDC_SERVER_STOP));
            EXPECT_FALSE(IsServerRunning());
            EXPECT_FALSE(pPage->IsDlgItemEnabled(IDC_SERVER_STOP));
            EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_SERVER_START));
            ASSERT_TRUE(automation::ClickButton(pPage, IDC_SERVER_START));
            EXPECT_TRUE(IsServerRunning());
            EXPECT_TRUE(pPage->IsDlgItemEnabled(IDC_SERVER_STOP));
            ASSERT_TRUE(automation::ClickButton(pSheet, IDCANCEL));
        });
        EXPECT_TRUE(IsServerRunning());
    });
}

// The new site's way through the sheets: Configure, Services, HTTP, Add, the port and the
// document root, then OK or Cancel at each level.
class NewSiteTest : public ConfigureTest {
  protected:
    NewSiteTest() : m_nPort(app_test::FreePort()) {
        UseTheProgramsServices();
        m_documents.Write("index.html", "<p>the new site</p>");
    }

    // Adds the site through the sheets; each flag says whether that level ends with OK. inSite
    // acts on the site's sheet before its OK or Cancel.
    void AddSite(Window* pMain, bool bSiteOK, bool bHttpOK, bool bPropertiesOK,
                 const std::function<void(Window*)>& inSite = nullptr) {
        Configure(pMain, [&](Window* pSheet) {
            Window* pServices = ShowTabOf(pSheet, IDC_HTTP_SERVICES);
            ASSERT_NE(nullptr, pServices);
            InSheet(pServices, IDC_HTTP_SERVICES, kHttpSheetCaption, [&](Window* pHttp) {
                Window* pSites = automation::WindowOfItem(pHttp, IDC_SITE_ADD);
                ASSERT_NE(nullptr, pSites);
                InSheet(pSites, IDC_SITE_ADD, kSiteSheetCaption, [&](Window* pSite) {
                    Window* pMainPage = automation::WindowOfItem(pSite, IDC_SITE_PORT);
                    ASSERT_NE(nullptr, pMainPage);
                    ASSERT_TRUE(automation::TypeText(pMainPage, IDC_SITE_PORT,
                                                     std::to_string(m_nPort).c_str()));
                    ASSERT_TRUE(automation::TypeText(pMainPage, IDC_SITE_DOCUMENT_ROOT,
                                                     m_documents.Path().c_str()));
                    Window* pAccess = ShowTabOf(pSite, IDC_SITE_ADDRESS);
                    ASSERT_NE(nullptr, pAccess);
                    ASSERT_TRUE(automation::TypeText(pAccess, IDC_SITE_ADDRESS, "127.0.0.1"));
                    if (inSite) {
                        inSite(pSite);
                    }
                    ASSERT_TRUE(automation::ClickButton(pSite, bSiteOK ? IDOK : IDCANCEL));
                });
                ASSERT_TRUE(automation::ClickButton(pHttp, bHttpOK ? IDOK : IDCANCEL));
            });
            ASSERT_TRUE(automation::ClickButton(pSheet, bPropertiesOK ? IDOK : IDCANCEL));
        });
    }

    // One request for /index.html on the site, with the Authorization header when given; the
    // answer's status line.
    std::string StatusLine(const std::string& authorization = "") const {
        LoopbackClient client;
        if (!client.Connect(m_nPort)) {
            return "no connection";
        }
        std::string request = "GET /index.html HTTP/1.0\r\n";
        if (!authorization.empty()) {
            request += "Authorization: " + authorization + "\r\n";
        }
        client.Send(request + "\r\n");
        const std::string answer = client.ReadAll();
        return answer.substr(0, answer.find("\r\n"));
    }

    std::string SiteKey() const {
        return std::string(HttpKey) + "\\" + SitesSubkey + "\\" + std::to_string(m_nPort) +
               "-127.0.0.1";
    }
    bool SiteStored() const {
        ScopedKey key;
        return RegOpenKeyA(HKEY_LOCAL_MACHINE, SiteKey().c_str(), key.Out()) == ERROR_SUCCESS;
    }

    const UINT m_nPort;
    test_support::TempDirectory m_documents;
};

TEST_F(NewSiteTest, OkThreeTimesStoresTheSiteAndTheRestartServesIt) {
    Prompter().m_answers = {IDYES};
    Run([&](Window* pMain) {
        AddSite(pMain, true, true, true);
        EXPECT_TRUE(SiteStored());
        EXPECT_EQ(m_documents.Path(), ReadText(SiteKey().c_str(), config::values::kDocumentRoot));
        ASSERT_EQ(1u, Prompter().m_questions.size());
        EXPECT_NE(std::string::npos, Prompter().m_questions[0].find("Restart"));
        EXPECT_TRUE(IsServerRunning());
        LoopbackClient client;
        ASSERT_TRUE(test_support::WaitUntil([&]() { return client.Connect(m_nPort); }));
        ASSERT_TRUE(client.Send("GET /index.html HTTP/1.0\r\n\r\n"));
        const std::string answer = client.ReadAll();
        EXPECT_EQ(0u, answer.find("HTTP/1.0 200")) << answer;
        EXPECT_NE(std::string::npos, answer.find("<p>the new site</p>")) << answer;
    });
}

TEST_F(NewSiteTest, CancelAtAnyLevelStoresNoSiteAndNothingListens) {
    struct Case {
        bool bSiteOK;
        bool bHttpOK;
        bool bPropertiesOK;
    };
    const Case cases[] = {{true, true, false}, {true, false, true}, {false, true, true}};
    Prompter().m_answers = {IDYES, IDYES, IDYES};
    Run([&](Window* pMain) {
        const std::string started = Export();
        for (const Case& c : cases) {
            AddSite(pMain, c.bSiteOK, c.bHttpOK, c.bPropertiesOK);
            EXPECT_FALSE(SiteStored());
            if (!c.bPropertiesOK) {
                EXPECT_EQ(started, Export());
            }
            LoopbackClient client;
            EXPECT_FALSE(client.Connect(m_nPort));
        }
        EXPECT_TRUE(Prompter().m_questions.empty());
    });
}

// The administrator's way to a protected site, as a person at the program goes it: a site whose
// rule lets only alice in, then Configure, Users, Add "alice" with a password, OK in the dialog
// and in the sheet; from then on alice's credentials open the site and no credentials do not,
// with no restart. On a display (PORTOLAN_TEST_ON_DISPLAY=1 under xvfb-run) the same steps run
// on the desktop's windows.
TEST_F(NewSiteTest, AUserAddedInTheUsersTabIsLetInByTheSitesRule) {
    Prompter().m_answers = {IDYES};
    Run([&](Window* pMain) {
        AddSite(pMain, true, true, true, [&](Window* pSite) {
            // The access page, which AddSite left shown.
            Window* pAccess = automation::WindowOfItem(pSite, IDC_SITE_ADDRESS);
            ASSERT_NE(nullptr, pAccess);
            InSheet(pAccess, IDC_SITE_ACCESS_RULES, "Access Rules", [&](Window* pList) {
                InSheet(pList, IDC_RULE_ADD, "Access Rule", [&](Window* pRule) {
                    const std::pair<int, const char*> kTyped[] = {{IDC_RULE_ACTION, "ALLOW"},
                                                                  {IDC_RULE_KIND, "USER"},
                                                                  {IDC_RULE_RESOURCE, "GET"},
                                                                  {IDC_RULE_WHO, "alice"},
                                                                  {IDC_RULE_HOST, "*"}};
                    for (const auto& [nId, pszText] : kTyped) {
                        ASSERT_TRUE(automation::TypeText(pRule, nId, pszText));
                    }
                    ASSERT_TRUE(automation::ClickButton(pRule, IDOK));
                });
                ASSERT_TRUE(automation::ClickButton(pList, IDOK));
            });
        });
        ASSERT_TRUE(SiteStored());
        ASSERT_TRUE(test_support::WaitUntil([&]() { return StatusLine() != "no connection"; }));
        EXPECT_EQ("HTTP/1.0 401 Unauthorized", StatusLine());

        Configure(pMain, [&](Window* pSheet) {
            Window* pUsers = ShowTabOf(pSheet, IDC_USER_CHECK_TEMPLATE);  // an id of its own
            ASSERT_NE(nullptr, pUsers);
            InSheet(pUsers, IDC_USER_ADD, "User", [&](Window* pUser) {
                ASSERT_TRUE(automation::TypeText(pUser, IDC_USER_NAME, "alice"));
                ASSERT_TRUE(automation::TypeText(pUser, IDC_USER_PASSWORD, "open sesame"));
                ASSERT_TRUE(automation::TypeText(pUser, IDC_USER_CONFIRM, "open sesame"));
                ASSERT_TRUE(automation::ClickButton(pUser, IDOK));
            });
            ASSERT_TRUE(automation::ClickButton(pSheet, IDOK));
        });
        EXPECT_EQ(1u, Prompter().m_questions.size());  // only the new site's restart question
        // "alice:open sesame", "alice:open Sesame".
        EXPECT_EQ("HTTP/1.0 200 OK", StatusLine("Basic YWxpY2U6b3BlbiBzZXNhbWU="));
        EXPECT_EQ("HTTP/1.0 401 Unauthorized", StatusLine("Basic YWxpY2U6b3BlbiBTZXNhbWU="));
        EXPECT_EQ("HTTP/1.0 401 Unauthorized", StatusLine());
    });
}

}  // namespace
