// The proxy sheet's main, cache and upstream pages.
#include "admin/proxy_pages.h"

#include <iterator>
#include <utility>

#include "admin/config_sheet.h"
#include "admin/signed_number.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::EDIT_NO_LIMIT;
using platform::ui::ItemKind;
using platform::ui::Window;

// The largest 32-bit unsigned value; as an upper bound it refuses no number that fits a DWORD.
constexpr DWORD kAnyNumber = 0xFFFFFFFF;

// Each stepper stands directly behind the edit it belongs to, and its range is not part of the
// table: a stepper added here also needs an entry in the page's SetSpins call.
const DialogItem kMainItems[] = {
    {ItemKind::Text, 0, "&Port:", 0, 0},
    {ItemKind::Edit, IDC_PROXY_PORT, nullptr, 0, 1},
    {ItemKind::UpDown, IDC_PROXY_PORT_SPIN, nullptr, 0, 2},
    {ItemKind::Text, 0, "Access &log file name:", 1, 0},
    {ItemKind::Edit, IDC_PROXY_LOG_TEMPLATE, nullptr, 1, 1, 1, 2},
    {ItemKind::CheckBox, IDC_PROXY_ENABLED, "&Enabled", 2, 0},
    {ItemKind::CheckBox, IDC_PROXY_LOOKUP, "Look up client &host names", 2, 1},
    {ItemKind::Text, 0, "&Connection limit:", 3, 0},
    {ItemKind::Edit, IDC_PROXY_CONNECTION_LIMIT, nullptr, 3, 1},
    {ItemKind::UpDown, IDC_PROXY_CONNECTION_LIMIT_SPIN, nullptr, 3, 2},
    {ItemKind::CheckBox, IDC_PROXY_COMPLETION_PORT, "Completion-port &model", 4, 0, 1, 3},
    {ItemKind::Text, 0, "Connection &time-out (seconds):", 5, 0},
    {ItemKind::Edit, IDC_PROXY_TIMEOUT, nullptr, 5, 1},
    {ItemKind::UpDown, IDC_PROXY_TIMEOUT_SPIN, nullptr, 5, 2},
};
const platform::ui::DialogTemplate kMainTemplate = {IDD_PROXY_MAIN, "Proxy", kMainItems,
                                                    static_cast<int>(std::size(kMainItems))};

const DialogItem kCacheItems[] = {
    {ItemKind::Text, 0, "Cache &size (MB, 0: no cache):", 0, 0},
    {ItemKind::Edit, IDC_PROXY_CACHE_SIZE, nullptr, 0, 1},
    {ItemKind::UpDown, IDC_PROXY_CACHE_SIZE_SPIN, nullptr, 0, 2},
    {ItemKind::Text, 0, "Cache &directory:", 1, 0},
    {ItemKind::Edit, IDC_PROXY_CACHE_DIRECTORY, nullptr, 1, 1, 1, 2},
    {ItemKind::Text, 0, "Objects expire after (&days):", 2, 0},
    {ItemKind::Edit, IDC_PROXY_CACHE_EXPIRY, nullptr, 2, 1},
    {ItemKind::UpDown, IDC_PROXY_CACHE_EXPIRY_SPIN, nullptr, 2, 2},
    {ItemKind::Text, 0, "S&weep every (minutes):", 3, 0},
    {ItemKind::Edit, IDC_PROXY_SWEEP, nullptr, 3, 1},
    {ItemKind::UpDown, IDC_PROXY_SWEEP_SPIN, nullptr, 3, 2},
    {ItemKind::Text, 0, "Save the &index every (minutes):", 4, 0},
    {ItemKind::Edit, IDC_PROXY_INDEX_SAVE, nullptr, 4, 1},
    {ItemKind::UpDown, IDC_PROXY_INDEX_SAVE_SPIN, nullptr, 4, 2},
};
const platform::ui::DialogTemplate kCacheTemplate = {IDD_PROXY_CACHE, "Cache", kCacheItems,
                                                     static_cast<int>(std::size(kCacheItems))};

// The two proxies have the same shape, a name and a port each, but separate ids and access keys (P
// and o, T and r), since all of them share one page.
const DialogItem kUpstreamItems[] = {
    {ItemKind::Text, 0, "Forward through &proxy (empty: directly):", 0, 0},
    {ItemKind::Edit, IDC_PROXY_UPSTREAM, nullptr, 0, 1},
    {ItemKind::Text, 0, "P&ort:", 1, 0},
    {ItemKind::Edit, IDC_PROXY_UPSTREAM_PORT, nullptr, 1, 1},
    {ItemKind::UpDown, IDC_PROXY_UPSTREAM_PORT_SPIN, nullptr, 1, 2},
    {ItemKind::Text, 0, "&Tunnel through proxy (empty: directly):", 2, 0},
    {ItemKind::Edit, IDC_PROXY_TUNNEL, nullptr, 2, 1},
    {ItemKind::Text, 0, "Po&rt:", 3, 0},
    {ItemKind::Edit, IDC_PROXY_TUNNEL_PORT, nullptr, 3, 1},
    {ItemKind::UpDown, IDC_PROXY_TUNNEL_PORT_SPIN, nullptr, 3, 2},
};
const platform::ui::DialogTemplate kUpstreamTemplate = {
    IDD_PROXY_UPSTREAM, "Upstream", kUpstreamItems, static_cast<int>(std::size(kUpstreamItems))};

// Sets each stepper's range: {id, lower bound}, up to kSpinUpper.
void SetSpins(Window* pWnd, std::initializer_list<std::pair<int, int>> spins) {
    // The range is for the stepper alone. What the user types is checked by the bounds in
    // DoDataExchange, and the two can differ, so a change to one does not carry over to the other.
    for (const auto& [nId, nLower] : spins) {
        pWnd->SetUpDownRange(nId, nLower, kSpinUpper);
    }
}

}  // namespace

