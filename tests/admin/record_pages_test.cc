// The chat list and chat main page, the site performance and logon pages and the proxy's main,
// cache and upstream pages on the headless windows: the checks against the other services, the
// ports proposed for a new service, the limits, and which fields mark the sheet.
#include <gtest/gtest.h>

#include <string>

#include "admin/chat_list_page.h"
#include "admin/chat_main_page.h"
#include "admin/config_sheet.h"
#include "admin/logon_account_page.h"
#include "admin/proxy_pages.h"
#include "admin/site_performance_page.h"
#include "platform/socket.h"
#include "tests/admin/table_fixture.h"

namespace {

using admin_test::HeadlessWindow;

// Types values into real property pages, presses OK and judges the outcome by whether the sheet
// closed, which messages came and whether the sheet was marked modified. Both fixtures do this in
// a RunPage of their own, which also empties the message list so that each run starts with none.
// The chat main page checks its record against the others in m_config, which a test fills first;
// the proxy pages all work on one m_proxy. Record builds such chat entries, and the members it
// doesn't set keep the values CChatSettings gives them.
CChatSettings Record(LPCSTR pszName, DWORD port, BOOL bEnabled, LPCSTR pszLog = "") {
    CChatSettings record;
    record.m_strServiceName = pszName;
    record.m_nPort = port;
    record.m_bEnabled = bEnabled;
    record.m_strLogFileTemplate = pszLog;
    return record;
}

// Also carries the site performance and logon tests, which use RunPage but neither m_config nor
// m_record.
class ChatPagesTest : public admin_test::TablePageTest {
  protected:
    // Runs page with the typed fields, then OK. Whether the sheet closed; the messages.
    bool RunPage(CPropertyPage& page, const std::vector<std::pair<int, std::string>>& fields,
                 std::vector<std::string>* pMessages = nullptr) {
        // Stays false if an ASSERT in the script fails, since that leaves only the lambda; the
        // caller then sees the run as refused.
        bool bClosed = false;
        RunSheet(
            page,
            [&](HeadlessWindow* pPage) {
                // Fields are typed in the order given. An empty list presses OK on the page just
                // as it was loaded.
                for (const auto& [nId, text] : fields) {
                    ASSERT_TRUE(pPage->Type(nId, text.c_str())) << nId;
                }
                auto* pSheet = static_cast<HeadlessWindow*>(m_pSheet->GetWindow());
                pSheet->Click(IDOK);
                // A sheet still visible after OK means that a page refused its values.
                bClosed = !pSheet->IsWindowVisible();
            },
            false);
        // Taken even when the caller wants no messages, or they would be counted in the next run.
        const std::vector<std::string> messages = TakeMessages();
        if (pMessages != nullptr) {
            *pMessages = messages;
        }
        return bClosed;
    }

    // The chat main page on a new record "new" (port 8000, any address) among m_config's.
    bool RunChatMain(const std::vector<std::pair<int, std::string>>& fields, BOOL bEnabled = TRUE,
                     std::vector<std::string>* pMessages = nullptr) {
        // Built anew on each call, so nothing typed in one case reaches the next. The record is
        // not added to m_config, which therefore holds only the neighbours it is checked against.
        m_record = Record("new", 8000, bEnabled);
        CChatMainPage page;
        page.m_pSettings = &m_record;
        page.m_pConfig = &m_config;
        return RunPage(page, fields, pMessages);
    }

