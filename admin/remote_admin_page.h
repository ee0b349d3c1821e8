// CRemoteAdminPage: opens another machine's configuration from the local sheet. The person types
// a machine name ("[user@]host", or an alias of the ssh configuration); Connect, enabled while
// the name is not empty, reaches that machine's HKEY_LOCAL_MACHINE over ssh
// (RegConnectRegistryA, platform/registry/remote_registry.h) with the wait cursor showing, and
// runs a second server-properties sheet on it, modal over this one. When that sheet was
// confirmed with a change that needs a restart, the person is asked whether the service there
// should be paused and continued (admin/remote_service.h), on the unit the remote
// configuration names. The remote root is closed in every case, which ends the channel.
// A machine that cannot be reached (a refused name, an unknown host key, a refused key, no
// portolan-reg there) gives a message and no sheet.
//
// The page edits nothing of its own sheet and never marks it. m_pServiceControl is the control
// of the remote services (NULL: systemctl, set by the code that builds the sheet or a test).
// The window thread only; the calls block it while the far side answers.
#pragma once

#include "admin/property_page.h"
#include "platform/svcctl.h"

constexpr int IDD_REMOTE_ADMIN = 6900;
constexpr int IDC_REMOTE_MACHINE = 6901;
constexpr int IDC_REMOTE_CONNECT = 6902;

class CRemoteAdminPage : public CPropertyPage {
  public:
    CRemoteAdminPage();

    platform::ServiceControl* m_pServiceControl = nullptr;

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void OnDestroy() override;
    void OnMachineNameChange();
    void OnConnect();

    platform::ui::DialogControl m_Connect;
    platform::ui::DialogControl m_MachineName;
};
