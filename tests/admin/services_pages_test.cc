// The services page's nested sheets, the site list and the site main page, on the headless
// windows: what each level's OK and Cancel leave in the page's objects and in the sheet flags,
// the duplicate check on port and address, and which fields mark the sheet.
#include <gtest/gtest.h>

#include <string>

#include "admin/chat_list_page.h"
#include "admin/chat_main_page.h"
#include "admin/config_sheet.h"
#include "admin/redirect_list_page.h"
#include "admin/services_page.h"
#include "admin/site_access_page.h"
#include "admin/site_list_page.h"
#include "admin/site_main_page.h"
#include "admin/user_list_page.h"
#include "platform/registry/registry.h"
#include "platform/socket.h"
#include "tests/admin/table_fixture.h"
#include "tests/support/temp_registry.h"

namespace {

using admin_test::HeadlessWindow;

// The titles of the sheet's tabs, in order.
std::vector<std::string> TabTitles(HeadlessWindow* pSheet) {
    std::vector<std::string> titles;
    for (int i = 0; i < pSheet->TabCount(IDC_SHEET_TABS); ++i) {
        titles.push_back(pSheet->TabTitle(IDC_SHEET_TABS, i));
    }
    return titles;
}

// The tab of the page with this title, or -1.
int TabIndex(HeadlessWindow* pSheet, const std::string& title) {
    const std::vector<std::string> titles = TabTitles(pSheet);
    for (size_t i = 0; i < titles.size(); ++i) {
        if (titles[i] == title) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Shows the sheet's tab with this title; its page window (NULL: no such tab).
HeadlessWindow* ShowTab(HeadlessWindow* pSheet, const std::string& title) {
    // A title without a tab has to stop here, since -1 is no index for ClickTab. The tab is
    // clicked before its page is asked for, so the page returned is the one in front.
    const int nTab = TabIndex(pSheet, title);
    if (nTab < 0 || !pSheet->ClickTab(IDC_SHEET_TABS, nTab)) {
        return nullptr;
    }
    return pSheet->TabPage(IDC_SHEET_TABS, nTab);
}

CHttpSiteSettings Site(DWORD port, LPCSTR pszAddress, BOOL bEnabled, LPCSTR pszName = "") {
    CHttpSiteSettings site;
    site.m_nPort = port;
    site.m_dwAddress = inet_addr(pszAddress);
    site.m_bEnabled = bEnabled;
    site.m_strSiteName = pszName;
    return site;
}

// Runs the site main page alone in a sheet. The page edits m_site and checks its port and address
// against the sites in m_config. m_site itself is not in that list, so whatever a test puts there
// counts as another site. Both outlive a run, so a test can look at what the run left behind.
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
                // The steps act on the page, but OK belongs to the sheet around it. Whether it
                // worked is read right after the click: a page that refuses its fields keeps the
                // sheet visible.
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
        // Both sides are rebuilt for each row, because an accepted run writes the typed port into
        // m_site: after the last row it is 8080.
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

// Changes one field per run and reads the flag after OK. The flag says nothing about saving: a
// field that does not mark the sheet is written to m_site all the same, as the name checked at the
// end shows.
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
        // A known limit that differs from the 60 typed for it, so that row is a real change.
        m_site.m_nConnectionLimit = 50;
        EXPECT_TRUE(
            RunPage([&](HeadlessWindow* pPage) { ASSERT_TRUE(pPage->Type(c.nId, c.pszText)); }));
        EXPECT_EQ(c.bMarks, m_pSheet->m_bModified) << c.pszText;
    }
    // The name row is the last one, so m_site has not been reset since.
    EXPECT_EQ("Another name", std::string(m_site.m_strSiteName));
}

// Each row makes one field invalid: 65536 is one more than the highest port, 65535; 70000 is too
// many connections; -1 is negative; x is no number. OK must leave the sheet open and give one
// message.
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

// Runs the services page over three service configurations. Below it lie up to two more levels: a
// service sheet, and in it the sheet of a single site or chat service. A service sheet edits a
// working copy, and its OK copies that back, so a new site reaches m_http only when its own sheet
// and the HTTP sheet are both confirmed. The helpers open one level each and run the caller's
// steps inside it.
class ServicesPageTest : public admin_test::TablePageTest {
  protected:
    ServicesPageTest() {
        m_page.m_pHttp = &m_http;
        m_page.m_pChat = &m_chat;
        m_page.m_pProxy = &m_proxy;
    }

