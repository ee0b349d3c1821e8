// CContentTypePage and CContentTypeDialog.
#include "admin/content_type_page.h"

#include <iterator>

#include "http/table_names.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// Edits a string table through a list with Add, Edit and Remove and a small dialog for one entry.
// m_rows handles the buttons and the list, and the page supplies the table work in FillRows,
// AddEntry, EditEntry and RemoveEntry. The wildcard entry takes its own path: FillRows puts its
// type into the box, the save exchange moves the box to m_strDefault, and OnOK writes that to the
// table. List changes thus reach the table at once, while the default type waits for the sheet's
// OK.
constexpr char kKeyInUse[] = "This extension is already in the table.";

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "&Default type (for extensions not listed):", 0, 0},
    {ItemKind::Edit, IDC_CONTENT_TYPE_DEFAULT, nullptr, 0, 1},
    {ItemKind::Text, 0, "Content types by extension:", 1, 0},
    {ItemKind::ListBox, IDC_CONTENT_TYPE_LIST, nullptr, 2, 0, 1, 2},
    {ItemKind::Button, IDC_CONTENT_TYPE_ADD, "&Add..."},
    {ItemKind::Button, IDC_CONTENT_TYPE_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_CONTENT_TYPE_REMOVE, "&Remove"},
};
const DialogTemplate kPageTemplate = {IDD_CONTENT_TYPES, "Content Types", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "&Extension:", 0, 0},
    {ItemKind::Edit, IDC_CONTENT_TYPE_KEY, nullptr, 0, 1},
    {ItemKind::Text, 0, "Content &type:", 1, 0},
    {ItemKind::Edit, IDC_CONTENT_TYPE_VALUE, nullptr, 1, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_CONTENT_TYPE_ENTRY, "Content Type", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 20;

}  // namespace

// ---- the dialog ---------------------------------------------------------------------------

CContentTypeDialog::CContentTypeDialog(CRegStringTable* pTable, platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent), m_pTable(pTable) {}

BOOL CContentTypeDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Later updates follow only change notifications, so the button's first state has to be set
    // here.
    UpdateOK();
    return TRUE;
}

void CContentTypeDialog::OnControlNotify(int nId, UINT nCode) {
    if ((nId == IDC_CONTENT_TYPE_KEY || nId == IDC_CONTENT_TYPE_VALUE) &&
        nCode == platform::ui::EN_CHANGE) {
        UpdateOK();
    }
}

void CContentTypeDialog::UpdateOK() {
    platform::ui::Window* pWnd = GetWindow();
    // Nothing is trimmed, so a box that holds a single space counts as filled.
    pWnd->EnableDlgItem(IDOK, !pWnd->GetDlgItemText(IDC_CONTENT_TYPE_KEY).IsEmpty() &&
                                  !pWnd->GetDlgItemText(IDC_CONTENT_TYPE_VALUE).IsEmpty());
}

void CContentTypeDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_CONTENT_TYPE_KEY, m_strKey, kStringTableTextLimit);
    DDX_Text(pDX, IDC_CONTENT_TYPE_VALUE, m_strValue, kStringTableTextLimit);
    // The lookup runs only when both texts passed their length test. During Edit the entry is out
    // of the table, so its own unchanged key does not count as a duplicate.
    if (pDX->m_bSaveAndValidate && pDX->Active() && m_pTable->PLookup(m_strKey) != nullptr) {
        pDX->Fail(IDC_CONTENT_TYPE_KEY, kKeyInUse);
    }
}

// ---- the page -----------------------------------------------------------------------------

CContentTypePage::CContentTypePage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this,
             {IDC_CONTENT_TYPE_LIST, IDC_CONTENT_TYPE_ADD, IDC_CONTENT_TYPE_EDIT,
              IDC_CONTENT_TYPE_REMOVE},
             kTabStop) {}

BOOL CContentTypePage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Follows the base call because an exchange that ran after FillRows would write m_strDefault,
    // still empty at that point, over the type just put into the box.
    m_rows.Init(GetWindow());
    return TRUE;
}

void CContentTypePage::DoDataExchange(CDataExchange* pDX) {
    // A save changes only m_strDefault; if the sheet is then cancelled, the table's default entry
    // is untouched.
    DDX_Text(pDX, IDC_CONTENT_TYPE_DEFAULT, m_strDefault, kStringTableTextLimit);
}

void CContentTypePage::OnCommand(int nId) {
    // The list rows get the command first, and only what they do not handle goes on to the base
    // page.
    if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CContentTypePage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CContentTypePage::OnOK() {
    if (m_strDefault.IsEmpty()) {
        m_pTable->RemoveKey(http::kWildcardName);
    } else {
        m_pTable->SetAt(platform::Lowered(http::kWildcardName), m_strDefault);
    }
    CPropertyPage::OnOK();
}

void CContentTypePage::FillRows(std::vector<admin::ListRow>& rows) {
    admin::MapRows<CString, CString>(
        *m_pTable, rows,
        [](const CString& key, const CString& type) { return admin::RowText(key, type); },
        [this](const CString& key, const CString& type) {
            // False leaves the entry as an ordinary row; true marks it as dealt with here, which
            // keeps the wildcard out of the list.
            if (key != http::kWildcardName) {
                return false;
            }
            GetWindow()->SetDlgItemText(IDC_CONTENT_TYPE_DEFAULT, type);
            return true;
        });
}

BOOL CContentTypePage::AddEntry() {
    CContentTypeDialog dialog(m_pTable, GetWindow());
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    m_pTable->SetAt(platform::Lowered(dialog.m_strKey), dialog.m_strValue);
    return TRUE;
}

void CContentTypePage::EditEntry(uintptr_t data) {
    CContentTypeDialog dialog(m_pTable, GetWindow());
    // The dialog's result is not used, because the entry goes back into the table after Cancel as
    // well as after OK, under the key and type that the two strings then hold.
    admin::EditMapEntry(
        *m_pTable, data, dialog.m_strKey, dialog.m_strValue, [&]() { dialog.DoModal(); },
        admin::StoredName);
}

void CContentTypePage::RemoveEntry(uintptr_t data) {
    admin::RemoveEntryAt<CString, CString>(*m_pTable, data);
}
