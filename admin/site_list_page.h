// CSiteListPage: the first tab of the HTTP sheet: the HTTP configuration's sites, one row each
// ("port<tab>address<tab>name", in list order), with Add, Edit and Remove as every record list
// has them (admin/record_list_page.h). A new site is proposed with admin/site_defaults.h.
//
// EditSettings runs the site sheet on a working copy of the site and, after OK, assigns it to
// the site. The site sheet's 15 tabs, in order: main, host name, secure connections,
// performance, users, groups, logon account, variables, start-up template, access, virtual
// directories, content types, type texts, redirects, named records.
//
// m_bRemote: the configuration is another machine's, so the access page's directory-access
// button is disabled (the document roots name directories there).
//
// Ownership: m_pConfig is the HTTP sheet's working configuration, not owned. The window thread
// only.
#pragma once

#include "admin/record_list_page.h"
#include "config/http_settings.h"

constexpr int IDD_SITE_LIST = 6200;
constexpr int IDC_SITE_LIST = 6201;
constexpr int IDC_SITE_ADD = 6202;
constexpr int IDC_SITE_EDIT = 6203;
constexpr int IDC_SITE_REMOVE = 6204;

constexpr char kSiteSheetCaption[] = "HTTP Site";

class CSiteListPage : public CRecordListPage<CHttpServerConfig, CHttpSiteSettings> {
  public:
    CSiteListPage();

    int EditSettings(CHttpSiteSettings& site) override;

    BOOL m_bRemote = FALSE;

  protected:
    CString RowText(const CHttpSiteSettings& site) const override;
    void ProposeNew(CHttpSiteSettings& site) const override;
};
