// CTypeTextPage and CTypeTextDialog.
#include "admin/type_text_page.h"

#include <iterator>

#include "admin/content_type_page.h"
#include "http/table_names.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// Edits a string table in place through a page with a list and a modal dialog for one entry. The
// page passes commands and notifications to m_rows and supplies the table work through its
// overrides: filling rows, adding, editing and removing. The dialog checks an entry against the
// same table but leaves storing it to the page. The owner must set m_pTable before the page is
// shown, as it is used without a null test; m_pContentTypes may stay null.
constexpr char kNameInUse[] = "The table already has a text for this type.";

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "Text for &directories:", 0, 0},
    {ItemKind::Edit, IDC_TYPE_TEXT_DIRECTORY, nullptr, 0, 1},
    {ItemKind::Text, 0, "Text for &other types:", 1, 0},
    {ItemKind::Edit, IDC_TYPE_TEXT_DEFAULT, nullptr, 1, 1},
    {ItemKind::Text, 0, "Texts by content type:", 2, 0},
    {ItemKind::ListBox, IDC_TYPE_TEXT_LIST, nullptr, 3, 0, 1, 2},
    {ItemKind::Button, IDC_TYPE_TEXT_ADD, "&Add..."},
    {ItemKind::Button, IDC_TYPE_TEXT_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_TYPE_TEXT_REMOVE, "&Remove"},
};
const DialogTemplate kPageTemplate = {IDD_TYPE_TEXTS, "Type Texts", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "Content &type:", 0, 0},
    {ItemKind::ComboBox, IDC_TYPE_TEXT_NAME, nullptr, 0, 1},
    {ItemKind::Text, 0, "Te&xt:", 1, 0},
    {ItemKind::Edit, IDC_TYPE_TEXT_TEXT, nullptr, 1, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_TYPE_TEXT_ENTRY, "Type Text", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 45;

// TRUE when a row of combo nId begins with text, compared without regard to case.
BOOL HasRowStartingWith(platform::ui::Window* pWnd, int nId, const CString& text) {
    for (int i = 0; i < pWnd->GetCount(nId); ++i) {
        if (pWnd->GetItemText(nId, i).Left(text.GetLength()).CompareNoCase(text) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

// ---- the dialog ---------------------------------------------------------------------------

CTypeTextDialog::CTypeTextDialog(CRegStringTable* pTable, CRegStringTable* pContentTypes,
                                 platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent), m_pTable(pTable), m_pContentTypes(pContentTypes) {}

BOOL CTypeTextDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    platform::ui::Window* pWnd = GetWindow();
    // Without a content-type table the combo has no rows to offer, but a name can still be typed.
    if (m_pContentTypes != nullptr) {
        CString extension;
        CString type;
        for (POSITION pos = m_pContentTypes->GetStartPosition(); pos;) {
            m_pContentTypes->GetNextAssoc(pos, extension, type);
            // The table maps extensions to types, so one type can come up several times: if two
            // extensions both map to text/html, the second finds the row of the first and adds
            // nothing.
            if (!HasRowStartingWith(pWnd, IDC_TYPE_TEXT_NAME, type)) {
                pWnd->AddString(IDC_TYPE_TEXT_NAME, type);
            }
        }
    }
    pWnd->SetDlgItemText(IDC_TYPE_TEXT_NAME, m_strName);  // adding rows may have replaced it
    // Sets the button for the opening state, before any change is notified: in an Add both fields
    // are empty, so OK starts disabled.
    UpdateOK();
    return TRUE;
}

void CTypeTextDialog::OnControlNotify(int nId, UINT nCode) {
    // The combo reports typing and picking a row with different codes, and either can make the
    // name empty or filled.
    if ((nId == IDC_TYPE_TEXT_TEXT && nCode == platform::ui::EN_CHANGE) ||
        (nId == IDC_TYPE_TEXT_NAME &&
         (nCode == platform::ui::CBN_EDITCHANGE || nCode == platform::ui::CBN_SELCHANGE))) {
        UpdateOK();
    }
}

void CTypeTextDialog::UpdateOK() {
    platform::ui::Window* pWnd = GetWindow();
    // Reads the controls rather than m_strName and m_strText, which do not follow the typing; they
    // take the fields' texts in the save exchange.
    pWnd->EnableDlgItem(IDOK, !pWnd->GetDlgItemText(IDC_TYPE_TEXT_NAME).IsEmpty() &&
                                  !pWnd->GetDlgItemText(IDC_TYPE_TEXT_TEXT).IsEmpty());
}

void CTypeTextDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_CBString(pDX, IDC_TYPE_TEXT_NAME, m_strName, kStringTableTextLimit);
    DDX_Text(pDX, IDC_TYPE_TEXT_TEXT, m_strText, kStringTableTextLimit);
    // The key is lowered just as AddEntry lowers it, so a typed Text/HTML is refused when
    // text/html is stored. During an Edit the entry itself is out of the table, so keeping its
    // name is no clash.
    if (pDX->m_bSaveAndValidate && pDX->Active() &&
        m_pTable->PLookup(platform::Lowered(m_strName)) != nullptr) {
        pDX->Fail(IDC_TYPE_TEXT_NAME, kNameInUse);
    }
}

// ---- the page -----------------------------------------------------------------------------

CTypeTextPage::CTypeTextPage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this,
             {IDC_TYPE_TEXT_LIST, IDC_TYPE_TEXT_ADD, IDC_TYPE_TEXT_EDIT, IDC_TYPE_TEXT_REMOVE},
             kTabStop) {}

BOOL CTypeTextPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_rows.Init(GetWindow());
    return TRUE;
}

