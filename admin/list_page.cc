// CListPageRows: rows rebuilt from the table, the selection and the three buttons.
#include "admin/list_page.h"

namespace admin {

CListPageRows::CListPageRows(ListPageTable& table, const ListPageIds& ids, int nTabStop)
    : m_table(table), m_ids(ids), m_nTabStop(nTabStop) {}

void CListPageRows::Init(platform::ui::Window* pWnd) {
    m_pWnd = pWnd;
    if (m_nTabStop > 0) {
        m_pWnd->SetTabStops(m_ids.nList, &m_nTabStop, 1);
    }
    Fill();
}

void CListPageRows::Fill(BOOL bSelect, uintptr_t select) {
    // Before Init there is no window to fill; Init itself fills the rows from the table as it then
    // stands.
    if (m_pWnd == nullptr) {
        return;
    }
    std::vector<ListRow> rows;
    m_table.FillRows(rows);
    m_pWnd->SetRedraw(m_ids.nList, FALSE);
    m_pWnd->ResetContent(m_ids.nList);
    int nSelect = platform::ui::LB_ERR;
    for (const ListRow& row : rows) {
        const int nIndex = m_pWnd->AddString(m_ids.nList, row.text);
        // The index comes from AddString rather than from a counter, so the data lands on its own
        // row even if the list places rows in another order.
        m_pWnd->SetItemData(m_ids.nList, nIndex, row.data);
        if (bSelect && row.data == select && nSelect == platform::ui::LB_ERR) {
            nSelect = nIndex;
        }
    }
    m_pWnd->SetRedraw(m_ids.nList, TRUE);
    m_pWnd->UpdateWindow();
    // No row was asked for, or none matched: row 0 is taken. With an empty table nSelect stays
    // LB_ERR, which leaves nothing selected and disables Edit and Remove below.
    if (nSelect == platform::ui::LB_ERR && !rows.empty()) {
        nSelect = 0;
    }
    m_pWnd->SetCurSel(m_ids.nList, nSelect);
    const BOOL bSelected = m_pWnd->GetCurSel(m_ids.nList) != platform::ui::LB_ERR;
    m_pWnd->EnableDlgItem(m_ids.nAdd, TRUE);
    m_pWnd->EnableDlgItem(m_ids.nEdit, bSelected);
    m_pWnd->EnableDlgItem(m_ids.nRemove, bSelected);
}

// On FALSE *pData is left as it was, so callers test the result before using it.
BOOL CListPageRows::GetSelected(uintptr_t* pData) const {
    if (m_pWnd == nullptr) {
        return FALSE;
    }
    const int nIndex = m_pWnd->GetCurSel(m_ids.nList);
    if (nIndex == platform::ui::LB_ERR) {
        return FALSE;
    }
    *pData = m_pWnd->GetItemData(m_ids.nList, nIndex);
    return TRUE;
}

BOOL CListPageRows::OnCommand(int nId) {
    if (nId == m_ids.nAdd) {
        Add();
    } else if (nId == m_ids.nEdit) {
        Edit();
    } else if (nId == m_ids.nRemove) {
        Remove();
    } else {
        return FALSE;
    }
    return TRUE;
}

BOOL CListPageRows::OnControlNotify(int nId, UINT nCode) {
    if (nId != m_ids.nList || nCode != platform::ui::LBN_DBLCLK) {
        return FALSE;
    }
    Edit();
    return TRUE;
}

void CListPageRows::Add() {
    if (m_table.AddEntry()) {
        Fill();
        m_table.OnTableChanged();
    }
}

void CListPageRows::Edit() {
    uintptr_t data = 0;
    if (!GetSelected(&data)) {
        return;
    }
    m_table.EditEntry(data);
    // No row is asked for: the entry was taken out and put back, so the position in data may no
    // longer be valid. The selection therefore goes to the first row, not to the edited one.
    Fill();
    m_table.OnTableChanged();
}

void CListPageRows::Remove() {
    uintptr_t data = 0;
    if (!GetSelected(&data)) {
        return;
    }
    m_table.RemoveEntry(data);
    Fill();
    m_table.OnTableChanged();
}

CString RowText(LPCSTR pszFirst, LPCSTR pszSecond) {
    CString text(pszFirst);
    text += '\t';
    text += pszSecond;
    return text;
}

}  // namespace admin
