// CVirtualDirectoryPage and CVirtualDirectoryDialog.
#include "admin/virtual_directory_page.h"

#include <iterator>

#include "admin/config_sheet.h"
#include "admin/named_record_page.h"
#include "admin/rule_list_dialog.h"
#include "admin/user_list_page.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// Edits a table of aliases, each with a directory, access rules and named records. The page passes
// window events to m_rows, which calls back into the overrides that list, add, edit and remove
// entries. Each dialog works on its own m_strName and m_Entry, and the page moves these to and
// from the table. The page must hand its user and group maps to the dialog before running it,
// because the rule editor opened from there needs them.
constexpr char kAliasInUse[] = "The alias is already in use.";
// A registry key name's limit.
constexpr int kAliasLimit = 255;

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "&Virtual directories:", 0, 0},
    {ItemKind::ListBox, IDC_VDIR_LIST, nullptr, 1, 0, 1, 2},
    {ItemKind::Button, IDC_VDIR_ADD, "&Add..."},
    {ItemKind::Button, IDC_VDIR_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_VDIR_REMOVE, "&Remove"},
};
const DialogTemplate kPageTemplate = {IDD_VIRTUAL_DIRECTORIES, "Virtual Directories", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "A&lias:", 0, 0},
    {ItemKind::Edit, IDC_VDIR_ALIAS, nullptr, 0, 1},
    {ItemKind::Text, 0, "&Directory:", 1, 0},
    {ItemKind::Edit, IDC_VDIR_DIRECTORY, nullptr, 1, 1},
    {ItemKind::Button, IDC_VDIR_RULES, "Access &Rules..."},
    {ItemKind::Button, IDC_VDIR_RECORDS, "&Named Records..."},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_VIRTUAL_DIRECTORY, "Virtual Directory", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 40;

}  // namespace

// ---- the dialog ---------------------------------------------------------------------------

CVirtualDirectoryDialog::CVirtualDirectoryDialog(CRegVirtualDirectoryTable* pTable,
                                                 platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent), m_pTable(pTable) {}

BOOL CVirtualDirectoryDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Must follow the base call: UpdateOK reads the controls, not the members, so they have to be
    // filled first. A new entry starts with both fields empty and OK disabled.
    UpdateOK();
    return TRUE;
}

void CVirtualDirectoryDialog::OnCommand(int nId) {
    if (nId == IDC_VDIR_RULES) {
        OnAccessRules();
    } else if (nId == IDC_VDIR_RECORDS) {
        OnNamedRecords();
    } else {
        // OK and Cancel arrive here as well, so ids other than the two buttons have to reach the
        // base class.
        CDialog::OnCommand(nId);
    }
}

void CVirtualDirectoryDialog::OnControlNotify(int nId, UINT nCode) {
    if ((nId == IDC_VDIR_ALIAS || nId == IDC_VDIR_DIRECTORY) && nCode == platform::ui::EN_CHANGE) {
        UpdateOK();
    }
}

void CVirtualDirectoryDialog::UpdateOK() {
    platform::ui::Window* pWnd = GetWindow();
    pWnd->EnableDlgItem(IDOK, !pWnd->GetDlgItemText(IDC_VDIR_ALIAS).IsEmpty() &&
                                  !pWnd->GetDlgItemText(IDC_VDIR_DIRECTORY).IsEmpty());
}

void CVirtualDirectoryDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_VDIR_ALIAS, m_strName, kAliasLimit);
    DDX_Text(pDX, IDC_VDIR_DIRECTORY, m_Entry.m_strDirectory, kTextLimit);
    if (pDX->m_bSaveAndValidate && pDX->Active()) {
        // NameCheckFailure returns the message to show, or null when the alias may be used. An
        // edited entry is out of the table while its dialog runs, so an unchanged alias is not
        // reported as in use.
        if (LPCSTR pszFailure = admin::NameCheckFailure(*m_pTable, m_strName, kAliasInUse)) {
            pDX->Fail(IDC_VDIR_ALIAS, pszFailure);
        }
    }
}

void CVirtualDirectoryDialog::OnAccessRules() {
    CRuleListDialog editor(GetWindow());
    // The editor gets a pointer to the entry's own rules, not a copy, so its changes need no
    // copying back and DoModal's result is not looked at. Cancelling this dialog afterwards does
    // not undo them.
    editor.m_pRules = &m_Entry.m_Rules;
    editor.m_pUsers = m_pUsers;
    editor.m_pGroups = m_pGroups;
    editor.DoModal();
}

void CVirtualDirectoryDialog::OnNamedRecords() {
    // The page edits this local copy, so leaving the sheet without OK drops the changes. Copy and
    // page both have to live until DoModal returns, since the page holds a pointer to the one and
    // the sheet was given the address of the other.
    CSiteNamedRecordTable copy;
    copy = m_Entry.m_Records;
    CConfigSheet sheet("Named Records", GetWindow(), 0);
    CNamedRecordPage page;
    page.m_pRecords = &copy;
    sheet.AddPage(&page);
    if (sheet.DoModal() == IDOK) {
        m_Entry.m_Records = copy;
    }
}

// ---- the page -----------------------------------------------------------------------------

CVirtualDirectoryPage::CVirtualDirectoryPage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this, {IDC_VDIR_LIST, IDC_VDIR_ADD, IDC_VDIR_EDIT, IDC_VDIR_REMOVE}, kTabStop) {}

BOOL CVirtualDirectoryPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_rows.Init(GetWindow());
    return TRUE;
}

void CVirtualDirectoryPage::OnCommand(int nId) {
    if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CVirtualDirectoryPage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CVirtualDirectoryPage::FillRows(std::vector<admin::ListRow>& rows) {
    admin::MapRows<CString, CVirtualDirectory>(
        *m_pTable, rows,
        [](const CString& alias, const CVirtualDirectory& entry) {
            return admin::RowText(alias, entry.m_strDirectory);
        },
        [](const CString&, const CVirtualDirectory&) { return false; });
}

BOOL CVirtualDirectoryPage::AddEntry() {
    CVirtualDirectoryDialog dialog(m_pTable, GetWindow());
    dialog.m_pUsers = m_pUsers;
    dialog.m_pGroups = m_pGroups;
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    // The alias is stored in the form StoredName gives it, so "Docs" becomes the key "docs". The
    // dialog has already refused an alias that the table holds.
    m_pTable->SetAt(admin::StoredName(dialog.m_strName), dialog.m_Entry);
    return TRUE;
}

void CVirtualDirectoryPage::EditEntry(uintptr_t data) {
    CVirtualDirectoryDialog dialog(m_pTable, GetWindow());
    dialog.m_pUsers = m_pUsers;
    dialog.m_pGroups = m_pGroups;
    // EditMapEntry works on the dialog's own name and entry: it fills them from the position in
    // data, runs the dialog and stores them again under StoredName of the alias. The lambda drops
    // DoModal's result, so the entry goes back after Cancel as well as after OK.
    admin::EditMapEntry(
        *m_pTable, data, dialog.m_strName, dialog.m_Entry, [&]() { dialog.DoModal(); },
        admin::StoredName);
}

void CVirtualDirectoryPage::RemoveEntry(uintptr_t data) {
    // data is the position that MapRows put into the row, so it must come from a row whose entry
    // is still in the table.
    admin::RemoveEntryAt<CString, CVirtualDirectory>(*m_pTable, data);
}