    // In the services page's window: opens the sheet of nButton (caption pszCaption), runs
    // steps in it, then OK (bOK) or Cancel.
    void InServiceSheet(HeadlessWindow* pPage, int nButton, LPCSTR pszCaption, bool bOK,
                        const std::function<void(HeadlessWindow* pSheet)>& steps) {
        // The steps run before Close, so nested sheets have to be finished within them. The check
        // for NULL comes first because the lines after it use the window.
        ASSERT_TRUE(InDialog(pPage, nButton, [&](HeadlessWindow* pSheet) {
            ASSERT_NE(nullptr, pSheet);
            EXPECT_EQ(pszCaption, std::string(pSheet->GetWindowText()));
            steps(pSheet);
            Close(pSheet, bOK);
        }));
    }
    void InHttpSheet(HeadlessWindow* pPage, bool bOK,
                     const std::function<void(HeadlessWindow* pSheet)>& steps) {
        InServiceSheet(pPage, IDC_HTTP_SERVICES, kHttpSheetCaption, bOK, steps);
    }
    // In the HTTP sheet: Add on the site list, the port typed into the site sheet, then its OK
    // (bOK) or Cancel.
    void AddSite(HeadlessWindow* pHttp, LPCSTR pszPort, bool bOK) {
        // The site list is the first tab of the HTTP sheet, and the main page the first of the
        // site sheet. 80 and 60 are what a new site shows before anything is typed.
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
        // With bOK false the click is skipped and Escape is pressed; Escape also closes the sheet
        // when its OK cannot be clicked.
        if (!bOK || !pSheet->Click(IDOK)) {
            pSheet->PressEscape();
        }
    }

    CHttpServerConfig m_http;
    CChatServerConfig m_chat;
    CProxySettings m_proxy;
    // Declared after the three configurations it points to, so it is destroyed before them.
    CServicesPage m_page;
};

// Adds a site on port 8081 with one of the two inner sheets cancelled, then with both confirmed. A
// site confirmed in its own sheet is lost when the HTTP sheet is cancelled, and a cancelled site
// is not in the copy that the HTTP sheet's OK hands back, so both rows end with 0 sites and no
// mark. The outermost sheet is confirmed in every row, so the difference comes from the inner two.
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
    // The last row confirmed both sheets, so its site is still there: the port as typed, the
    // timeout as the new site showed it.
    EXPECT_EQ(8081u, m_http.GetHead().m_nPort);
    EXPECT_EQ(60u, m_http.GetHead().m_nTimeout);
}

// A redirect is added in one opening of the HTTP sheet and looked for in the next. It must reach
// m_http although the redirect page does not mark the sheet, so the copying back cannot be made to
// depend on m_bModified.
TEST_F(ServicesPageTest, ANonMarkingPageCopiesBackWithoutTheFlagAndASecondOpeningShowsIt) {
    m_http.AddTail(Site(8080, "10.1.2.3", TRUE, "Intranet"));
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InHttpSheet(pPage, true, [&](HeadlessWindow* pHttp) {
            EXPECT_EQ(
                "8080\t10.1.2.3\tIntranet",
                std::string(pHttp->TabPage(IDC_SHEET_TABS, 0)->GetItemText(IDC_SITE_LIST, 0)));
            HeadlessWindow* pRedirects = ShowTab(pHttp, "Redirects");
            ASSERT_NE(nullptr, pRedirects);
            ASSERT_TRUE(InDialog(pRedirects, IDC_REDIRECT_ADD, [&](HeadlessWindow* pDialog) {
                ASSERT_TRUE(pDialog->Type(IDC_REDIRECT_PATH, "/old"));
                ASSERT_TRUE(pDialog->Type(IDC_REDIRECT_TARGET, "/new"));
                ASSERT_TRUE(pDialog->Click(IDOK));
            }));
        });
        // The second working copy is taken from what the first OK left.
        InHttpSheet(pPage, false, [&](HeadlessWindow* pHttp) {
            HeadlessWindow* pRedirects = ShowTab(pHttp, "Redirects");
            ASSERT_NE(nullptr, pRedirects);
            EXPECT_EQ(1, pRedirects->GetCount(IDC_REDIRECT_LIST));
        });
    });
    const CString* pTarget = m_http.m_PathTable.PLookup("/old");
    ASSERT_NE(nullptr, pTarget);
    EXPECT_EQ("/new", std::string(*pTarget));
    EXPECT_FALSE(m_pSheet->m_bModified);
}

