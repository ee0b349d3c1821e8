// CHostNamePage and CHostEntryDialog.
#include "admin/host_name_page.h"

#include <iterator>
#include <string>

#include "platform/prompter.h"
#include "platform/socket.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

constexpr char kNotAnAddress[] = "Enter an IP address as four numbers with dots between them.";
constexpr char kAddressInUse[] = "The table already has a name for this address.";
constexpr char kNoName[] = "No name was found for this address.";

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "Names of clients by address (name, address):", 0, 0},
    {ItemKind::ListBox, IDC_HOST_NAME_LIST, nullptr, 1, 0},
    {ItemKind::Button, IDC_HOST_NAME_ADD, "&Add..."},
    {ItemKind::Button, IDC_HOST_NAME_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_HOST_NAME_REMOVE, "&Remove"},
};
const DialogTemplate kPageTemplate = {IDD_HOST_NAMES, "Host Names", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "&Address:", 0, 0},
    {ItemKind::Edit, IDC_HOST_ENTRY_ADDRESS, nullptr, 0, 1},
    {ItemKind::Text, 0, "&Name:", 1, 0},
    {ItemKind::Edit, IDC_HOST_ENTRY_NAME, nullptr, 1, 1},
    {ItemKind::Button, IDC_HOST_ENTRY_LOOKUP, "&Look Up"},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_HOST_ENTRY, "Host Name", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 90;

}  // namespace

// ---- the dialog ---------------------------------------------------------------------------

CHostEntryDialog::CHostEntryDialog(CHostNameCache* pTable, platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent), m_pHostNames(pTable) {}

BOOL CHostEntryDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The buttons follow the text of the address field, so this call comes after the base class
    // has set up the dialog. A new entry's field is empty, so it opens with OK and Look Up
    // disabled.
    OnAddressChange();
    return TRUE;
}

void CHostEntryDialog::OnCommand(int nId) {
    if (nId == IDC_HOST_ENTRY_LOOKUP) {
        OnLookup();
    } else {
        CDialog::OnCommand(nId);
    }
}

void CHostEntryDialog::OnControlNotify(int nId, UINT nCode) {
    if (nId == IDC_HOST_ENTRY_ADDRESS && nCode == platform::ui::EN_CHANGE) {
        OnAddressChange();
    }
}

// Tests just for text, not for a valid address: typing abc enables both buttons, and OnLookup and
// DoDataExchange refuse it later with kNotAnAddress.
void CHostEntryDialog::OnAddressChange() {
    platform::ui::Window* pWnd = GetWindow();
    const BOOL bAddress = !pWnd->GetDlgItemText(IDC_HOST_ENTRY_ADDRESS).IsEmpty();
    pWnd->EnableDlgItem(IDOK, bAddress);
    pWnd->EnableDlgItem(IDC_HOST_ENTRY_LOOKUP, bAddress);
}

// Works on the text in the two fields and leaves the members alone, so a name found here reaches
// m_strName through the exchange, like a typed one.
void CHostEntryDialog::OnLookup() {
    platform::ui::Window* pWnd = GetWindow();
    const DWORD dwAddress = inet_addr(pWnd->GetDlgItemText(IDC_HOST_ENTRY_ADDRESS));
    platform::Prompter* pPrompter = platform::GetPrompter();
    const CString caption = pWnd->GetWindowText();
    if (dwAddress == INADDR_NONE) {
        if (pPrompter != nullptr) {
            pPrompter->MessageBox(pWnd, kNotAnAddress, caption, MB_OK | MB_ICONEXCLAMATION);
        }
        return;
    }
    std::string name;
    pWnd->BeginWaitCursor();
    const int nError = platform::LookupHostByAddress(dwAddress, LOOKUP_TIMEOUT, &name);
    pWnd->EndWaitCursor();
    // An answer without a name counts as a failure: the name field keeps its text instead of being
    // emptied.
    if (nError != 0 || name.empty()) {
        if (pPrompter != nullptr) {
            pPrompter->MessageBox(pWnd, kNoName, caption, MB_OK | MB_ICONINFORMATION);
        }
        return;
    }
    pWnd->SetDlgItemText(IDC_HOST_ENTRY_NAME, name.c_str());
}

