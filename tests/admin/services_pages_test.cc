// The services page's nested sheets, the site list and the site main page, on the headless
// windows: what each level's OK and Cancel leave in the page's objects and in the sheet flags,
// the duplicate check on port and address, and which fields mark the sheet.
#include <gtest/gtest.h>

#include <string>

#include "admin/config_sheet.h"
#include "admin/redirect_list_page.h"
#include "admin/services_page.h"
#include "admin/site_access_page.h"
#include "admin/site_list_page.h"
#include "admin/site_main_page.h"
#include "platform/registry/registry.h"
#include "platform/socket.h"
#include "tests/admin/table_fixture.h"
#include "tests/support/temp_registry.h"

namespace {

using admin_test::HeadlessWindow;

CHttpSiteSettings Site(DWORD port, LPCSTR pszAddress, BOOL bEnabled, LPCSTR pszName = "") {
    CHttpSiteSettings site;
    site.m_nPort = port;
    site.m_dwAddress = inet_addr(pszAddress);
    site.m_bEnabled = bEnabled;
    site.m_strSiteName = pszName;
    return site;
}

class SiteMainPageTest : public admin_test::TablePageTest {
  protected:
    // Runs the page on m_site with the steps, then OK. Whether the sheet closed.
    bool RunPage(const std::function<void(HeadlessWindow*)>& steps) {
        CSiteMainPage page;
        page.m_pSettings = &m_site;
        page.m_pConfig = &m_config;
        bool bClosed = false;
        RunSheet(
            page,
            [&](HeadlessWindow* pPage) {
                steps(pPage);
                auto* pSheet = static_cast<HeadlessWindow*>(m_pSheet->GetWindow());
                pSheet->Click(IDOK);
                bClosed = !pSheet->IsWindowVisible();
            },
            false);
        return bClosed;
    }

    CHttpServerConfig m_config;
    CHttpSiteSettings m_site = Site(80, "0.0.0.0", TRUE);
};

TEST_F(SiteMainPageTest, APortAndAddressInUseAreRefusedAlsoAgainstADisabledSite) {
    struct Case {
        LPCSTR pszOtherAddress;
        BOOL bOtherEnabled;
        LPCSTR pszPort;
        bool bAccepted;
    };
    const Case cases[] = {
        {"0.0.0.0", TRUE, "80", false},   {"0.0.0.0", FALSE, "80", false},
        {"127.0.0.1", TRUE, "80", true},  {"127.0.0.1", FALSE, "80", true},
        {"0.0.0.0", FALSE, "8080", true},
    };
    for (const Case& c : cases) {
        m_config.RemoveAll();
        m_config.AddTail(Site(80, c.pszOtherAddress, c.bOtherEnabled));
        m_site = Site(80, "0.0.0.0", TRUE);
        const bool bClosed = RunPage(
            [&](HeadlessWindow* pPage) { ASSERT_TRUE(pPage->Type(IDC_SITE_PORT, c.pszPort)); });
        EXPECT_EQ(c.bAccepted, bClosed) << c.pszOtherAddress << " " << c.pszPort;
        const std::vector<std::string> messages = TakeMessages();
        if (c.bAccepted) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(1u, messages.size());
            EXPECT_EQ(kAddressInUse, messages[0]);
        }
    }
}

TEST_F(SiteMainPageTest, ThePortAndTheConnectionLimitMarkTheSheetTextsDoNot) {
    struct Case {
        int nId;
        LPCSTR pszText;
        BOOL bMarks;
    };
    const Case cases[] = {
        {IDC_SITE_PORT, "81", TRUE},
        {IDC_SITE_CONNECTION_LIMIT, "60", TRUE},
        {IDC_SITE_DOCUMENT_ROOT, "/srv/other", FALSE},
        {IDC_SITE_DEFAULT_DOCUMENTS, "home.html", FALSE},
        {IDC_SITE_NAME, "Another name", FALSE},
    };
    for (const Case& c : cases) {
        m_site = Site(80, "0.0.0.0", TRUE);
        m_site.m_nConnectionLimit = 50;
        EXPECT_TRUE(
            RunPage([&](HeadlessWindow* pPage) { ASSERT_TRUE(pPage->Type(c.nId, c.pszText)); }));
        EXPECT_EQ(c.bMarks, m_pSheet->m_bModified) << c.pszText;
    }
    EXPECT_EQ("Another name", std::string(m_site.m_strSiteName));
}

TEST_F(SiteMainPageTest, LimitsAreRefusedOnSave) {
    const std::pair<int, LPCSTR> refused[] = {{IDC_SITE_PORT, "65536"},
                                              {IDC_SITE_CONNECTION_LIMIT, "70000"},
                                              {IDC_SITE_TIMEOUT, "-1"},
                                              {IDC_SITE_CGI_TIMEOUT, "x"}};
    for (const auto& [nId, pszText] : refused) {
        EXPECT_FALSE(RunPage([&](HeadlessWindow* pPage) {
            ASSERT_TRUE(pPage->Type(nId, pszText));
        })) << pszText;
        EXPECT_EQ(1u, TakeMessages().size());
    }
}