CProxyMainPage::CProxyMainPage() : CPropertyPage(kMainTemplate) {}

BOOL CProxyMainPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The ranges are set once, on the first show when the window is new. Later shows go through
    // OnSetActive, which only loads the values again.
    SetSpins(GetWindow(), {{IDC_PROXY_PORT_SPIN, 0},
                           {IDC_PROXY_CONNECTION_LIMIT_SPIN, 0},
                           {IDC_PROXY_TIMEOUT_SPIN, 0}});
    return TRUE;
}

void CProxyMainPage::DoDataExchange(CDataExchange* pDX) {
    // A reference to the object the sheet's owner supplied, so a save writes straight into it.
    // m_pSettings is not tested for null here and must be set before the page is first shown.
    CProxySettings& proxy = *m_pSettings;
    DDX_Number(pDX, IDC_PROXY_PORT, proxy.m_nPort, 0, kMaxNumber);
    DDX_Text(pDX, IDC_PROXY_LOG_TEMPLATE, proxy.m_strLogFileTemplate);
    DDX_Check(pDX, IDC_PROXY_ENABLED, proxy.m_bEnabled);
    DDX_Check(pDX, IDC_PROXY_LOOKUP, proxy.m_bLookupHostNames);
    admin::DDX_SignedNumber(pDX, IDC_PROXY_CONNECTION_LIMIT, proxy.m_nConnectionLimit, 0,
                            kMaxNumber);
    DDX_Check(pDX, IDC_PROXY_COMPLETION_PORT, proxy.m_bUseCompletionPort);
    DDX_Number(pDX, IDC_PROXY_TIMEOUT, proxy.m_nTimeout, 0, kMaxNumber);
    // After a failed exchange neither step below may run: a snapshot or a comparison would rest on
    // values that were not all accepted.
    if (!pDX->Active()) {
        return;
    }
    // The snapshot is a copy of the whole settings object, not just this page's fields, because
    // NeedsRestart takes a complete one. On a save the DDX calls above have already written the
    // new values: with port 8080 loaded and 8081 typed, proxy holds 8081 and m_Snapshot still
    // 8080. The comparison therefore has to come after them.
    if (!pDX->m_bSaveAndValidate) {
        m_Snapshot = proxy;
    } else if (proxy.NeedsRestart(m_Snapshot) && GetSheet() != nullptr) {
        GetSheet()->m_bModified = TRUE;
    }
}

CProxyCachePage::CProxyCachePage() : CPropertyPage(kCacheTemplate) {}

BOOL CProxyCachePage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Only the cache size steps down to 0, the value its label gives for no cache. The three time
    // values step down to 1, although DoDataExchange also accepts a typed 0.
    SetSpins(GetWindow(), {{IDC_PROXY_CACHE_SIZE_SPIN, 0},
                           {IDC_PROXY_CACHE_EXPIRY_SPIN, 1},
                           {IDC_PROXY_SWEEP_SPIN, 1},
                           {IDC_PROXY_INDEX_SAVE_SPIN, 1}});
    return TRUE;
}

void CProxyCachePage::DoDataExchange(CDataExchange* pDX) {
    CProxySettings& proxy = *m_pSettings;
    // Every number on this page may be anything from 0 to 4294967295, so a large stored value can
    // be shown and saved again without being refused.
    DDX_Number(pDX, IDC_PROXY_CACHE_SIZE, proxy.m_nCacheSizeMB, 0, kAnyNumber);
    // EDIT_NO_LIMIT lifts the length limit for the path; the log file name on the main page is
    // exchanged without it and keeps the default of DDX_Text.
    DDX_Text(pDX, IDC_PROXY_CACHE_DIRECTORY, proxy.m_strCacheDirectory, EDIT_NO_LIMIT);
    DDX_Number(pDX, IDC_PROXY_CACHE_EXPIRY, proxy.m_nCacheExpiryDays, 0, kAnyNumber);
    DDX_Number(pDX, IDC_PROXY_SWEEP, proxy.m_nExpiryInterval, 0, kAnyNumber);
    DDX_Number(pDX, IDC_PROXY_INDEX_SAVE, proxy.m_nIndexSaveInterval, 0, kAnyNumber);
}

CProxyUpstreamPage::CProxyUpstreamPage() : CPropertyPage(kUpstreamTemplate) {}

BOOL CProxyUpstreamPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    SetSpins(GetWindow(), {{IDC_PROXY_UPSTREAM_PORT_SPIN, 0}, {IDC_PROXY_TUNNEL_PORT_SPIN, 0}});
    return TRUE;
}

// Names and ports are exchanged independently of each other. Emptying a proxy name, which the
// labels define as connecting directly, leaves its port stored, so the number is still there when
// a name is entered again. A name with port 0 is accepted as well, since no check here looks at
// the two together.
void CProxyUpstreamPage::DoDataExchange(CDataExchange* pDX) {
    CProxySettings& proxy = *m_pSettings;
    DDX_Text(pDX, IDC_PROXY_UPSTREAM, proxy.m_strUpstreamProxy, EDIT_NO_LIMIT);
    DDX_Number(pDX, IDC_PROXY_UPSTREAM_PORT, proxy.m_nUpstreamPort, 0, kAnyNumber);
    DDX_Text(pDX, IDC_PROXY_TUNNEL, proxy.m_strTunnelProxy, EDIT_NO_LIMIT);
    DDX_Number(pDX, IDC_PROXY_TUNNEL_PORT, proxy.m_nTunnelProxyPort, 0, kAnyNumber);
}
