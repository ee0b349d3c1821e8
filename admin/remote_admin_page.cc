// CRemoteAdminPage: a machine name and Connect.
#include "admin/remote_admin_page.h"

#include <memory>
#include <type_traits>

#include "admin/remote_service.h"
#include "admin/server_properties_sheet.h"
#include "platform/prompter.h"
#include "platform/registry/registry.h"
#include "program/service_name.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

const DialogItem kItems[] = {
    {ItemKind::Text, 0, "Another machine's configuration, over ssh:", 0, 0, 1, 2},
    {ItemKind::Text, 0, "&Machine name:", 1, 0},
    {ItemKind::Edit, IDC_REMOTE_MACHINE, nullptr, 1, 1},
    {ItemKind::Button, IDC_REMOTE_CONNECT, "&Connect", 2, 1},
};

const platform::ui::DialogTemplate kTemplate = {IDD_REMOTE_ADMIN, "Remote Administration", kItems,
                                                static_cast<int>(sizeof kItems / sizeof kItems[0])};

constexpr char kCaption[] = "Remote Administration";

// Closes a connected root, which ends its channel.
struct RootCloser {
    // unique_ptr does not call its deleter for a null pointer, so hKey is never NULL here.
    void operator()(HKEY hKey) const { RegCloseKey(hKey); }
};
using RootHolder = std::unique_ptr<std::remove_pointer_t<HKEY>, RootCloser>;

}  // namespace

CRemoteAdminPage::CRemoteAdminPage() : CPropertyPage(kTemplate) {}

// The controls are attached before OnMachineNameChange, which works through both of them. That
// last call sets the first state of Connect, since no change notice has come yet for the field as
// it opens.
BOOL CRemoteAdminPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_MachineName.Attach(GetWindow(), IDC_REMOTE_MACHINE);
    m_Connect.Attach(GetWindow(), IDC_REMOTE_CONNECT);
    GetWindow()->LimitText(IDC_REMOTE_MACHINE, 255);
    OnMachineNameChange();
    return TRUE;
}

void CRemoteAdminPage::OnCommand(int nId) {
    if (nId == IDC_REMOTE_CONNECT) {
        OnConnect();
    }
}

void CRemoteAdminPage::OnControlNotify(int nId, UINT nCode) {
    if (nId == IDC_REMOTE_MACHINE && nCode == platform::ui::EN_CHANGE) {
        OnMachineNameChange();
    }
}

// Undoes the two Attach calls of OnInitDialog, so the members do not go on referring to controls
// of a window that is gone.
void CRemoteAdminPage::OnDestroy() {
    m_MachineName.Detach();
    m_Connect.Detach();
}

void CRemoteAdminPage::OnMachineNameChange() {
    m_Connect.EnableWindow(!m_MachineName.GetWindowText().IsEmpty());
}

// Runs connect, sheet and reload offer in one blocking call. A failure to connect ends it before
// there is a root to close.
void CRemoteAdminPage::OnConnect() {
    platform::ui::Window* pWnd = GetWindow();
    const CString strMachine = m_MachineName.GetWindowText();  // as typed: no trimming
    HKEY hConnected = nullptr;
    pWnd->BeginWaitCursor();
    const LONG rc = RegConnectRegistryA(strMachine, HKEY_LOCAL_MACHINE, &hConnected);
    // Ends the wait cursor before the result is looked at, so neither the message nor the sheet
    // appears under it.
    pWnd->EndWaitCursor();
    if (rc != ERROR_SUCCESS) {
        // Without an installed prompter the failure is silent, but the method still returns below
        // and opens no sheet.
        if (platform::Prompter* pPrompter = platform::GetPrompter()) {
            CString strText = CString("The registry of ") + strMachine + " cannot be reached";
            // The comparison binds tighter than ?:, which binds tighter than +=, so one of the two
            // endings is appended. Each error other than ERROR_INVALID_NAME gets the second one.
            strText += rc == ERROR_INVALID_NAME
                           ? ": that is not a machine name."
                           : " (is its host key known, the key accepted, portolan-reg installed?).";
            pPrompter->MessageBox(pWnd, strText, kCaption, MB_OK | MB_ICONEXCLAMATION);
        }
        return;
    }
    // Owns the root from here on. It is declared outside the if, so the root is still open when
    // GetServiceUnitName reads from it after the sheet has closed.
    const RootHolder root(hConnected);
    if (RunServerPropertiesSheet(pWnd->GetSafeHwnd(), root.get(), strMachine)) {
        // The fallback is a local object that control may refer to, so it has to live as long as
        // the offer below.
        platform::SystemctlServiceControl systemctl;
        platform::ServiceControl& control =
            m_pServiceControl != nullptr ? *m_pServiceControl : systemctl;
        admin::OfferRemoteServiceReload(pWnd, control, core::GetServiceUnitName(root.get()),
                                        strMachine);
    }
}