void CHostEntryDialog::DoDataExchange(CDataExchange* pDX) {
    if (!pDX->m_bSaveAndValidate) {
        // m_bHasAddress, not a zero address, tells a new entry apart: with the flag set, an
        // m_dwAddress of 0 is shown as 0.0.0.0.
        m_strAddressText = m_bHasAddress ? platform::FormatIPv4(m_dwAddress).c_str() : "";
    }
    DDX_Text(pDX, IDC_HOST_ENTRY_ADDRESS, m_strAddressText, platform::ui::EDIT_NO_LIMIT);
    DDX_Text(pDX, IDC_HOST_ENTRY_NAME, m_strName, MAX_NAME);
    // The address is judged only while saving, and not after the exchange has already failed at a
    // field above.
    if (!pDX->m_bSaveAndValidate || !pDX->Active()) {
        return;
    }
    const DWORD dwAddress = inet_addr(m_strAddressText);
    if (dwAddress == INADDR_NONE) {
        pDX->Fail(IDC_HOST_ENTRY_ADDRESS, kNotAnAddress);
        return;
    }
    // An entry being edited is out of the table by now (EditMapEntry removed it), so keeping its
    // address passes, while the address of another entry is refused.
    if (m_pHostNames->PLookup(dwAddress) != nullptr) {
        pDX->Fail(IDC_HOST_ENTRY_ADDRESS, kAddressInUse);
        return;
    }
    // Taken last, after both tests, so a refused address does not reach the members. EditEntry
    // depends on this: it stores m_dwAddress whichever way the dialog ended.
    pDX->Take(m_dwAddress, dwAddress);
    pDX->Take(m_bHasAddress, TRUE);
}

// ---- the page -----------------------------------------------------------------------------

CHostNamePage::CHostNamePage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this,
             {IDC_HOST_NAME_LIST, IDC_HOST_NAME_ADD, IDC_HOST_NAME_EDIT, IDC_HOST_NAME_REMOVE},
             kTabStop) {}

BOOL CHostNamePage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Init fills the rows at once through FillRows, which dereferences m_pHostNames, so that
    // pointer has to be set before the page opens.
    m_rows.Init(GetWindow());
    return TRUE;
}

void CHostNamePage::OnCommand(int nId) {
    if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CHostNamePage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CHostNamePage::FillRows(std::vector<admin::ListRow>& rows) {
    admin::MapRows<DWORD, CString>(
        *m_pHostNames, rows,
        [](DWORD dwAddress, const CString& name) {
            return admin::RowText(name, platform::FormatIPv4(dwAddress).c_str());
        },
        [](DWORD, const CString&) { return false; });
}

BOOL CHostNamePage::AddEntry() {
    CHostEntryDialog dialog(m_pHostNames, GetWindow());
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    m_pHostNames->SetAt(dialog.m_dwAddress, dialog.m_strName);
    return TRUE;
}

void CHostNamePage::EditEntry(uintptr_t data) {
    CHostEntryDialog dialog(m_pHostNames, GetWindow());
    dialog.m_bHasAddress = TRUE;
    // Copies the entry into the dialog's members before DoModal runs, hence the flag set above:
    // the address is known by the time the dialog shows it. The key goes back unchanged, since an
    // address has no case to lower.
    admin::EditMapEntry(
        *m_pHostNames, data, dialog.m_dwAddress, dialog.m_strName, [&]() { dialog.DoModal(); },
        [](DWORD dwAddress) { return dwAddress; });
}

void CHostNamePage::RemoveEntry(uintptr_t data) {
    admin::RemoveEntryAt<DWORD, CString>(*m_pHostNames, data);
}
