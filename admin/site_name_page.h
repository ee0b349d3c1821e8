// CSiteNamePage: the identity page of an HTTP site's sheet: its host name, its request-
// completion template and the switch for the access log's two extra fields.
//
// The host name is the site's access-log file-name template (the first text of its
// CSiteSettings), which must be unique among the HTTP sites so that no two sites write one log:
// a name that another site of m_pConfig holds, letter case ignored, is refused with a message
// (an empty name never is: a site without a log shares nothing). The owner of the sheet takes
// the edited site out of the list before the sheet runs, so the search never finds the site
// itself. The page exchanges straight into the site's settings, as pages do: a refused name
// leaves the fields exchanged before it taken. It never marks the sheet.
//
// Ownership: the page points to its owner's site and configuration. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "config/http_settings.h"

constexpr int IDD_SITE_NAME = 6400;
constexpr int IDC_SITE_HOST_NAME = 6401;
constexpr int IDC_SITE_COMPLETION_TEMPLATE = 6402;
constexpr int IDC_SITE_EXTRA_LOG_FIELDS = 6403;

class CSiteNamePage : public CPropertyPage {
  public:
    CSiteNamePage();

    void DoDataExchange(CDataExchange* pDX) override;

    CHttpSiteSettings* m_pSettings = nullptr;
    CHttpServerConfig* m_pConfig = nullptr;
};
