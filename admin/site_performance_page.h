// CSitePerformancePage: tab 4 of the site sheet: the completion-port switch, the file cache
// and keep-alive of one HTTP site. It exchanges its fields with the working copy and nothing
// else: no change test, no duplicate check.
//
// Ownership: m_pSettings is the sheet owner's. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "config/http_settings.h"

constexpr int IDD_SITE_PERFORMANCE = 6400;
constexpr int IDC_SITE_COMPLETION_PORT = 6401;
constexpr int IDC_SITE_FILE_CACHE_SIZE = 6402;
constexpr int IDC_SITE_FILE_CACHE_SIZE_SPIN = 6403;
constexpr int IDC_SITE_CONTENT_NEGOTIATION = 6404;
constexpr int IDC_SITE_KEEP_ALIVE = 6405;
constexpr int IDC_SITE_KEEP_ALIVE_SPIN = 6406;
constexpr int IDC_SITE_HOLD_TIME = 6407;
constexpr int IDC_SITE_HOLD_TIME_SPIN = 6408;

class CSitePerformancePage : public CPropertyPage {
  public:
    static constexpr DWORD MAX_KEEP_ALIVE = 32000;
    static constexpr DWORD MAX_HOLD_TIME = 65000;

    CSitePerformancePage();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CHttpSiteSettings* m_pSettings = nullptr;
};
