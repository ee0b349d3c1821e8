// CServicesPage: the three buttons and their nested sheets.
#include "admin/services_page.h"

#include <iterator>

#include "admin/chat_list_page.h"
#include "admin/http_table_pages.h"
#include "admin/module_list_page.h"
#include "admin/nested_sheet.h"
#include "admin/proxy_pages.h"
#include "admin/service_copies.h"
#include "admin/site_list_page.h"
#include "admin/string_list_page.h"
#include "admin/variable_list_page.h"
#include "config/default_variables.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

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

// The variable page of a service level.
void PointVariables(CVariableListPage& page, CVariableScope& scope, config::VariableLevel level) {
    page.m_pScope = &scope;
    page.m_pDefaults = config::DefaultVariables(level);
}

}  // namespace

CServicesPage::CServicesPage() : CPropertyPage(kTemplate) {}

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

void CServicesPage::OnHttpServices() {
    CHttpServerConfig working;
    admin::CopyHttpConfig(working, *m_pHttp);
    CSiteListPage sites;
    sites.m_bRemote = m_bRemote;
    sites.m_pConfig = &working;
    admin::HttpTablePages tables(working);
    admin::RunNestedSheet(*this, kHttpSheetCaption,
                          {&sites, &tables.variables, &tables.startupTemplate, &tables.contentTypes,
                           &tables.typeTexts, &tables.redirects, &tables.namedRecords},
                          [&]() { admin::CopyHttpConfig(*m_pHttp, working); });
}

void CServicesPage::OnChatServices() {
    CChatServerConfig working;
    admin::CopyChatConfig(working, *m_pChat);
    CChatListPage services;
    services.m_pConfig = &working;
    CVariableListPage variables;
    PointVariables(variables, working.m_Variables, config::VariableLevel::kChat);
    CModuleListPage startupTemplate;
    startupTemplate.m_pText = &working.m_strStartupTemplate;
    admin::RunNestedSheet(*this, kChatSheetCaption, {&services, &variables, &startupTemplate},
                          [&]() { admin::CopyChatConfig(*m_pChat, working); });
}

void CServicesPage::OnProxyService() {
    CProxySettings working;
    working = *m_pProxy;
    CProxyMainPage main;
    main.m_pSettings = &working;
    CProxyCachePage cache;
    cache.m_pSettings = &working;
    CProxyUpstreamPage upstream;
    upstream.m_pSettings = &working;
    CStringListPage blocked(kBlockedUrlsTemplate);
    blocked.m_pList = &working.m_BlockList;
    CStringListPage allowed(kAllowedUrlsTemplate);
    allowed.m_pList = &working.m_BlockExceptionList;
    CStringListPage noCache(kNoCacheUrlsTemplate);
    noCache.m_pList = &working.m_NoCacheList;
    CVariableListPage variables;
    PointVariables(variables, working.m_Variables, config::VariableLevel::kProxy);
    CModuleListPage startupTemplate;
    startupTemplate.m_pText = &working.m_strStartupTemplate;
    admin::RunNestedSheet(
        *this, kProxySheetCaption,
        {&main, &cache, &blocked, &allowed, &noCache, &upstream, &variables, &startupTemplate},
        [&]() { *m_pProxy = working; });
}
