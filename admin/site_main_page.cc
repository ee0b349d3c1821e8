// CSiteMainPage.
#include "admin/site_main_page.h"

#include <iterator>

#include "admin/config_sheet.h"
#include "admin/signed_number.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// The numbers are row and column, then optionally the rows and columns spanned. The grid has three
// columns: a numeric edit leaves column 2 to its up-down control, while a text edit such as the
// document root spans columns 1 and 2.
const DialogItem kItems[] = {
    {ItemKind::Text, 0, "&Port:", 0, 0},
    {ItemKind::Edit, IDC_SITE_PORT, nullptr, 0, 1},
    {ItemKind::UpDown, IDC_SITE_PORT_SPIN, nullptr, 0, 2},
    {ItemKind::Text, 0, "&Document root:", 1, 0},
    {ItemKind::Edit, IDC_SITE_DOCUMENT_ROOT, nullptr, 1, 1, 1, 2},
    {ItemKind::Text, 0, "Site &name:", 2, 0},
    {ItemKind::Edit, IDC_SITE_NAME, nullptr, 2, 1, 1, 2},
    {ItemKind::CheckBox, IDC_SITE_ENABLED, "&Enabled", 3, 0},
    {ItemKind::CheckBox, IDC_SITE_DIRECTORY_LISTING, "&List directories", 3, 1},
    {ItemKind::Text, 0, "De&fault documents:", 4, 0},
    {ItemKind::Edit, IDC_SITE_DEFAULT_DOCUMENTS, nullptr, 4, 1, 1, 2},
    {ItemKind::CheckBox, IDC_SITE_LOOKUP, "Look up client &host names", 5, 0, 1, 3},
    {ItemKind::Text, 0, "&Connection limit:", 6, 0},
    {ItemKind::Edit, IDC_SITE_CONNECTION_LIMIT, nullptr, 6, 1},
    {ItemKind::UpDown, IDC_SITE_CONNECTION_LIMIT_SPIN, nullptr, 6, 2},
    {ItemKind::Text, 0, "Connection &time-out (seconds):", 7, 0},
    {ItemKind::Edit, IDC_SITE_TIMEOUT, nullptr, 7, 1},
    {ItemKind::UpDown, IDC_SITE_TIMEOUT_SPIN, nullptr, 7, 2},
    {ItemKind::Text, 0, "CG&I time-out (seconds, 0: none):", 8, 0},
    {ItemKind::Edit, IDC_SITE_CGI_TIMEOUT, nullptr, 8, 1},
    {ItemKind::UpDown, IDC_SITE_CGI_TIMEOUT_SPIN, nullptr, 8, 2},
};
const platform::ui::DialogTemplate kTemplate = {IDD_SITE_MAIN, "Site", kItems,
                                                static_cast<int>(std::size(kItems))};

// OnInitDialog gives a range to the controls in this list only, so a new up-down control in the
// template needs an entry here as well.
const int kSpins[] = {IDC_SITE_PORT_SPIN, IDC_SITE_CONNECTION_LIMIT_SPIN, IDC_SITE_TIMEOUT_SPIN,
                      IDC_SITE_CGI_TIMEOUT_SPIN};

}  // namespace

CSiteMainPage::CSiteMainPage() : CPropertyPage(kTemplate) {}

BOOL CSiteMainPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    for (const int nSpin : kSpins) {
        // This bounds what the arrows can reach. A typed number is checked separately, against
        // kMaxNumber, in DoDataExchange.
        GetWindow()->SetUpDownRange(nSpin, 0, kSpinUpper);
    }
    return TRUE;
}

// The same calls serve both directions, and m_bSaveAndValidate decides which way the values move.
// They go straight into the settings behind m_pSettings, so that pointer must be set before the
// page is first filled.
void CSiteMainPage::DoDataExchange(CDataExchange* pDX) {
    CHttpSiteSettings& site = *m_pSettings;
    DDX_Number(pDX, IDC_SITE_PORT, site.m_nPort, 0, kMaxNumber);
    DDX_Text(pDX, IDC_SITE_DOCUMENT_ROOT, site.m_strDocumentRoot);
    // The name is exchanged without a length limit, unlike the document root and the default
    // documents, which use the default of DDX_Text.
    DDX_Text(pDX, IDC_SITE_NAME, site.m_strSiteName, platform::ui::EDIT_NO_LIMIT);
    DDX_Check(pDX, IDC_SITE_ENABLED, site.m_bEnabled);
    DDX_Check(pDX, IDC_SITE_DIRECTORY_LISTING, site.m_bDirectoryListing);
    DDX_Text(pDX, IDC_SITE_DEFAULT_DOCUMENTS, site.m_strDefaultDocuments);
    DDX_Check(pDX, IDC_SITE_LOOKUP, site.m_bLookupHostNames);
    // The stored limit is signed. A value of -1 is raised to 0 before it is shown, where a plain
    // cast to DWORD would show 4294967295; saving the untouched page then stores 0.
    admin::DDX_SignedNumber(pDX, IDC_SITE_CONNECTION_LIMIT, site.m_nConnectionLimit, 0, kMaxNumber);
    DDX_Number(pDX, IDC_SITE_TIMEOUT, site.m_nTimeout, 0, kMaxNumber);
    DDX_Number(pDX, IDC_SITE_CGI_TIMEOUT, site.m_nCgiTimeout, 0, kMaxNumber);
    // After a failed exchange neither the snapshot nor the address search is of use, so both are
    // skipped.
    if (!pDX->Active()) {
        return;
    }
    if (!pDX->m_bSaveAndValidate) {
        // This is taken after the controls are filled and serves as the base for the restart
        // comparison at the next save.
        m_Snapshot = site;
        return;
    }
    // The port is the one just read from the control, the address the one already in the settings.
    // Changing 80 to 8080 on address 0 therefore searches for 8080 with 0. An address typed on the
    // access page is checked there. Without a configuration the search is skipped.
    if (m_pConfig != nullptr && m_pConfig->FindByAddress(site.m_nPort, site.m_dwAddress)) {
        pDX->Fail(IDC_SITE_PORT, kAddressInUse);
        return;
    }
    // Only differences that DiffersInListeners reports ask for a restart. The sheet is tested
    // because the flag lives there and the page may have none; the flag is set but not reset, so a
    // mark made by another page survives.
    if (site.DiffersInListeners(m_Snapshot) && GetSheet() != nullptr) {
        GetSheet()->m_bModified = TRUE;
    }
}
