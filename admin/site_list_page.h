// CSiteListPage: the first tab of the HTTP sheet: the HTTP configuration's sites, one row each
// ("port<tab>address<tab>name", in list order), with Add, Edit and Remove.
//
// Add proposes a new site (admin/site_defaults.h), runs the site sheet on it and appends it
// after OK; Edit takes the site out of the list (so the sheet's checks for a port, address or
// name in use see only the other sites), runs the sheet and appends what it holds at the end,
// confirmed or not (the server makes its instances in list order, so the position matters);
// Remove deletes without a question. Add and Remove mark the HTTP sheet; Edit only passes on
// the site sheet's own flag after OK.
//
// EditSettings runs the site sheet on a working copy of the site and, after OK, assigns it to
// the site. The site sheet's tabs are the pages in the tree, in their order: main, SSL (when
// present), performance, logon, variables, start-up template, content
// types, type texts, redirects, named records; the site-name, user, group, access and
// virtual-directory tabs come with their pages.
//
// Ownership: m_pConfig is the HTTP sheet's working configuration, not owned. The window thread
// only.
#pragma once

#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/http_settings.h"

constexpr int IDD_SITE_LIST = 6200;
constexpr int IDC_SITE_LIST = 6201;
constexpr int IDC_SITE_ADD = 6202;
constexpr int IDC_SITE_EDIT = 6203;
constexpr int IDC_SITE_REMOVE = 6204;

constexpr char kSiteSheetCaption[] = "HTTP Site";

class CSiteListPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CSiteListPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    // Runs the site sheet on a copy of site; after OK the copy is assigned to site. The
    // sheet's result.
    int EditSettings(CHttpSiteSettings& site);

    CHttpServerConfig* m_pConfig = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;
    void OnTableChanged() override;
    void MarkModified();

    admin::CListPageRows m_rows;
    BOOL m_bSelectLast = FALSE;
};