    // Kept between runs of one test; a test that needs other neighbours for each case has to clear
    // it.
    CChatServerConfig m_config;
    CChatSettings m_record;
};

TEST_F(ChatPagesTest, TheChatMainPageRefusesClashesAndNamesThatCannotBeSaved) {
    // The two neighbours differ on purpose: Lobby is enabled with a log template, Quiet is
    // disabled with an empty one.
    m_config.AddTail(Record("Lobby", 9000, TRUE, "lobby.log"));
    m_config.AddTail(Record("Quiet", 9100, FALSE, ""));
    struct Case {
        std::vector<std::pair<int, std::string>> fields;
        BOOL bEnabled;
        bool bAccepted;
        LPCSTR pszMessage;
    };
    // LOBBY.LOG clashes with lobby.log and lobby with Lobby, so case doesn't count. Port 9000 is
    // refused even for a disabled new record, while 9100 is accepted because its holder, Quiet, is
    // disabled: the neighbour's flag decides, not the record's own. The message limit runs from 1
    // to 65535, both ends included. A refused case with a null message still has to give exactly
    // one message, but its text isn't compared.
    const Case cases[] = {
        {{{IDC_CHAT_LOG_TEMPLATE, "LOBBY.LOG"}}, TRUE, false, kChatLogTemplateInUse},
        {{{IDC_CHAT_LOG_TEMPLATE, ""}}, TRUE, true, nullptr},  // two empty ones
        {{{IDC_CHAT_NAME, "lobby"}}, TRUE, false, kChatNameInUse},
        {{{IDC_CHAT_NAME, std::string(255, 'n')}}, TRUE, true, nullptr},
        {{{IDC_CHAT_NAME, "back\\slash"}}, TRUE, false, kChatNameInvalid},
        {{{IDC_CHAT_NAME, ""}}, TRUE, false, kChatNameInvalid},
        {{{IDC_CHAT_PORT, "9000"}}, TRUE, false, kChatAddressInUse},
        {{{IDC_CHAT_PORT, "9000"}}, FALSE, false, kChatAddressInUse},
        {{{IDC_CHAT_PORT, "9100"}}, TRUE, true, nullptr},
        {{{IDC_CHAT_MESSAGE_LIMIT, "1"}}, TRUE, true, nullptr},
        {{{IDC_CHAT_MESSAGE_LIMIT, "65535"}}, TRUE, true, nullptr},
        {{{IDC_CHAT_MESSAGE_LIMIT, "0"}}, TRUE, false, nullptr},
        {{{IDC_CHAT_MESSAGE_LIMIT, "65536"}}, TRUE, false, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> messages;
        // The value is cut to 20 characters in the failure text, for the sake of the 255-character
        // name.
        EXPECT_EQ(c.bAccepted, RunChatMain(c.fields, c.bEnabled, &messages))
            << c.fields[0].first << " " << c.fields[0].second.substr(0, 20);
        EXPECT_EQ(c.bAccepted ? 0u : 1u, messages.size());
        // The size is tested first because the EXPECT above doesn't stop the case, and messages[0]
        // must exist.
        if (c.pszMessage != nullptr && messages.size() == 1) {
            EXPECT_EQ(c.pszMessage, messages[0]);
        }
    }
    // A stored name of 256 characters is shown whole and refused on save (typing stops at 255).
    CChatSettings longName = Record(std::string(256, 'n').c_str(), 8000, TRUE);
    // Calls RunPage directly, since RunChatMain would put its own record in place of the long
    // name.
    CChatMainPage page;
    page.m_pSettings = &longName;
    page.m_pConfig = &m_config;
    std::vector<std::string> messages;
    EXPECT_FALSE(RunPage(page, {}, &messages));
    EXPECT_EQ(1u, messages.size());
}

TEST_F(ChatPagesTest, ThePortAndLimitMarkTheSheetNamesAndTextsDoNot) {
    // The marking fields come first, so the later FALSE rows also show that the mark isn't carried
    // over from an earlier sheet. With m_config empty there are no neighbours to clash with, and
    // each row is accepted.
    const std::pair<std::pair<int, LPCSTR>, BOOL> cases[] = {
        {{IDC_CHAT_PORT, "8001"}, TRUE},           {{IDC_CHAT_CONNECTION_LIMIT, "99"}, TRUE},
        {{IDC_CHAT_NAME, "renamed"}, FALSE},       {{IDC_CHAT_DISPLAY_NAME, "Hall"}, FALSE},
        {{IDC_CHAT_LOG_TEMPLATE, "x.log"}, FALSE}, {{IDC_CHAT_PUSH_DURATION, "10"}, FALSE},
    };
    for (const auto& [field, bMarks] : cases) {
        EXPECT_TRUE(RunChatMain({{field.first, field.second}}));
        // Read after the window has closed: the sheet object outlives its window.
        EXPECT_EQ(bMarks, m_pSheet->m_bModified) << field.second;
    }
}

TEST_F(ChatPagesTest, ANewServiceIsProposedOnTheNextFreePortWithItsSecurePortAbove) {
    struct Case {
        std::vector<DWORD> ports;
        LPCSTR pszPort;
        DWORD secure;
    };
    // With no services the proposal is 8000. With 8000 and 9000 taken it is 9001, one above the
    // highest, and not the gap at 8001. The secure port lies 500 above the port: 8500 and 9501.
    const Case cases[] = {{{}, "8000", 8500}, {{8000, 9000}, "9001", 9501}};
    for (const Case& c : cases) {
        // The first case adds a record on port 8000, which must not count as a neighbour in the
        // second.
        m_config.RemoveAll();
        for (const DWORD port : c.ports) {
            m_config.AddTail(Record(std::to_string(port).c_str(), port, TRUE));
        }
        CChatListPage page;
        page.m_pConfig = &m_config;
        RunSheet(page, [&](HeadlessWindow* pPage) {
            // The empty list of the first case expects Edit disabled, the two rows of the second
            // expect it enabled.
            EXPECT_EQ(pPage->GetCount(IDC_CHAT_LIST) > 0, pPage->IsDlgItemEnabled(IDC_CHAT_EDIT));
            ASSERT_TRUE(InDialog(pPage, IDC_CHAT_ADD, [&](HeadlessWindow* pSheet) {
                EXPECT_EQ(kChatRecordSheetCaption, std::string(pSheet->GetWindowText()));
                HeadlessWindow* pMain = pSheet->TabPage(IDC_SHEET_TABS, 0);
                EXPECT_EQ(c.pszPort, std::string(pMain->GetDlgItemText(IDC_CHAT_PORT)));
                EXPECT_EQ("60", std::string(pMain->GetDlgItemText(IDC_CHAT_TIMEOUT)));
                ASSERT_TRUE(pMain->Type(IDC_CHAT_NAME, "added"));
                ASSERT_TRUE(pSheet->Click(IDOK));
            }));
            // Counted after the record sheet has closed: 1 row in the first case, 3 in the second.
            // The new service is the last row and is selected.
            const int nRows = pPage->GetCount(IDC_CHAT_LIST);
            EXPECT_EQ(nRows - 1, pPage->GetCurSel(IDC_CHAT_LIST));
            EXPECT_EQ("added", std::string(pPage->GetItemText(IDC_CHAT_LIST, nRows - 1)));
        });
        // The secure port is checked on the stored record and not in the dialog, so this also
        // shows that OK added the record at the end of the list.
        EXPECT_EQ(c.secure, m_config.GetTail().m_nSecurePort);
        EXPECT_EQ(100, m_config.GetTail().m_nMessageLimit);
        EXPECT_TRUE(m_pSheet->m_bModified);
    }
}

TEST_F(ChatPagesTest, PerformanceLimits) {
    struct Case {
        int nId;
        LPCSTR pszText;
        bool bAccepted;
    };
    // The first two fields are tried at their highest accepted value and one above it; the cache
    // size has only an accepted value here.
    const Case cases[] = {
        {IDC_SITE_KEEP_ALIVE, "32000", true},       {IDC_SITE_KEEP_ALIVE, "32001", false},
        {IDC_SITE_HOLD_TIME, "65000", true},        {IDC_SITE_HOLD_TIME, "65001", false},
        {IDC_SITE_FILE_CACHE_SIZE, "100000", true},
    };
    for (const Case& c : cases) {
        CHttpSiteSettings site;
        CSitePerformancePage page;
        page.m_pSettings = &site;
        EXPECT_EQ(c.bAccepted, RunPage(page, {{c.nId, c.pszText}})) << c.pszText;
        // Holds for the accepted and the refused values alike: none of these fields marks the
        // sheet.
        EXPECT_FALSE(m_pSheet->m_bModified);
    }
}

TEST_F(ChatPagesTest, TheLogonFieldsAloneDoNotMark) {
    CHttpSiteSettings site;
    CLogonAccountPage page;
    page.m_pSettings = &site;
    EXPECT_TRUE(RunPage(
        page,
        {{IDC_LOGON_DOMAIN, "WORK"}, {IDC_LOGON_USER, "www"}, {IDC_LOGON_PASSWORD, "secret"}}));
    EXPECT_FALSE(m_pSheet->m_bModified);
    // The values are compared as well, because an unmarked sheet alone could also mean that
    // nothing was stored.
    EXPECT_EQ("www", std::string(site.m_strLogonUser));
    EXPECT_EQ("secret", std::string(site.m_strLogonPassword));
}

}  // namespace

namespace {

// Runs different pages over the same m_proxy, so what one page stores is what the next one loads.
class ProxyPagesTest : public admin_test::TablePageTest {
  protected:
    // Runs page with one typed field (nId 0: none), then OK; between the load and the OK,
    // change(m_proxy) runs. Whether the sheet closed.
    bool RunPage(CPropertyPage& page, int nId, LPCSTR pszText,
                 const std::function<void(CProxySettings&)>& change = nullptr) {
        bool bClosed = false;
        RunSheet(
            page,
            [&](HeadlessWindow* pPage) {
                if (nId != 0) {
                    ASSERT_TRUE(pPage->Type(nId, pszText));
                }
                // Stands for another page that alters the shared settings while the main page is
                // open. A nullptr in the case table gives an empty function, which tests false
                // here.
                if (change) {
                    change(m_proxy);
                }
                auto* pSheet = static_cast<HeadlessWindow*>(m_pSheet->GetWindow());
                pSheet->Click(IDOK);
                bClosed = !pSheet->IsWindowVisible();
            },
            false);
        // Messages are dropped, so callers learn that a value was refused but not with which
        // words.
        TakeMessages();
        return bClosed;
    }