// Exchanges the members with the two fields but does not read the table; the stored texts reach
// the fields through FillRows.
void CTypeTextPage::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_TYPE_TEXT_DIRECTORY, m_strDirectory, kStringTableTextLimit);
    DDX_Text(pDX, IDC_TYPE_TEXT_DEFAULT, m_strDefault, kStringTableTextLimit);
}

void CTypeTextPage::OnCommand(int nId) {
    if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CTypeTextPage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CTypeTextPage::OnOK() {
    const struct {
        LPCSTR pszName;
        const CString& text;
    } kReserved[] = {{http::kWildcardName, m_strDefault},
                     {http::kDirectoryTypeName, m_strDirectory}};
    // The array refers to the two members, so they must already hold the fields' texts from the
    // save exchange. An empty text removes the key instead of storing an empty entry.
    for (const auto& reserved : kReserved) {
        if (reserved.text.IsEmpty()) {
            m_pTable->RemoveKey(reserved.pszName);
        } else {
            m_pTable->SetAt(reserved.pszName, reserved.text);
        }
    }
    CPropertyPage::OnOK();
}

void CTypeTextPage::FillRows(std::vector<admin::ListRow>& rows) {
    admin::MapRows<CString, CString>(
        *m_pTable, rows,
        [](const CString& name, const CString& text) { return admin::RowText(name, text); },
        [this](const CString& name, const CString& text) {
            // Picks the field that shows a reserved entry; 0 means an ordinary entry. A reserved
            // entry that the table lacks is not visited, so its field is left as it is.
            const int nField = name == http::kWildcardName        ? IDC_TYPE_TEXT_DEFAULT
                               : name == http::kDirectoryTypeName ? IDC_TYPE_TEXT_DIRECTORY
                                                                  : 0;
            if (nField != 0) {
                GetWindow()->SetDlgItemText(nField, text);
            }
            // TRUE keeps the entry out of the list, so the reserved ones cannot be edited or
            // removed as rows.
            return nField != 0;
        });
}

BOOL CTypeTextPage::AddEntry() {
    CTypeTextDialog dialog(m_pTable, m_pContentTypes, GetWindow());
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    // Lowering the name here keeps the stored keys in the form the dialog's lookup expects. A
    // reserved name entered while the table lacks it goes to its own field at the next fill, not
    // to a row.
    m_pTable->SetAt(platform::Lowered(dialog.m_strName), dialog.m_strText);
    return TRUE;
}

void CTypeTextPage::EditEntry(uintptr_t data) {
    CTypeTextDialog dialog(m_pTable, m_pContentTypes, GetWindow());
    // The dialog's members carry the entry in and out by reference. The result of DoModal can be
    // ignored because Cancel leaves them unchanged, and the old entry then goes back.
    admin::EditMapEntry(
        *m_pTable, data, dialog.m_strName, dialog.m_strText, [&]() { dialog.DoModal(); },
        admin::StoredName);
}

void CTypeTextPage::RemoveEntry(uintptr_t data) {
    admin::RemoveEntryAt<CString, CString>(*m_pTable, data);
}
