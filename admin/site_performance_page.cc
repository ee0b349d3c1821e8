// CSitePerformancePage.
#include "admin/site_performance_page.h"

#include <iterator>

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Edits the tuning values of one site: two switches and three numbers with steppers. The base page
// is built from the item table, opening the dialog sets the stepper ranges, and the exchange moves
// the values between the controls and the settings that the owner must have pointed the page to.
const DialogItem kItems[] = {
    {ItemKind::CheckBox, IDC_SITE_COMPLETION_PORT, "Serve in the &completion-port model", 0, 0, 1,
     3},
    {ItemKind::Text, 0, "&File cache size (files):", 1, 0},
    {ItemKind::Edit, IDC_SITE_FILE_CACHE_SIZE, nullptr, 1, 1},
    {ItemKind::UpDown, IDC_SITE_FILE_CACHE_SIZE_SPIN, nullptr, 1, 2},
    {ItemKind::CheckBox, IDC_SITE_CONTENT_NEGOTIATION,
     "Check the content &type against the types the request accepts", 2, 0, 1, 3},
    {ItemKind::Text, 0, "&Keep-alive time-out (seconds, 0: none):", 3, 0},
    {ItemKind::Edit, IDC_SITE_KEEP_ALIVE, nullptr, 3, 1},
    {ItemKind::UpDown, IDC_SITE_KEEP_ALIVE_SPIN, nullptr, 3, 2},
    {ItemKind::Text, 0, "File cache &hold time (seconds):", 4, 0},
    {ItemKind::Edit, IDC_SITE_HOLD_TIME, nullptr, 4, 1},
    {ItemKind::UpDown, IDC_SITE_HOLD_TIME_SPIN, nullptr, 4, 2},
};
const platform::ui::DialogTemplate kTemplate = {IDD_SITE_PERFORMANCE, "Performance", kItems,
                                                static_cast<int>(std::size(kItems))};

// The steppers of this page start at 8.
constexpr int kSpinLower = 8;
// A new stepper on this page has to be listed here as well, or OnInitDialog gives it no range.
const int kSpins[] = {IDC_SITE_FILE_CACHE_SIZE_SPIN, IDC_SITE_KEEP_ALIVE_SPIN,
                      IDC_SITE_HOLD_TIME_SPIN};

}  // namespace

CSitePerformancePage::CSitePerformancePage() : CPropertyPage(kTemplate) {}

BOOL CSitePerformancePage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    for (const int nSpin : kSpins) {
        GetWindow()->SetUpDownRange(nSpin, kSpinLower, kSpinUpper);
    }
    return TRUE;
}

void CSitePerformancePage::DoDataExchange(CDataExchange* pDX) {
    CHttpSiteSettings& site = *m_pSettings;
    DDX_Check(pDX, IDC_SITE_COMPLETION_PORT, site.m_bUseCompletionPort);
    // The bounds passed here cover the full 32-bit range and are wider than the steppers' range: a
    // typed 4 lies below kSpinLower but within 0 to 0xFFFFFFFF.
    DDX_Number(pDX, IDC_SITE_FILE_CACHE_SIZE, site.m_nFileCacheSize, 0, 0xFFFFFFFF);
    DDX_Check(pDX, IDC_SITE_CONTENT_NEGOTIATION, site.m_bContentNegotiation);
    DDX_Number(pDX, IDC_SITE_KEEP_ALIVE, site.m_nKeepAliveTimeout, 0, MAX_KEEP_ALIVE);
    DDX_Number(pDX, IDC_SITE_HOLD_TIME, site.m_nFileCacheHoldTime, 0, MAX_HOLD_TIME);
}