    CProxySettings m_proxy;
};

TEST_F(ProxyPagesTest, APortOf70000IsRefusedOnTheMainPageAndTakenOnTheUpstreamPage) {
    CProxyMainPage main;
    main.m_pSettings = &m_proxy;
    EXPECT_FALSE(RunPage(main, IDC_PROXY_PORT, "70000"));
    CProxyUpstreamPage upstream;
    upstream.m_pSettings = &m_proxy;
    // 70000 is beyond the 16-bit limit of 65535. The main page has just refused it, while this
    // page stores the full number, as the next check shows.
    EXPECT_TRUE(RunPage(upstream, IDC_PROXY_UPSTREAM_PORT, "70000"));
    EXPECT_EQ(70000u, m_proxy.m_nUpstreamPort);
    // The stored 70000 is still in the port field when the same page is run again, and it doesn't
    // hold up OK with an empty upstream name.
    EXPECT_TRUE(RunPage(upstream, IDC_PROXY_UPSTREAM, ""));
    EXPECT_FALSE(m_pSheet->m_bModified);
    CProxyCachePage cache;
    cache.m_pSettings = &m_proxy;
    EXPECT_TRUE(RunPage(cache, IDC_PROXY_CACHE_SIZE, "0"));
    EXPECT_EQ(0u, m_proxy.m_nCacheSizeMB);
    EXPECT_FALSE(m_pSheet->m_bModified);
}

TEST_F(ProxyPagesTest, TheMainPageMarksForItsPortAndForCacheValuesChangedSinceItsLoad) {
    struct Case {
        int nId;
        LPCSTR pszText;
        std::function<void(CProxySettings&)> change;
        BOOL bMarks;
    };
    // The last three rows type nothing and alter the settings after the load. A new cache size or
    // directory marks the sheet, so the main page must compare both with what it loaded; an
    // upstream proxy altered in the same way doesn't mark it.
    const Case cases[] = {
        {IDC_PROXY_PORT, "8081", nullptr, TRUE},
        {IDC_PROXY_CONNECTION_LIMIT, "77", nullptr, TRUE},
        {IDC_PROXY_LOG_TEMPLATE, "proxy.log", nullptr, FALSE},
        {0, nullptr, [](CProxySettings& p) { p.m_nCacheSizeMB = 99; }, TRUE},
        {0, nullptr, [](CProxySettings& p) { p.m_strCacheDirectory = "/other/"; }, TRUE},
        {0, nullptr, [](CProxySettings& p) { p.m_strUpstreamProxy = "up.example"; }, FALSE},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that a page never loads what the case before it stored or
        // altered.
        m_proxy = CProxySettings();
        CProxyMainPage main;
        main.m_pSettings = &m_proxy;
        EXPECT_TRUE(RunPage(main, c.nId, c.pszText, c.change));
        EXPECT_EQ(c.bMarks, m_pSheet->m_bModified) << c.nId;
    }
}

}  // namespace
