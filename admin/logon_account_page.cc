// CLogonAccountPage.
#include "admin/logon_account_page.h"

#include <iterator>

#include "admin/config_sheet.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::EDIT_NO_LIMIT;
using platform::ui::ItemKind;

const DialogItem kItems[] = {
    {ItemKind::Text, 0, "&Domain:", 0, 0},
    {ItemKind::Edit, IDC_LOGON_DOMAIN, nullptr, 0, 1},
    {ItemKind::Text, 0, "&Password:", 1, 0},
    {ItemKind::PasswordEdit, IDC_LOGON_PASSWORD, nullptr, 1, 1},
    {ItemKind::Text, 0, "&Account:", 2, 0},
    {ItemKind::Edit, IDC_LOGON_USER, nullptr, 2, 1},
    {ItemKind::CheckBox, IDC_LOGON_AS_USER, "&Run requests as this account", 3, 0, 1, 2},
};
const platform::ui::DialogTemplate kTemplate = {IDD_LOGON_ACCOUNT, "Logon Account", kItems,
                                                static_cast<int>(std::size(kItems))};

}  // namespace

CLogonAccountPage::CLogonAccountPage() : CPropertyPage(kTemplate) {}

void CLogonAccountPage::DoDataExchange(CDataExchange* pDX) {
    // The exchange works directly on the settings that m_pSettings points to, so the pointer has
    // to be set before the page is shown.
    CSiteSettings& settings = *m_pSettings;
    DDX_Text(pDX, IDC_LOGON_DOMAIN, settings.m_strLogonDomain, EDIT_NO_LIMIT);
    DDX_Text(pDX, IDC_LOGON_PASSWORD, settings.m_strLogonPassword, EDIT_NO_LIMIT);
    DDX_Text(pDX, IDC_LOGON_USER, settings.m_strLogonUser, EDIT_NO_LIMIT);
    DDX_Check(pDX, IDC_LOGON_AS_USER, settings.m_bLogonAsUser);
    // A failed exchange neither renews the snapshot nor marks the sheet.
    if (!pDX->Active()) {
        return;
    }
    // Filling the page copies the settings as shown; saving compares with that copy and marks the
    // sheet if DiffersInListeners reports a difference. The mark is set here but not cleared, so
    // saving without a change leaves a mark made elsewhere in place.
    if (!pDX->m_bSaveAndValidate) {
        m_Snapshot = settings;
    } else if (settings.DiffersInListeners(m_Snapshot) && GetSheet() != nullptr) {
        GetSheet()->m_bModified = TRUE;
    }
}
