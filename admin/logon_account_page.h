// CLogonAccountPage: tab 7 of the site sheet (and of the chat record sheet): the account a
// site's requests run as. The password field is masked; the settings layer seals the password
// where it is stored. Loading takes a snapshot of the site's CSiteSettings part; saving marks
// the sheet when a value that only a restart applies differs from it (the logon fields are not
// such values, so this page alone never marks).
//
// Ownership: m_pSettings is the sheet owner's. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "config/site_settings.h"

constexpr int IDD_LOGON_ACCOUNT = 6500;
constexpr int IDC_LOGON_DOMAIN = 6501;
constexpr int IDC_LOGON_PASSWORD = 6502;
constexpr int IDC_LOGON_USER = 6503;
constexpr int IDC_LOGON_AS_USER = 6504;

class CLogonAccountPage : public CPropertyPage {
  public:
    CLogonAccountPage();

    void DoDataExchange(CDataExchange* pDX) override;

    CSiteSettings* m_pSettings = nullptr;
    CSiteSettings m_Snapshot;
};
