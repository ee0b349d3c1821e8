// CVariableListPage and CVariableEntryDialog.
#include "admin/variable_list_page.h"

#include <iterator>

#include "admin/config_sheet.h"
#include "platform/string_resources.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// Lists the name and text pairs of one CVariableScope and changes them through a modal entry
// dialog. Window events go to m_rows, which works back through the page's overrides: FillRows
// reads the scope, the others change it. Each row carries its entry's POSITION as an integer, by
// which Edit and Remove find the entry again. The dialog only reads the scope, to refuse
// duplicates; storing is left to the page. m_pScope must be set before rows are filled, while
// m_pDefaults may be null.
constexpr char kNameInUse[] = "This scope already has a variable of that name.";
constexpr char kNoDefault[] = "(no built-in text: the variable is empty unless you give it one)";

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "Variables of this level (name, text):", 0, 0},
    {ItemKind::ListBox, IDC_VARIABLE_LIST, nullptr, 1, 0},
    {ItemKind::Button, IDC_VARIABLE_ADD, "&Add..."},
    {ItemKind::Button, IDC_VARIABLE_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_VARIABLE_REMOVE, "&Remove"},
};
const DialogTemplate kPageTemplate = {IDD_VARIABLE_LIST, "Variables", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "&Name:", 0, 0},
    {ItemKind::ComboBox, IDC_VARIABLE_NAME, nullptr, 0, 1},
    {ItemKind::Text, IDC_VARIABLE_DESCRIPTION, "", 1, 1},
    {ItemKind::Text, 0, "&Text:", 2, 0},
    {ItemKind::MultiLineEdit, IDC_VARIABLE_TEXT, nullptr, 2, 1},
    {ItemKind::Text, 0, "Built-in text:", 3, 0},
    {ItemKind::MultiLineEdit, IDC_VARIABLE_DEFAULT, nullptr, 3, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_VARIABLE_ENTRY, "Variable", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 40;

// Reads m_nStrings consecutive resource ids and joins them without a separator: a first id of 100
// with 3 strings reads 100, 101 and 102. An id without a resource is skipped, and a count of 0
// gives an empty text.
CString JoinedDefault(const CTemplateVariableDefault& entry) {
    CString text;
    for (int i = 0; i < entry.m_nStrings; ++i) {
        if (LPCSTR psz =
                platform::FindStringResource(entry.m_nFirstStringId + static_cast<UINT>(i))) {
            text += psz;
        }
    }
    return text;
}

}  // namespace

// ---- the dialog ---------------------------------------------------------------------------

CVariableEntryDialog::CVariableEntryDialog(CVariableScope* pScope,
                                           const CTemplateVariableDefault* pDefaults,
                                           platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent), m_pScope(pScope), m_pDefaults(pDefaults) {}

BOOL CVariableEntryDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    platform::ui::Window* pWnd = GetWindow();
    pWnd->SetRedraw(IDC_VARIABLE_NAME, FALSE);
    for (const CTemplateVariableDefault* p = m_pDefaults; p != nullptr && p->m_pszName; ++p) {
        pWnd->AddString(IDC_VARIABLE_NAME, p->m_pszName);
    }
    pWnd->SetDlgItemText(IDC_VARIABLE_NAME, m_strName);
    pWnd->SetRedraw(IDC_VARIABLE_NAME, TRUE);
    pWnd->UpdateWindow();
    pWnd->EnableDlgItem(IDC_VARIABLE_DEFAULT, FALSE);  // shown, never edited
    // Runs last because it reads the name back from the combo box, so the box must already hold
    // m_strName; for an empty name it leaves OK disabled.
    UpdateDescription();
    return TRUE;
}

void CVariableEntryDialog::OnControlNotify(int nId, UINT nCode) {
    if (nId != IDC_VARIABLE_NAME) {
        return;
    }
    if (nCode == platform::ui::CBN_EDITCHANGE) {
        UpdateDescription();
    } else if (nCode == platform::ui::CBN_SELCHANGE) {
        OnNameSelChange();
    }
}