class ServicesPageTest : public admin_test::TablePageTest {
  protected:
    ServicesPageTest() {
        m_page.m_pHttp = &m_http;
        m_page.m_pChat = &m_chat;
        m_page.m_pProxy = &m_proxy;
    }

    // In the services page's window: opens the HTTP sheet, runs steps in it, then OK (bOK) or
    // Cancel.
    void InHttpSheet(HeadlessWindow* pPage, bool bOK,
                     const std::function<void(HeadlessWindow* pSheet)>& steps) {
        ASSERT_TRUE(InDialog(pPage, IDC_HTTP_SERVICES, [&](HeadlessWindow* pSheet) {
            ASSERT_NE(nullptr, pSheet);
            EXPECT_EQ(kHttpSheetCaption, std::string(pSheet->GetWindowText()));
            steps(pSheet);
            Close(pSheet, bOK);
        }));
    }
    // In the HTTP sheet: Add on the site list, the port typed into the site sheet, then its OK
    // (bOK) or Cancel.
    void AddSite(HeadlessWindow* pHttp, LPCSTR pszPort, bool bOK) {
        HeadlessWindow* pSites = pHttp->TabPage(IDC_SHEET_TABS, 0);
        ASSERT_TRUE(InDialog(pSites, IDC_SITE_ADD, [&](HeadlessWindow* pSite) {
            ASSERT_NE(nullptr, pSite);
            EXPECT_EQ(kSiteSheetCaption, std::string(pSite->GetWindowText()));
            HeadlessWindow* pMain = pSite->TabPage(IDC_SHEET_TABS, 0);
            EXPECT_EQ("80", std::string(pMain->GetDlgItemText(IDC_SITE_PORT)));
            EXPECT_EQ("60", std::string(pMain->GetDlgItemText(IDC_SITE_TIMEOUT)));
            ASSERT_TRUE(pMain->Type(IDC_SITE_PORT, pszPort));
            Close(pSite, bOK);
        }));
    }
    static void Close(HeadlessWindow* pSheet, bool bOK) {
        if (!bOK || !pSheet->Click(IDOK)) {
            pSheet->PressEscape();
        }
    }

    CHttpServerConfig m_http;
    CChatServerConfig m_chat;
    CProxySettings m_proxy;
    CServicesPage m_page;
};

TEST_F(ServicesPageTest, CancelAtEachLevelLeavesTheConfigurationAndOkCopiesAndMarks) {
    struct Case {
        bool bSiteOK;
        bool bHttpOK;
        int nSites;
        BOOL bMarked;
    };
    const Case cases[] = {{true, false, 0, FALSE}, {false, true, 0, FALSE}, {true, true, 1, TRUE}};
    for (const Case& c : cases) {
        m_http.RemoveAll();
        EXPECT_EQ(IDOK, RunSheet(m_page, [&](HeadlessWindow* pPage) {
                      InHttpSheet(pPage, c.bHttpOK, [&](HeadlessWindow* pHttp) {
                          AddSite(pHttp, "8081", c.bSiteOK);
                      });
                  }));
        EXPECT_EQ(c.nSites, m_http.GetCount());
        EXPECT_EQ(c.bMarked, m_pSheet->m_bModified);
    }
    EXPECT_EQ(8081u, m_http.GetHead().m_nPort);
    EXPECT_EQ(60u, m_http.GetHead().m_nTimeout);
}

TEST_F(ServicesPageTest, ANonMarkingPageCopiesBackWithoutTheFlagAndASecondOpeningShowsIt) {
    m_http.AddTail(Site(8080, "10.1.2.3", TRUE, "Intranet"));
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InHttpSheet(pPage, true, [&](HeadlessWindow* pHttp) {
            EXPECT_EQ(
                "8080\t10.1.2.3\tIntranet",
                std::string(pHttp->TabPage(IDC_SHEET_TABS, 0)->GetItemText(IDC_SITE_LIST, 0)));
            int nTab = 0;
            while (pHttp->ClickTab(IDC_SHEET_TABS, nTab) &&
                   pHttp->WindowOfItem(IDC_REDIRECT_ADD) == nullptr) {
                ++nTab;
            }
            HeadlessWindow* pRedirects = pHttp->WindowOfItem(IDC_REDIRECT_ADD);
            ASSERT_NE(nullptr, pRedirects);
            ASSERT_TRUE(InDialog(pRedirects, IDC_REDIRECT_ADD, [&](HeadlessWindow* pDialog) {
                ASSERT_TRUE(pDialog->Type(IDC_REDIRECT_PATH, "/old"));
                ASSERT_TRUE(pDialog->Type(IDC_REDIRECT_TARGET, "/new"));
                ASSERT_TRUE(pDialog->Click(IDOK));
            }));
        });
        // The second working copy is taken from what the first OK left.
        InHttpSheet(pPage, false, [&](HeadlessWindow* pHttp) {
            ASSERT_TRUE(pHttp->ClickTab(IDC_SHEET_TABS, 5));
            HeadlessWindow* pRedirects = pHttp->WindowOfItem(IDC_REDIRECT_LIST);
            ASSERT_NE(nullptr, pRedirects);
            EXPECT_EQ(1, pRedirects->GetCount(IDC_REDIRECT_LIST));
        });
    });
    const CString* pTarget = m_http.m_PathTable.PLookup("/old");
    ASSERT_NE(nullptr, pTarget);
    EXPECT_EQ("/new", std::string(*pTarget));
    EXPECT_FALSE(m_pSheet->m_bModified);
}