// Opening a site for editing takes it out of the list, and closing its sheet appends it at the
// end, even on Escape. So first, second becomes second, first, and the selection follows the
// edited site to row 1. Row 0 is then second, and removing it leaves first.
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

// m_bRemote is set on the services page before its window opens, and has to get through the HTTP
// sheet to the page of the site sheet that has the button.
TEST_F(ServicesPageTest, OnAnotherMachineTheSitesDirectoryAccessIsDisabled) {
    m_http.AddTail(Site(8080, "0.0.0.0", TRUE, "first"));
    for (const BOOL bRemote : {FALSE, TRUE}) {
        SCOPED_TRACE(bRemote);
        m_page.m_bRemote = bRemote;
        RunSheet(m_page, [&](HeadlessWindow* pPage) {
            // The HTTP sheet is cancelled, so m_http holds the same site for both rounds.
            InHttpSheet(pPage, false, [&](HeadlessWindow* pHttp) {
                HeadlessWindow* pSites = pHttp->TabPage(IDC_SHEET_TABS, 0);
                ASSERT_TRUE(
                    InDialogByDoubleClick(pSites, IDC_SITE_LIST, 0, [&](HeadlessWindow* pSite) {
                        int nTab = 0;
                        // Clicks through the tabs until the button has a window. The click comes
                        // first in the condition, so a page is shown before it is searched, and a
                        // failing click ends the loop when nTab passes the last tab; the check
                        // below then fails on NULL.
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

// The HTTP sheet's working copy includes the content types, which here are bound to a registry
// key. Destroying the copy must not close the handle that m_http holds. Writing through that
// handle afterwards shows it, since RegSetValueEx fails on a closed one. OK gets a round of its
// own because it also copies the working copy back over m_http.
TEST_F(ServicesPageTest, DestroyingAWorkingCopyLeavesThePagesKeysOpen) {
    const test_support::TempRegistry registry;
    ASSERT_TRUE(m_http.m_ContentTypes.BindToKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Types"));
    for (const bool bOK : {false, true}) {
        RunSheet(m_page,
                 [&](HeadlessWindow* pPage) { InHttpSheet(pPage, bOK, [](HeadlessWindow*) {}); });
        const char szType[] = "text/plain";
        ASSERT_NE(nullptr, m_http.m_ContentTypes.m_hKey.Get());
        // sizeof counts the terminating zero, as the size of REG_SZ data has to: 10 characters and
        // the zero give 11 bytes.
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(m_http.m_ContentTypes.m_hKey.Get(), ".txt", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(szType), sizeof szType))
            << bOK;
    }
}

// Collects the titles while the sheets are open and compares them after all are closed. Other
// tests here rely on the order: they reach the site list, the chat list and the main pages as tab
// 0, so a tab put in front of these would break them.
TEST_F(ServicesPageTest, EachSheetShowsItsTabsInOrder) {
    const std::vector<std::string> kHttp = {"Sites",
                                            "Users",
                                            "Groups",
                                            "Variables",
                                            "Start-up Template",
                                            "Virtual Directories",
                                            "Content Types",
                                            "Type Texts",
                                            "Redirects",
                                            "Programs"};
    const std::vector<std::string> kSite = {"Site",
                                            "Host Name",
                                            "Secure Connections",
                                            "Performance",
                                            "Users",
                                            "Groups",
                                            "Logon Account",
                                            "Variables",
                                            "Start-up Template",
                                            "Access",
                                            "Virtual Directories",
                                            "Content Types",
                                            "Type Texts",
                                            "Redirects",
                                            "Programs"};
    const std::vector<std::string> kChat = {"Chat Services", "Users", "Groups", "Variables",
                                            "Start-up Template"};
    const std::vector<std::string> kChatRecord = {
        "Chat Service", "Secure Connections", "Users", "Groups",
        "Variables",    "Start-up Template",  "Access"};
    const std::vector<std::string> kProxy = {"Proxy",   "Users",     "Groups",           "Cache",
                                             "Blocked", "Allowed",   "Not Cached",       "Upstream",
                                             "Access",  "Variables", "Start-up Template"};
    std::vector<std::string> http, site, chat, chatRecord, proxy;
    RunSheet(m_page, [&](HeadlessWindow* pPage) {
        InHttpSheet(pPage, false, [&](HeadlessWindow* pHttp) {
            http = TabTitles(pHttp);
            InDialog(pHttp->TabPage(IDC_SHEET_TABS, 0), IDC_SITE_ADD,
                     [&](HeadlessWindow* pSite) { site = TabTitles(pSite); });
        });
        InServiceSheet(
            pPage, IDC_CHAT_SERVICES, kChatSheetCaption, false, [&](HeadlessWindow* pChat) {
                chat = TabTitles(pChat);
                InDialog(
                    pChat->TabPage(IDC_SHEET_TABS, 0), IDC_CHAT_ADD, [&](HeadlessWindow* pRecord) {
                        EXPECT_EQ(kChatRecordSheetCaption, std::string(pRecord->GetWindowText()));
                        chatRecord = TabTitles(pRecord);
                    });
            });
        InServiceSheet(pPage, IDC_PROXY_SERVICE, kProxySheetCaption, false,
                       [&](HeadlessWindow* pProxy) { proxy = TabTitles(pProxy); });
    });
    EXPECT_EQ(kHttp, http);
    EXPECT_EQ(kSite, site);
    EXPECT_EQ(kChat, chat);
    EXPECT_EQ(kChatRecord, chatRecord);
    EXPECT_EQ(kProxy, proxy);
    EXPECT_TRUE(TakeMessages().empty());
}

// A user added on the Users tab of each service sheet reaches the service's map only when that
// sheet is confirmed, and marks nothing.
TEST_F(ServicesPageTest, AUserAddedOnAServiceSheetIsCopiedBackOnlyAfterOk) {
    struct Case {
        int nButton;
        LPCSTR pszCaption;
        CRegStringMap* pUsers;
    };
    const Case cases[] = {{IDC_HTTP_SERVICES, kHttpSheetCaption, &m_http.m_Users},
                          {IDC_CHAT_SERVICES, kChatSheetCaption, &m_chat.m_Users},
                          {IDC_PROXY_SERVICE, kProxySheetCaption, &m_proxy.m_Users}};
    for (const Case& c : cases) {
        // Cancel has to come first: it leaves the map empty for the OK round, which expects an
        // empty user list when the sheet opens. The other way round, alice would already be there.
        for (const bool bOK : {false, true}) {
            SCOPED_TRACE(std::string(c.pszCaption) + (bOK ? " OK" : " Cancel"));
            RunSheet(m_page, [&](HeadlessWindow* pPage) {
                InServiceSheet(pPage, c.nButton, c.pszCaption, bOK, [&](HeadlessWindow* pSheet) {
                    HeadlessWindow* pUsers = ShowTab(pSheet, "Users");
                    ASSERT_NE(nullptr, pUsers);
                    // The cancelled run before left nothing to show.
                    EXPECT_EQ(0, pUsers->GetCount(IDC_USER_LIST));
                    ASSERT_TRUE(InDialog(pUsers, IDC_USER_ADD, [&](HeadlessWindow* pDialog) {
                        ASSERT_TRUE(pDialog->Type(IDC_USER_NAME, "alice"));
                        ASSERT_TRUE(pDialog->Type(IDC_USER_PASSWORD, "secret"));
                        ASSERT_TRUE(pDialog->Type(IDC_USER_CONFIRM, "secret"));
                        ASSERT_TRUE(pDialog->Click(IDOK));
                    }));
                    EXPECT_EQ(1, pUsers->GetCount(IDC_USER_LIST));
                });
            });
            // The user dialog was confirmed in both rounds, so the service sheet's own button
            // decides whether alice arrives.
            EXPECT_EQ(bOK, c.pUsers->PLookup("alice") != nullptr);
            EXPECT_FALSE(m_pSheet->m_bModified);
            EXPECT_TRUE(TakeMessages().empty());
        }
    }
}

// The access tab moves a site to another address after the main tab checked the old one: an
// address another site has on the same port (enabled or not) is refused there too, since the
// two sites' keys would be one and the save would keep only one of them.
TEST_F(ServicesPageTest, TheAccessTabRefusesAnAddressAnotherSiteHasOnThePort) {
    struct Case {
        LPCSTR pszAddress;
        bool bAccepted;
    };
    const Case cases[] = {{"127.0.0.1", false}, {"127.0.0.2", true}, {"0.0.0.0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszAddress);
        m_http.RemoveAll();
        m_http.AddTail(Site(8080, "127.0.0.1", FALSE, "other"));
        RunSheet(m_page, [&](HeadlessWindow* pPage) {
            InHttpSheet(pPage, true, [&](HeadlessWindow* pHttp) {
                ASSERT_TRUE(InDialog(
                    pHttp->TabPage(IDC_SHEET_TABS, 0), IDC_SITE_ADD, [&](HeadlessWindow* pSite) {
                        // The port is set first, on the main tab; the clash arises only when the
                        // Access tab gets its address.
                        ASSERT_TRUE(pSite->TabPage(IDC_SHEET_TABS, 0)->Type(IDC_SITE_PORT, "8080"));
                        HeadlessWindow* pAccess = ShowTab(pSite, "Access");
                        ASSERT_NE(nullptr, pAccess);
                        ASSERT_TRUE(pAccess->Type(IDC_SITE_ADDRESS, c.pszAddress));
                        ASSERT_TRUE(pSite->Click(IDOK));
                        // A refusal keeps the site sheet open. The HTTP sheet around it is still
                        // confirmed, and the count at the end shows that the refused site was not
                        // added with it.
                        EXPECT_EQ(!c.bAccepted, pSite->IsWindowVisible() != FALSE);
                    }));
            });
        });
        const std::vector<std::string> messages = TakeMessages();
        ASSERT_EQ(c.bAccepted ? 0u : 1u, messages.size());
        if (!c.bAccepted) {
            EXPECT_EQ(kAddressInUse, messages[0]);
        }
        EXPECT_EQ(c.bAccepted ? 2 : 1, m_http.GetCount());
    }
}

// The chat record's access tab moves the service after its main tab checked the old address:
// an address an enabled service has on the same port is refused there too (both could not
// listen); a disabled one's is not.
TEST_F(ServicesPageTest, TheChatAccessTabRefusesAnAddressAnEnabledServiceHasOnThePort) {
    struct Case {
        LPCSTR pszAddress;
        BOOL bOtherEnabled;
        bool bAccepted;
    };
    const Case cases[] = {
        {"127.0.0.1", TRUE, false}, {"127.0.0.1", FALSE, true}, {"127.0.0.2", TRUE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszAddress) + (c.bOtherEnabled ? " enabled" : " disabled"));
        m_chat.RemoveAll();
        CChatSettings other;
        // SetDefaults comes first, so that it cannot overwrite the values set after it.
        other.SetDefaults();
        other.m_strServiceName = "Other";
        other.m_nPort = 9100;
        other.m_dwAddress = inet_addr("127.0.0.1");
        other.m_bEnabled = c.bOtherEnabled;
        m_chat.AddTail(other);
        RunSheet(m_page, [&](HeadlessWindow* pPage) {
            InServiceSheet(
                pPage, IDC_CHAT_SERVICES, kChatSheetCaption, true, [&](HeadlessWindow* pChat) {
                    ASSERT_TRUE(
                        InDialog(pChat->TabPage(IDC_SHEET_TABS, 0), IDC_CHAT_ADD,
                                 [&](HeadlessWindow* pRecord) {
                                     HeadlessWindow* pMain = pRecord->TabPage(IDC_SHEET_TABS, 0);
                                     ASSERT_TRUE(pMain->Type(IDC_CHAT_NAME, "Lobby"));
                                     ASSERT_TRUE(pMain->Type(IDC_CHAT_PORT, "9100"));
                                     HeadlessWindow* pAccess = ShowTab(pRecord, "Access");
                                     ASSERT_NE(nullptr, pAccess);
                                     ASSERT_TRUE(pAccess->Type(IDC_SITE_ADDRESS, c.pszAddress));
                                     ASSERT_TRUE(pRecord->Click(IDOK));
                                     // As with a site, a refused record stays open and is not in
                                     // the list that the chat sheet copies back on its OK.
                                     EXPECT_EQ(!c.bAccepted, pRecord->IsWindowVisible() != FALSE);
                                 }));
                });
        });
        const std::vector<std::string> messages = TakeMessages();
        ASSERT_EQ(c.bAccepted ? 0u : 1u, messages.size());
        if (!c.bAccepted) {
            EXPECT_EQ(kChatAddressInUse, messages[0]);
        }
        EXPECT_EQ(c.bAccepted ? 2 : 1, m_chat.GetCount());
    }
}

}  // namespace
