// CSiteAccessPage.
#include "admin/site_access_page.h"

#include <iterator>

#include "admin/config_sheet.h"
#include "admin/directory_access_dialog.h"
#include "admin/rule_list_dialog.h"
#include "platform/socket.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

constexpr char kNotAnAddress[] = "The address is not a valid IP address.";
// The longest text inet_addr's dotted quad needs, as the address box allows.
constexpr int kAddressLimit = 16;

// The controls that both forms have carry the same ids in each, so one OnCommand and one
// DoDataExchange serve both.
const DialogItem kItems[] = {
    {ItemKind::Text, 0, "&Address (0.0.0.0 for every address):", 0, 0},
    {ItemKind::Edit, IDC_SITE_ADDRESS, nullptr, 0, 1},
    {ItemKind::Button, IDC_SITE_ACCESS_RULES, "Access &Rules..."},
};
const DialogItem kHttpItems[] = {
    {ItemKind::Text, 0, "&Address (0.0.0.0 for every address):", 0, 0},
    {ItemKind::Edit, IDC_SITE_ADDRESS, nullptr, 0, 1},
    {ItemKind::CheckBox, IDC_SITE_RULE_FILES, "&Use the rule files of the directories", 1, 1},
    {ItemKind::Button, IDC_SITE_ACCESS_RULES, "Access &Rules..."},
    {ItemKind::Button, IDC_SITE_DIRECTORY_ACCESS, "&Directory Access..."},
};
const DialogTemplate kTemplate = {IDD_SITE_ACCESS, "Access", kItems,
                                  static_cast<int>(std::size(kItems))};
const DialogTemplate kHttpTemplate = {IDD_SITE_ACCESS_HTTP, "Access", kHttpItems,
                                      static_cast<int>(std::size(kHttpItems))};

}  // namespace

// Any id other than IDD_SITE_ACCESS_HTTP gives the plain form. The owner must set m_pHttpSettings
// to match, because the other methods test that pointer, not the id, to learn whether the HTTP
// controls exist.
CSiteAccessPage::CSiteAccessPage(int nTemplateId)
    : CPropertyPage(nTemplateId == IDD_SITE_ACCESS_HTTP ? kHttpTemplate : kTemplate) {}

BOOL CSiteAccessPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The directory-access button exists only in the HTTP form, so the plain form must not touch
    // it.
    if (m_pHttpSettings != nullptr) {
        GetWindow()->EnableDlgItem(IDC_SITE_DIRECTORY_ACCESS, !m_bRemoteRoot);
    }
    return TRUE;
}

void CSiteAccessPage::OnCommand(int nId) {
    if (nId == IDC_SITE_ACCESS_RULES) {
        OnAccessRules();
    } else if (nId == IDC_SITE_DIRECTORY_ACCESS) {
        OnDirectoryAccess();
    } else {
        CPropertyPage::OnCommand(nId);
    }
}

// The editor gets pointers into the settings this page was given. When those are a nested sheet's
// working copy, cancelling that sheet still discards the rules edited here.
void CSiteAccessPage::OnAccessRules() {
    CRuleListDialog editor(GetWindow());
    editor.m_pRules = &m_pSettings->m_Rules;
    editor.m_pUsers = &m_pSettings->m_Users;
    editor.m_pGroups = &m_pSettings->m_Groups;
    editor.DoModal();
}

void CSiteAccessPage::OnDirectoryAccess() {
    // This repeats the condition that disables the button, so the handler does nothing even when
    // it is called by another route, and the NULL pointer never reaches the dialog.
    if (m_pHttpSettings == nullptr || m_bRemoteRoot) {
        return;
    }
    CDirectoryAccessDialog dialog(GetWindow());
    dialog.m_pHttpSettings = m_pHttpSettings;
    dialog.m_pUsers = &m_pSettings->m_Users;
    dialog.m_pGroups = &m_pSettings->m_Groups;
    dialog.DoModal();
}

// Filling runs from settings to text to control, and saving runs the other way. Each refused
// address returns before the assignment to m_dwAddress, so the old one remains.
void CSiteAccessPage::DoDataExchange(CDataExchange* pDX) {
    if (!pDX->m_bSaveAndValidate) {
        m_strAddress = platform::FormatIPv4(m_pSettings->m_dwAddress).c_str();
    }
    DDX_Text(pDX, IDC_SITE_ADDRESS, m_strAddress, kAddressLimit);
    if (m_pHttpSettings != nullptr) {
        DDX_Check(pDX, IDC_SITE_RULE_FILES, m_pHttpSettings->m_bDirectoryRules);
    }
    if (!pDX->m_bSaveAndValidate) {
        // The snapshot is renewed at every fill, so a later save is compared with what the page
        // last showed.
        m_Snapshot = *m_pSettings;
        return;
    }
    // Once the exchange is no longer active, the text is neither parsed nor stored.
    if (!pDX->Active()) {
        return;
    }
    // inet_addr also accepts short forms, so "10.1" is taken as 10.0.0.1. Its result is in network
    // byte order, and m_dwAddress is stored in that order.
    const DWORD dwAddress = inet_addr(m_strAddress);
    if (dwAddress == INADDR_NONE) {
        pDX->Fail(IDC_SITE_ADDRESS, kNotAnAddress);
        return;
    }
    // The main page checked the address the site had when it was left; this is the new one.
    if (m_AddressInUse) {
        if (LPCSTR pszInUse = m_AddressInUse(m_pSettings->m_nPort, dwAddress)) {
            pDX->Fail(IDC_SITE_ADDRESS, pszInUse);
            return;
        }
    }
    m_pSettings->m_dwAddress = dwAddress;
    // The comparison comes after the new address is stored, so that a changed address counts. The
    // flag is only ever set here, never cleared, which keeps a restart that another page has
    // already asked for.
    if (m_pSettings->DiffersInListeners(m_Snapshot)) {
        GetSheet()->m_bModified = TRUE;
    }
}
