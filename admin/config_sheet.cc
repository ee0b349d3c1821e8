// CConfigSheet: tabs, OK and Cancel, and the page protocol.
#include "admin/config_sheet.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// Runs a modal dialog whose pages get their windows only when first shown. DoModal makes the
// window and the tabs, and the window then calls back into OnInitDialog, OnTabSelect and
// OnCommand. A tab change and OK both ask the active page's OnKillActive first, so a page that
// refuses stays in front. Two pieces of state carry this: m_nActive, which is -1 while no page is
// shown, and each page's m_pWnd, which is null until the page is made.
const DialogItem kSheetItems[] = {
    {ItemKind::Tabs, IDC_SHEET_TABS, nullptr, 0, 0},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};

const DialogTemplate kSheetTemplate = {
    IDD_CONFIG_SHEET, "", kSheetItems,
    static_cast<int>(sizeof kSheetItems / sizeof kSheetItems[0])};

}  // namespace

CConfigSheet::CConfigSheet(LPCSTR pszCaption, platform::ui::Window* pParent, UINT iSelectPage)
    : m_strCaption(pszCaption), m_pParent(pParent), m_iSelectPage(iSelectPage) {}

CConfigSheet::~CConfigSheet() = default;

void CConfigSheet::AddPage(CPropertyPage* pPage) {
    // The page reaches the sheet's restart flag through this pointer. The sheet in turn stores
    // only a pointer, so a page must outlive DoModal.
    pPage->m_pSheet = this;
    m_pages.push_back(pPage);
}

CPropertyPage* CConfigSheet::GetActivePage() const {
    return m_nActive >= 0 ? m_pages[m_nActive] : nullptr;
}

int CConfigSheet::OnCreate() {
    m_bModified = FALSE;
    return 0;
}

int CConfigSheet::DoModal() {
    if (m_pParent == nullptr || m_pages.empty()) {
        return IDCANCEL;
    }
    m_pWnd = m_pParent->CreateChildDialog(kSheetTemplate, this);
    if (m_pWnd == nullptr || OnCreate() == -1) {
        m_pWnd.reset();
        return IDCANCEL;
    }
    m_nActive = -1;
    m_pWnd->SetWindowText(m_strCaption);
    for (CPropertyPage* pPage : m_pages) {
        m_pWnd->AddTab(IDC_SHEET_TABS, pPage->GetTitle());
    }
    const int nResult = m_pWnd->DoModal();
    // The pages' windows go before the sheet's, which holds them.
    for (CPropertyPage* pPage : m_pages) {
        // A page that was never shown has no window and gets no OnDestroy. The call comes before
        // the reset so that the page can still detach its controls.
        if (pPage->m_pWnd != nullptr) {
            pPage->OnDestroy();
            pPage->m_pWnd.reset();
        }
    }
    m_pWnd.reset();
    m_nActive = -1;
    return nResult == IDOK ? IDOK : IDCANCEL;
}

BOOL CConfigSheet::OnInitDialog() {
    // An index past the end falls back to the first page: 5 with three pages gives 0. DoModal has
    // already refused an empty sheet, so page 0 exists.
    const int nFirst = m_iSelectPage < m_pages.size() ? static_cast<int>(m_iSelectPage) : 0;
    ShowPage(nFirst);
    m_pWnd->CenterWindow();
    return TRUE;
}

void CConfigSheet::ShowPage(int nPage) {
    CPropertyPage* pPage = m_pages[nPage];
    if (pPage->m_pWnd == nullptr) {
        pPage->m_pWnd = m_pWnd->CreateTabPage(IDC_SHEET_TABS, nPage, pPage->GetTemplate(), pPage);
        if (pPage->m_pWnd == nullptr) {
            return;
        }
        // Set before the tab is selected, so that a selection event for this page finds it active
        // already and SetActivePage returns without loading it again.
        m_nActive = nPage;
        m_pWnd->SelectTab(IDC_SHEET_TABS, nPage);
        pPage->OnInitDialog();
    } else {
        m_nActive = nPage;
        m_pWnd->SelectTab(IDC_SHEET_TABS, nPage);
        pPage->OnSetActive();
    }
}

BOOL CConfigSheet::SetActivePage(int nPage) {
    if (m_pWnd == nullptr || nPage < 0 || nPage >= GetPageCount()) {
        return FALSE;
    }
    if (nPage == m_nActive) {
        return TRUE;
    }
    if (CPropertyPage* pActive = GetActivePage(); pActive != nullptr && !pActive->OnKillActive()) {
        return FALSE;
    }
    ShowPage(nPage);
    return TRUE;
}

void CConfigSheet::OnTabSelect(int nId, int nTab) {
    if (nId == IDC_SHEET_TABS) {
        SetActivePage(nTab);
    }
}

void CConfigSheet::OnCommand(int nId) {
    if (nId == IDOK) {
        OnSheetOK();
    } else if (nId == IDCANCEL) {
        OnSheetCancel();
    }
}

void CConfigSheet::OnSheetOK() {
    if (CPropertyPage* pActive = GetActivePage(); pActive != nullptr && !pActive->OnKillActive()) {
        return;
    }
    // Only the active page needed its exchange above, because the other shown pages passed theirs
    // when they were left.
    for (CPropertyPage* pPage : m_pages) {
        if (pPage->WasShown()) {
            pPage->OnOK();
        }
    }
    m_pWnd->EndDialog(IDOK);
}

void CConfigSheet::OnSheetCancel() {
    m_pWnd->EndDialog(IDCANCEL);
}
