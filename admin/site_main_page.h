// CSiteMainPage: the first tab of the site sheet: the port, document root, name, default
// documents, the switches and the limits of one HTTP site.
//
// The page edits the site sheet's working copy in place. Saving refuses a port and address
// that another site of the HTTP configuration has, enabled or not (the site being edited is
// out of the list while its sheet is open, and two sites on one port and address could not
// both be stored: the site's key is named after them). Loading takes a snapshot of the site;
// saving marks the sheet when a value that only a restart applies differs from it.
//
// Ownership: the pointers are the sheet owner's, not owned. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "config/http_settings.h"

constexpr int IDD_SITE_MAIN = 6300;
constexpr int IDC_SITE_PORT = 6301;
constexpr int IDC_SITE_PORT_SPIN = 6302;
constexpr int IDC_SITE_DOCUMENT_ROOT = 6303;
constexpr int IDC_SITE_NAME = 6304;
constexpr int IDC_SITE_ENABLED = 6305;
constexpr int IDC_SITE_DIRECTORY_LISTING = 6306;
constexpr int IDC_SITE_DEFAULT_DOCUMENTS = 6307;
constexpr int IDC_SITE_LOOKUP = 6308;
constexpr int IDC_SITE_CONNECTION_LIMIT = 6309;
constexpr int IDC_SITE_CONNECTION_LIMIT_SPIN = 6310;
constexpr int IDC_SITE_TIMEOUT = 6311;
constexpr int IDC_SITE_TIMEOUT_SPIN = 6312;
constexpr int IDC_SITE_CGI_TIMEOUT = 6313;
constexpr int IDC_SITE_CGI_TIMEOUT_SPIN = 6314;

constexpr char kAddressInUse[] = "Another site already uses this address and port.";

class CSiteMainPage : public CPropertyPage {
  public:
    CSiteMainPage();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CHttpSiteSettings* m_pSettings = nullptr;
    CHttpServerConfig* m_pConfig = nullptr;
    CHttpSiteSettings m_Snapshot;
};
