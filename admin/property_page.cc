// CPropertyPage: the page's part of the sheet protocol.
#include "admin/property_page.h"

CPropertyPage::CPropertyPage(const platform::ui::DialogTemplate& dialogTemplate)
    : m_template(dialogTemplate) {}

CPropertyPage::~CPropertyPage() = default;

BOOL CPropertyPage::UpdateData(BOOL bSaveAndValidate) {
    // The exchange is given a null window when the page has not been shown yet.
    CDataExchange exchange(m_pWnd.get(), bSaveAndValidate);
    DoDataExchange(&exchange);
    return exchange.Finish();
}

BOOL CPropertyPage::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnSetActive() {
    // Another page may have changed the same object while this one was hidden; loading again keeps
    // the next save from writing stale values over it.
    UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}
