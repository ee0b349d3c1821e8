// CUserEntriesPage and CUserEntryAddDialog: the system data sources and the copy into them.
#include "admin/user_entries_page.h"

#include "base/extract_token.h"
#include "platform/data_source_files.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Shows the data sources of the system file and changes that file directly, by copying a source
// from the user file or removing one. Both lists are filled by FillEntryList, and the name cut
// from the selected row is the key handed to the copy or the removal. After either action the page
// reads the file again, so the list follows the file and not a copy kept in memory. Refill also
// renews the button states, which depend on the selection.
const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "The system &data sources, which the installed service can open:", 0, 0},
    {ItemKind::ListBox, IDC_USER_ENTRY_LIST, nullptr, 1, 0},
    {ItemKind::Text, 0,
     "The server inside this program runs as you and also sees your own data sources; the "
     "installed service sees only these. Changes are saved at once.",
     2, 0},
    {ItemKind::Button, IDC_USER_ENTRY_ADD, "&Copy One of Mine..."},
    {ItemKind::Button, IDC_USER_ENTRY_REMOVE, "&Remove"},
};

const platform::ui::DialogTemplate kPageTemplate = {
    IDD_USER_ENTRIES, "Data Sources", kPageItems,
    static_cast<int>(sizeof kPageItems / sizeof kPageItems[0])};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "Your data sources:", 0, 0},
    {ItemKind::ListBox, IDC_USER_ENTRY_SOURCES, nullptr, 1, 0},
    {ItemKind::DefaultButton, IDOK, "Copy"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};

const platform::ui::DialogTemplate kDialogTemplate = {
    IDD_USER_ENTRY_ADD, "Copy a Data Source", kDialogItems,
    static_cast<int>(sizeof kDialogItems / sizeof kDialogItems[0])};

constexpr char kCaption[] = "Data Sources";

// The name of the selected row of list nId, or empty.
CString SelectedName(platform::ui::Window* pWnd, int nId) {
    const int nRow = pWnd->GetCurSel(nId);
    // No selection gives an empty name, which both callers take as a reason to do nothing.
    if (nRow == platform::ui::LB_ERR) {
        return CString();
    }
    // Relies on the row format of FillEntryList: a row of Sales, tab, DriverA gives Sales.
    // Changing the order or the separator there means changing it here.
    return ExtractToken(pWnd->GetItemText(nId, nRow), "\t", 0);
}

// Without a prompter the message is dropped and the caller simply goes on.
void ShowRefusal(platform::ui::Window* pWnd, const CString& strMessage) {
    if (platform::Prompter* pPrompter = platform::GetPrompter()) {
        pPrompter->MessageBox(pWnd, strMessage, kCaption, MB_OK | MB_ICONEXCLAMATION);
    }
}

}  // namespace

void FillEntryList(platform::ui::Window* pWnd, int nId, LPCSTR pszFile) {
    // Drawing is off while the rows are replaced and must be turned on again at the end; a return
    // added in between would leave the list without redrawing.
    pWnd->SetRedraw(nId, FALSE);
    pWnd->ResetContent(nId);
    for (const platform::DataSourceRow& row : platform::ListDataSources(pszFile)) {
        pWnd->AddString(nId, row.strName + '\t' + row.strDriver);
    }
    pWnd->SetRedraw(nId, TRUE);
}

CUserEntryAddDialog::CUserEntryAddDialog(platform::ui::Window* pParent, LPCSTR pszUserFile,
                                         LPCSTR pszSystemFile)
    : CDialog(kDialogTemplate, pParent),
      m_strUserFile(pszUserFile),
      m_strSystemFile(pszSystemFile) {}

CUserEntryAddDialog::~CUserEntryAddDialog() = default;

BOOL CUserEntryAddDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // One tab stop lines up the driver names in a second column.
    const int nStops[] = {60};
    GetWindow()->SetTabStops(IDC_USER_ENTRY_SOURCES, nStops, 1);
    FillEntryList(GetWindow(), IDC_USER_ENTRY_SOURCES, m_strUserFile);
    return TRUE;
}

