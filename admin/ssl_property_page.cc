// SslPropertyPage: CSslPage as a tab.
#include "admin/ssl_property_page.h"

#include <iterator>

#include "admin/config_sheet.h"
#include "admin/ssl_page_forms.h"
#include "platform/prompter.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Joins the secure-connection logic of CSslPage to a tab of the sheet. Values pass through an
// SslPageControls object: on loading m_page fills it and the tab shows it, on saving the tab fills
// it and m_page judges it. The buttons call m_page's commands, which come back through the private
// SslPageWindows methods when they need a dialog, a wait cursor or a message, so m_page itself
// handles no window.
const DialogItem kItems[] = {
    {ItemKind::CheckBox, IDC_SSL_SECURE, "Accept &secure connections (SSL)", 0, 0, 1, 3},
    {ItemKind::Text, 0, "Secure &port:", 1, 0},
    {ItemKind::Edit, IDC_SSL_PORT, nullptr, 1, 1},
    {ItemKind::UpDown, IDC_SSL_PORT_SPIN, nullptr, 1, 2},
    {ItemKind::CheckBox, IDC_SSL_SECURE_ONLY, "Secure connections &only", 2, 0, 1, 3},
    {ItemKind::Text, 0,
     "Generate makes a new key and a certificate request to send to a certification authority; "
     "paste the certificate it returns with Certificate. Private key takes a key made "
     "elsewhere; the stored key is never shown.",
     3, 0, 1, 3},
    {ItemKind::Button, IDC_SSL_GENERATE, "&Generate..."},
    {ItemKind::Button, IDC_SSL_CERTIFICATE, "&Certificate..."},
    {ItemKind::Button, IDC_SSL_PRIVATE_KEY, "Private &key..."},
    {ItemKind::Button, IDC_SSL_VIEW, "&View..."},
};
const platform::ui::DialogTemplate kTemplate = {IDD_SSL, "Secure Connections", kItems,
                                                static_cast<int>(std::size(kItems))};

// The stepper's range, as on the other pages; the exchange takes any port up to 65535.

}  // namespace

namespace admin {

// m_page is given the address of m_bRestartChange and this object as its windows. The flag is
// declared before m_page and so is initialised first; keep that order.
SslPropertyPage::SslPropertyPage(CSiteSettings* pSettings)
    : CPropertyPage(kTemplate), m_page(pSettings, &m_bRestartChange, *this) {}

BOOL SslPropertyPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    GetWindow()->SetUpDownRange(IDC_SSL_PORT_SPIN, 0, kSpinUpper);
    return TRUE;
}

void SslPropertyPage::DoDataExchange(CDataExchange* pDX) {
    platform::ui::Window* pWnd = pDX->m_pDlgWnd;
    // Nothing is read or shown without a window or once the exchange is no longer active.
    if (pWnd == nullptr || !pDX->Active()) {
        return;
    }
    SslPageControls controls;
    if (!pDX->m_bSaveAndValidate) {
        m_page.DoDataExchange(FALSE, controls);
        pWnd->CheckDlgButton(IDC_SSL_SECURE, controls.bSecure);
        pWnd->SetDlgItemText(IDC_SSL_PORT, controls.strSecurePort);
        pWnd->CheckDlgButton(IDC_SSL_SECURE_ONLY, controls.bSecureOnly);
        return;
    }
    controls.bSecure = pWnd->IsDlgButtonChecked(IDC_SSL_SECURE);
    // The port stays text here, so that m_page does the number check and words the message itself.
    controls.strSecurePort = pWnd->GetDlgItemText(IDC_SSL_PORT);
    controls.bSecureOnly = pWnd->IsDlgButtonChecked(IDC_SSL_SECURE_ONLY);
    if (!m_page.DoDataExchange(TRUE, controls)) {
        // The null text adds no second message to the one already shown.
        pDX->Fail(IDC_SSL_PORT, nullptr);  // CSslPage has shown its message
        return;
    }
    // Reached only after a successful save, so a refused port never marks the sheet. The mark is
    // only ever set here, not cleared, which keeps marks made by other tabs.
    if (m_bRestartChange && GetSheet() != nullptr) {
        GetSheet()->m_bModified = TRUE;
    }
    // Cleared once passed on; otherwise a later save without such a change would report the old
    // one again.
    m_bRestartChange = FALSE;
}

void SslPropertyPage::OnCommand(int nId) {
    switch (nId) {
        case IDC_SSL_GENERATE:
            m_page.OnGenerateKey();
            break;
        case IDC_SSL_CERTIFICATE:
            m_page.OnEditCertificate();
            break;
        case IDC_SSL_PRIVATE_KEY:
            m_page.OnEditPrivateKey();
            break;
        case IDC_SSL_VIEW:
            m_page.OnViewKeys();
            break;
        default:
            CPropertyPage::OnCommand(nId);
    }
}

int SslPropertyPage::ShowNameDialog(CCertificateNameDialog& dialog) {
    return ShowCertificateNameDialog(GetWindow(), dialog);
}

int SslPropertyPage::ShowTextDialog(CKeyTextDialog& dialog) {
    return ShowKeyTextDialog(GetWindow(), dialog);
}

void SslPropertyPage::ShowViewSheet(std::vector<CKeyTextPage>& pages) {
    ShowKeyViewSheet(GetWindow(), pages);
}

void SslPropertyPage::BeginWaitCursor() {
    GetWindow()->BeginWaitCursor();
}

void SslPropertyPage::EndWaitCursor() {
    GetWindow()->EndWaitCursor();
}

// Without an installed prompter nobody can be asked, so SafeAnswer picks the reply from the button
// type instead.
int SslPropertyPage::MessageBox(LPCSTR pszText, LPCSTR pszCaption, UINT nType) {
    platform::Prompter* pPrompter = platform::GetPrompter();
    return pPrompter != nullptr ? pPrompter->MessageBox(GetWindow(), pszText, pszCaption, nType)
                                : platform::SafeAnswer(nType);
}

}  // namespace admin
