// CServicesPage: the first tab of the server-properties sheet, with one button per kind of
// service: HTTP, chat and proxy.
//
// The page points at the HTTP configuration, the chat configuration and the proxy settings of
// the configuration that the sheet edits (config::Configuration owns them; the sheet's builder
// sets the pointers). Each button opens a nested sheet on a working copy of its object (see
// admin/nested_sheet.h): OK copies the working copy back (admin/service_copies.h; the proxy by
// its assignment) and passes the nested sheet's restart flag on to this page's sheet; Cancel
// leaves the object as it was. So nothing of a service reaches the registry before the
// server-properties sheet itself is confirmed. The page exchanges no data.
//
// The tabs, in order: HTTP (10) sites, users, groups, variables, start-up template, virtual
// directories, content types, type texts, redirects, named records; chat (5) services, users,
// groups, variables, start-up template; proxy (11) main, users, groups, cache, blocked,
// allowed and not-cached URLs, upstream, access, variables, start-up template.
//
// m_bRemote (set by the sheet's builder for another machine's configuration) goes on to the
// site list, whose access pages then offer no directory-access dialog.
//
// Ownership: the pointers are not owned; each working copy lives only while its button's
// handler runs. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "config/chat_settings.h"
#include "config/http_settings.h"
#include "config/proxy_settings.h"

constexpr int IDD_SERVICES = 6100;
constexpr int IDC_HTTP_SERVICES = 6101;
constexpr int IDC_CHAT_SERVICES = 6102;
constexpr int IDC_PROXY_SERVICE = 6103;

// The captions of the three service sheets.
constexpr char kHttpSheetCaption[] = "HTTP Services";
constexpr char kChatSheetCaption[] = "Chat Services";
constexpr char kProxySheetCaption[] = "Proxy Service";

class CServicesPage : public CPropertyPage {
  public:
    CServicesPage();

    void OnCommand(int nId) override;
    void OnHttpServices();
    void OnChatServices();
    void OnProxyService();

    CHttpServerConfig* m_pHttp = nullptr;
    CChatServerConfig* m_pChat = nullptr;
    CProxySettings* m_pProxy = nullptr;
    BOOL m_bRemote = FALSE;
};