TEST_F(ServicesPageTest, EditMovesTheSiteToTheEndEvenWhenCancelled) {
    m_http.AddTail(Site(8080, "0.0.0.0", TRUE, "first"));
    m_http.AddTail(Site(8081, "0.0.0.0", TRUE, "second"));
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InHttpSheet(pPage, true, [&](HeadlessWindow* pHttp) {
            HeadlessWindow* pSites = pHttp->TabPage(IDC_SHEET_TABS, 0);
            ASSERT_TRUE(InDialogByDoubleClick(pSites, IDC_SITE_LIST, 0, [&](HeadlessWindow* pSite) {
                // The site is out of the list: its own port is not "in use".
                EXPECT_EQ(
                    "8080",
                    std::string(pSite->TabPage(IDC_SHEET_TABS, 0)->GetDlgItemText(IDC_SITE_PORT)));
                pSite->PressEscape();
            }));
            EXPECT_EQ(1, pSites->GetCurSel(IDC_SITE_LIST));
            // Remove deletes without a question and selects the first row.
            ASSERT_TRUE(pSites->SelectRow(IDC_SITE_LIST, 0));
            ASSERT_TRUE(pSites->Click(IDC_SITE_REMOVE));
            EXPECT_EQ(1, pSites->GetCount(IDC_SITE_LIST));
            EXPECT_EQ(0, pSites->GetCurSel(IDC_SITE_LIST));
        });
    });
    ASSERT_EQ(1, m_http.GetCount());
    EXPECT_EQ("first", std::string(m_http.GetHead().m_strSiteName));
    EXPECT_TRUE(m_pSheet->m_bModified);  // the removal
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServicesPageTest, OnAnotherMachineTheSitesDirectoryAccessIsDisabled) {
    m_http.AddTail(Site(8080, "0.0.0.0", TRUE, "first"));
    for (const BOOL bRemote : {FALSE, TRUE}) {
        SCOPED_TRACE(bRemote);
        m_page.m_bRemote = bRemote;
        RunSheet(m_page, [&](HeadlessWindow* pPage) {
            InHttpSheet(pPage, false, [&](HeadlessWindow* pHttp) {
                HeadlessWindow* pSites = pHttp->TabPage(IDC_SHEET_TABS, 0);
                ASSERT_TRUE(
                    InDialogByDoubleClick(pSites, IDC_SITE_LIST, 0, [&](HeadlessWindow* pSite) {
                        int nTab = 0;
                        while (pSite->ClickTab(IDC_SHEET_TABS, nTab) &&
                               pSite->WindowOfItem(IDC_SITE_DIRECTORY_ACCESS) == nullptr) {
                            ++nTab;
                        }
                        HeadlessWindow* pAccess = pSite->WindowOfItem(IDC_SITE_DIRECTORY_ACCESS);
                        ASSERT_NE(nullptr, pAccess);
                        EXPECT_EQ(!bRemote,
                                  pAccess->IsDlgItemEnabled(IDC_SITE_DIRECTORY_ACCESS) != FALSE);
                        pSite->PressEscape();
                    }));
            });
        });
    }
}

TEST_F(ServicesPageTest, DestroyingAWorkingCopyLeavesThePagesKeysOpen) {
    const test_support::TempRegistry registry;
    ASSERT_TRUE(m_http.m_ContentTypes.BindToKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Types"));
    for (const bool bOK : {false, true}) {
        RunSheet(m_page,
                 [&](HeadlessWindow* pPage) { InHttpSheet(pPage, bOK, [](HeadlessWindow*) {}); });
        const char szType[] = "text/plain";
        ASSERT_NE(nullptr, m_http.m_ContentTypes.m_hKey.Get());
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(m_http.m_ContentTypes.m_hKey.Get(), ".txt", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(szType), sizeof szType))
            << bOK;
    }
}

}  // namespace