void CVariableEntryDialog::UpdateDescription() {
    platform::ui::Window* pWnd = GetWindow();
    const CString name = pWnd->GetDlgItemText(IDC_VARIABLE_NAME);
    pWnd->EnableDlgItem(IDOK, !name.IsEmpty());
    for (const CTemplateVariableDefault* p = m_pDefaults; p != nullptr && p->m_pszName; ++p) {
        // Case is ignored because a typed name may differ in case from the table's spelling; the
        // first match wins and ends the search.
        if (name.CompareNoCase(p->m_pszName) == 0) {
            pWnd->SetDlgItemText(IDC_VARIABLE_DEFAULT, JoinedDefault(*p));
            LPCSTR pszDescription = platform::FindStringResource(p->m_nDescriptionId);
            pWnd->SetDlgItemText(IDC_VARIABLE_DESCRIPTION,
                                 pszDescription != nullptr ? pszDescription : "");
            return;
        }
    }
    pWnd->SetDlgItemText(IDC_VARIABLE_DEFAULT, kNoDefault);
    pWnd->SetDlgItemText(IDC_VARIABLE_DESCRIPTION, "");
}

// At CBN_SELCHANGE a Win32 combo box's edit field does not hold the new choice yet, so the chosen
// item's text is copied there first; otherwise UpdateDescription would describe the previous name.
// With no selection the name becomes empty, which also disables OK.
void CVariableEntryDialog::OnNameSelChange() {
    platform::ui::Window* pWnd = GetWindow();
    const int nIndex = pWnd->GetCurSel(IDC_VARIABLE_NAME);
    pWnd->SetDlgItemText(IDC_VARIABLE_NAME, nIndex != platform::ui::CB_ERR
                                                ? pWnd->GetItemText(IDC_VARIABLE_NAME, nIndex)
                                                : CString());
    UpdateDescription();
}

void CVariableEntryDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_VARIABLE_TEXT, m_strText, MAX_TEXT);
    DDX_CBString(pDX, IDC_VARIABLE_NAME, m_strName, MAX_NAME);
    if (!pDX->m_bSaveAndValidate || !pDX->Active()) {
        return;
    }
    const CString lowered = platform::Lowered(m_strName);
    CString name;
    CString text;
    for (POSITION pos = m_pScope->GetStartPosition(); pos;) {
        m_pScope->GetNextText(pos, name, text);
        // An exact comparison is enough because names are stored lower-cased: typing "Title" is
        // looked up as "title". The entry being edited does not collide with itself, since
        // EditEntry takes it out of the scope first.
        if (name == lowered) {
            pDX->Fail(IDC_VARIABLE_NAME, kNameInUse);
            return;
        }
    }
}

// ---- the page -----------------------------------------------------------------------------

CVariableListPage::CVariableListPage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this, {IDC_VARIABLE_LIST, IDC_VARIABLE_ADD, IDC_VARIABLE_EDIT, IDC_VARIABLE_REMOVE},
             kTabStop) {}

BOOL CVariableListPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_rows.Init(GetWindow());
    return TRUE;
}

void CVariableListPage::OnCommand(int nId) {
    if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CVariableListPage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CVariableListPage::FillRows(std::vector<admin::ListRow>& rows) {
    CString name;
    CString text;
    for (POSITION pos = m_pScope->GetStartPosition(); pos;) {
        // GetNextText moves pos on to the following entry, so the position is copied beforehand.
        // Without the copy each row would point to its successor, and the last one to null.
        const POSITION at = pos;
        m_pScope->GetNextText(pos, name, text);
        rows.push_back({admin::RowText(name, text), reinterpret_cast<uintptr_t>(at)});
    }
}

BOOL CVariableListPage::AddEntry() {
    CVariableEntryDialog dialog(m_pScope, m_pDefaults, GetWindow());
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    m_pScope->SetText(dialog.m_strName, dialog.m_strText);
    return TRUE;
}

void CVariableListPage::EditEntry(uintptr_t data) {
    const POSITION pos = reinterpret_cast<POSITION>(data);
    CVariableEntryDialog dialog(m_pScope, m_pDefaults, GetWindow());
    // Leaves before anything is removed when the position yields no entry.
    if (!m_pScope->GetTextAt(pos, dialog.m_strName, dialog.m_strText)) {
        return;
    }
    // The entry is out of the scope while the dialog runs, so keeping its name passes the
    // duplicate check. DoModal's result is ignored on purpose of the last step: SetText must run
    // after Cancel too, or the entry would be lost. It stores by name, and pos is not used after
    // RemoveAt.
    admin::EditTakenOut([&]() { m_pScope->RemoveAt(pos); }, [&]() { dialog.DoModal(); },
                        [&]() { m_pScope->SetText(dialog.m_strName, dialog.m_strText); });
}

void CVariableListPage::RemoveEntry(uintptr_t data) {
    m_pScope->RemoveAt(reinterpret_cast<POSITION>(data));
}

void CVariableListPage::OnTableChanged() {
    if (GetSheet() != nullptr) {
        GetSheet()->m_bModified = TRUE;
    }
}
