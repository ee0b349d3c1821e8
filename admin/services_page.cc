// CServicesPage: the three buttons and their nested sheets.
#include "admin/services_page.h"

#include <iterator>

#include "admin/chat_list_page.h"
#include "admin/http_table_pages.h"
#include "admin/nested_sheet.h"
#include "admin/proxy_pages.h"
#include "admin/service_copies.h"
#include "admin/shared_pages.h"
#include "admin/site_access_page.h"
#include "admin/site_list_page.h"
#include "admin/string_list_page.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// The last two numbers are row and column: each label stands in column 0 and its button beside it
// in column 1, as with HTTP in row 0 and the proxy in row 2.
const DialogItem kItems[] = {
    {ItemKind::Text, 0, "The HTTP sites and the settings they share:", 0, 0},
    {ItemKind::Button, IDC_HTTP_SERVICES, "&HTTP...", 0, 1},
    {ItemKind::Text, 0, "The chat services and the settings they share:", 1, 0},
    {ItemKind::Button, IDC_CHAT_SERVICES, "&Chat...", 1, 1},
    {ItemKind::Text, 0, "The caching proxy:", 2, 0},
    {ItemKind::Button, IDC_PROXY_SERVICE, "&Proxy...", 2, 1},
};
const platform::ui::DialogTemplate kTemplate = {IDD_SERVICES, "Services", kItems,
                                                static_cast<int>(std::size(kItems))};

}  // namespace

CServicesPage::CServicesPage() : CPropertyPage(kTemplate) {}

// Ids other than the three buttons go on to the base class, so its own command handling keeps
// working.
void CServicesPage::OnCommand(int nId) {
    switch (nId) {
        case IDC_HTTP_SERVICES:
            OnHttpServices();
            break;
        case IDC_CHAT_SERVICES:
            OnChatServices();
            break;
        case IDC_PROXY_SERVICE:
            OnProxyService();
            break;
        default:
            CPropertyPage::OnCommand(nId);
    }
}

// The working copy is declared before the pages, so it is destroyed after them: the pages hold
// pointers into it and must not outlive it. m_pHttp must be set before this runs, since it is
// dereferenced at once.
void CServicesPage::OnHttpServices() {
    CHttpServerConfig working;
    admin::CopyHttpConfig(working, *m_pHttp);
    CSiteListPage sites;
    // The site list hands this flag to the access page of each site it edits; left FALSE for
    // another machine, that page would offer directory access on this machine's files.
    sites.m_bRemote = m_bRemote;
    sites.m_pConfig = &working;
    admin::UserGroupPages accounts(working);
    // This bundle already contains the variables and start-up template pages, which is why no
    // separate ScriptPages is built here as in the chat and proxy handlers.
    admin::HttpTablePages tables(working);
    // The order of this list is the order of the tabs. The closing function captures by reference
    // and writes to the object behind m_pHttp, so it must run while this handler is still active.
    admin::RunNestedSheet(
        *this, kHttpSheetCaption,
        {&sites, &accounts.users, &accounts.groups, &tables.scripts.variables,
         &tables.scripts.startupTemplate, &tables.virtualDirectories, &tables.contentTypes,
         &tables.typeTexts, &tables.redirects, &tables.namedRecords},
        [&]() { admin::CopyHttpConfig(*m_pHttp, working); });
}

void CServicesPage::OnChatServices() {
    CChatServerConfig working;
    admin::CopyChatConfig(working, *m_pChat);
    CChatListPage services;
    services.m_pConfig = &working;
    admin::UserGroupPages accounts(working);
    // The level decides which built-in variables the page is given beside the working copy's own:
    // the chat level here, the proxy level in OnProxyService.
    admin::ScriptPages scripts(working, config::VariableLevel::kChat);
    admin::RunNestedSheet(*this, kChatSheetCaption,
                          {&services, &accounts.users, &accounts.groups, &scripts.variables,
                           &scripts.startupTemplate},
                          [&]() { admin::CopyChatConfig(*m_pChat, working); });
}

void CServicesPage::OnProxyService() {
    // The copy is filled by assignment, the same operator that carries it back after OK, so both
    // directions cover the same settings.
    CProxySettings working;
    working = *m_pProxy;
    CProxyMainPage main;
    main.m_pSettings = &working;
    admin::UserGroupPages accounts(working);
    CProxyCachePage cache;
    cache.m_pSettings = &working;
    // One page class serves the three URL lists. The template tells the pages apart on screen and
    // m_pList tells them what to edit, so the two have to be changed together.
    CStringListPage blocked(kBlockedUrlsTemplate);
    blocked.m_pList = &working.m_BlockList;
    CStringListPage allowed(kAllowedUrlsTemplate);
    allowed.m_pList = &working.m_BlockExceptionList;
    CStringListPage noCache(kNoCacheUrlsTemplate);
    noCache.m_pList = &working.m_NoCacheList;
    CProxyUpstreamPage upstream;
    upstream.m_pSettings = &working;
    // This is the form without the HTTP controls, so m_pHttpSettings stays NULL. m_AddressInUse
    // stays unset too: an address that parses is stored without a search for another listener on
    // it.
    CSiteAccessPage access(IDD_SITE_ACCESS);
    access.m_pSettings = &working;
    admin::ScriptPages scripts(working, config::VariableLevel::kProxy);
    admin::RunNestedSheet(
        *this, kProxySheetCaption,
        {&main, &accounts.users, &accounts.groups, &cache, &blocked, &allowed, &noCache, &upstream,
         &access, &scripts.variables, &scripts.startupTemplate},
        [&]() { *m_pProxy = working; });
}
