// CSiteListPage and its site sheet.
#include "admin/site_list_page.h"

#include <iterator>

#include "admin/http_table_pages.h"
#include "admin/logon_account_page.h"
#include "admin/nested_sheet.h"
#include "admin/shared_pages.h"
#include "admin/site_access_page.h"
#include "admin/site_defaults.h"
#include "admin/site_main_page.h"
#include "admin/site_name_page.h"
#include "admin/site_performance_page.h"
#include "admin/ssl_property_page.h"
#include "base/address.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

const DialogItem kItems[] = {
    {ItemKind::Text, 0, "HTTP sites (port, address, name):", 0, 0},
    {ItemKind::ListBox, IDC_SITE_LIST, nullptr, 1, 0},
    {ItemKind::Button, IDC_SITE_ADD, "&Add..."},
    {ItemKind::Button, IDC_SITE_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_SITE_REMOVE, "&Remove"},
};
const platform::ui::DialogTemplate kTemplate = {IDD_SITE_LIST, "Sites", kItems,
                                                static_cast<int>(std::size(kItems))};

}  // namespace

CSiteListPage::CSiteListPage()
    : CRecordListPage(kTemplate, {IDC_SITE_LIST, IDC_SITE_ADD, IDC_SITE_EDIT, IDC_SITE_REMOVE},
                      {20, 60}) {}

// The tabs separate the row's three columns, so a change in their number or order has to agree
// with the column positions given to the base class in the constructor.
CString CSiteListPage::RowText(const CHttpSiteSettings& site) const {
    CString address;
    FormatIpAddressString(address, site.m_dwAddress);
    CString text;
    // Format takes variable arguments, through which a CString object cannot pass as "%s"; the
    // casts hand over plain character pointers.
    text.Format("%u\t%s\t%s", site.m_nPort, static_cast<LPCSTR>(address),
                static_cast<LPCSTR>(site.m_strSiteName));
    return text;
}

// Only the fields named here are set; the others, the site name among them, keep what the record
// already holds. The result is an enabled site on port 80 that lists directories and admits 50
// connections.
void CSiteListPage::ProposeNew(CHttpSiteSettings& site) const {
    site.m_nPort = admin::kNewSitePort;
    site.m_bEnabled = TRUE;
    site.m_dwAddress = 0;
    site.m_nConnectionLimit = admin::kNewSiteConnectionLimit;
    site.m_bLookupHostNames = FALSE;
    site.m_strDocumentRoot = admin::kNewSiteDocumentRoot;
    site.m_strDefaultDocuments = admin::kNewSiteDefaultDocuments;
    site.m_bDirectoryListing = TRUE;
    site.m_nTimeout = admin::kNewSiteTimeout;
    // Zero means no limit on the running time of a CGI program, unlike the connection time-out
    // above, which starts at 60 seconds.
    site.m_nCgiTimeout = 0;
    site.m_bSecure = FALSE;
    site.m_bSecureOnly = FALSE;
    // The secure port is filled in although secure connections start switched off, so switching
    // them on finds 443 already there.
    site.m_nSecurePort = admin::kNewSiteSecurePort;
}

// An edit climbs through several copies: OK here writes to the record in the HTTP sheet's working
// configuration, OK there writes to the configuration of the server sheet, and only OK on that one
// leads to a save. The return value is the nested sheet's own result.
int CSiteListPage::EditSettings(CHttpSiteSettings& site) {
    CHttpSiteSettings working;
    working.SetDefaults();
    working = site;
    CSiteMainPage main;
    main.m_pSettings = &working;
    // The main page needs the whole configuration beside the single site, because it searches the
    // other sites for the same port and address.
    main.m_pConfig = m_pConfig;
    CSiteNamePage name;
    name.m_pSettings = &working;
    name.m_pConfig = m_pConfig;
    admin::SslPropertyPage secure(&working);
    CSitePerformancePage performance;
    performance.m_pSettings = &working;
    admin::UserGroupPages accounts(working);
    CLogonAccountPage logon;
    logon.m_pSettings = &working;
    CSiteAccessPage access(IDD_SITE_ACCESS_HTTP);
    access.m_pSettings = &working;
    access.m_bRemoteRoot = m_bRemote;
    // Both pointers name the same working copy. The first reaches the settings that every kind of
    // service has, the second the rule-file switch that only an HTTP site has; the HTTP form needs
    // both.
    access.m_pHttpSettings = &working;
    // The search runs at the moment of the call, on the configuration as it then stands. For port
    // 80 and address 0 it returns kAddressInUse if FindByAddress finds a site with that pair,
    // otherwise NULL, which the access page reads as free.
    access.m_AddressInUse = [this](DWORD dwPort, DWORD dwAddress) -> LPCSTR {
        return m_pConfig->FindByAddress(dwPort, dwAddress) != nullptr ? kAddressInUse : nullptr;
    };
    admin::HttpTablePages tables(working);
    // The order of the pages here is the order of the tabs. The site is assigned as a whole in the
    // closing function, so after Cancel it still has its former values.
    return admin::RunNestedSheet(
        *this, kSiteSheetCaption,
        {&main, &name, &secure, &performance, &accounts.users, &accounts.groups, &logon,
         &tables.scripts.variables, &tables.scripts.startupTemplate, &access,
         &tables.virtualDirectories, &tables.contentTypes, &tables.typeTexts, &tables.redirects,
         &tables.namedRecords},
        [&]() { site = working; });
}