void CUserEntryAddDialog::OnOK() {
    const CString strName = SelectedName(GetWindow(), IDC_USER_ENTRY_SOURCES);
    if (strName.IsEmpty()) {
        return;
    }
    CString strMessage;
    if (!platform::CopyDataSource(strName, m_strUserFile, m_strSystemFile, &strMessage)) {
        // A refusal does not keep the dialog open: it still ends with IDOK after the message. The
        // result therefore does not tell whether the copy was made.
        ShowRefusal(GetWindow(), strMessage);
    }
    EndDialog(IDOK);
}

CUserEntriesPage::CUserEntriesPage()
    : CPropertyPage(kPageTemplate),
      m_strUserFile(platform::UserDataSourceFile()),
      m_strSystemFile(platform::SystemDataSourceFile()) {}

BOOL CUserEntriesPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The buttons must be attached before Refill, which enables or disables them through
    // OnSelChange.
    m_btnAdd.Attach(GetWindow(), IDC_USER_ENTRY_ADD);
    m_btnRemove.Attach(GetWindow(), IDC_USER_ENTRY_REMOVE);
    const int nStops[] = {60};
    GetWindow()->SetTabStops(IDC_USER_ENTRY_LIST, nStops, 1);
    Refill();
    return TRUE;
}

// Releases the buttons when the window goes, since the page object and these members can outlive
// it.
void CUserEntriesPage::OnDestroy() {
    m_btnAdd.Detach();
    m_btnRemove.Detach();
}

void CUserEntriesPage::OnCommand(int nId) {
    if (nId == IDC_USER_ENTRY_ADD) {
        OnAdd();
    } else if (nId == IDC_USER_ENTRY_REMOVE) {
        OnRemove();
    } else {
        CPropertyPage::OnCommand(nId);
    }
}

void CUserEntriesPage::OnControlNotify(int nId, UINT nCode) {
    if (nId == IDC_USER_ENTRY_LIST && nCode == platform::ui::LBN_SELCHANGE) {
        OnSelChange();
    }
}

void CUserEntriesPage::OnAdd() {
    CUserEntryAddDialog dialog(GetWindow(), m_strUserFile, m_strSystemFile);
    dialog.DoModal();
    // Refills whatever the dialog returned, as its result says nothing certain about the file.
    Refill();
}

void CUserEntriesPage::OnRemove() {
    const CString strName = SelectedName(GetWindow(), IDC_USER_ENTRY_LIST);
    platform::Prompter* pPrompter = platform::GetPrompter();
    // The order of the tests matters: the prompter is checked before it is called, and without one
    // nothing can be confirmed, so nothing is removed. MB_DEFBUTTON2 makes No the default answer,
    // so pressing Enter at once keeps the source.
    if (strName.IsEmpty() || pPrompter == nullptr ||
        pPrompter->MessageBox(
            GetWindow(),
            CString("Remove the data source ") + strName + " from the system data sources?",
            kCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    CString strMessage;
    if (!platform::RemoveDataSource(strName, m_strSystemFile, &strMessage)) {
        ShowRefusal(GetWindow(), strMessage);
    }
    // Also runs after a refusal, so the list shows what the file really holds.
    Refill();
}

void CUserEntriesPage::OnSelChange() {
    m_btnAdd.EnableWindow(TRUE);
    // Remove needs a selected row to take its name from; Add does not depend on the selection.
    m_btnRemove.EnableWindow(GetWindow()->GetCurSel(IDC_USER_ENTRY_LIST) != platform::ui::LB_ERR);
}

void CUserEntriesPage::Refill() {
    FillEntryList(GetWindow(), IDC_USER_ENTRY_LIST, m_strSystemFile);
    // Replacing the rows changes the selection, so the buttons are brought up to date here without
    // waiting for a notification.
    OnSelChange();
}
