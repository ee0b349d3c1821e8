// CDialog: entry dialogs.
#include "admin/dialog.h"

CDialog::CDialog(const platform::ui::DialogTemplate& dialogTemplate, platform::ui::Window* pParent)
    : m_template(dialogTemplate), m_pParent(pParent) {}

CDialog::~CDialog() = default;

int CDialog::DoModal() {
    if (m_pParent == nullptr) {
        return IDCANCEL;
    }
    // The window becomes a child of the parent and reports its events to this object, which is
    // what brings OnInitDialog, OnOK and OnCancel here.
    m_pWnd = m_pParent->CreateChildDialog(m_template, this);
    if (m_pWnd == nullptr) {
        return IDCANCEL;
    }
    const int nResult = m_pWnd->DoModal();
    // The window goes once its loop has returned, but the fields stay, so the caller reads the
    // entered values after DoModal.
    m_pWnd.reset();
    return nResult == IDOK ? IDOK : IDCANCEL;
}

void CDialog::EndDialog(int nResult) {
    if (m_pWnd != nullptr) {
        m_pWnd->EndDialog(nResult);
    }
}

// The third argument makes every exchange of a dialog all-or-nothing: a refused save returns FALSE
// with the fields at their old values.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange exchange(m_pWnd.get(), bSaveAndValidate, TRUE);
    DoDataExchange(&exchange);
    return exchange.Finish();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    m_pWnd->CenterWindow();
    return TRUE;
}

void CDialog::OnOK() {
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}
