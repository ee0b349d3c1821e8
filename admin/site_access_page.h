// CSiteAccessPage: the access page of a site's sheet (an HTTP site, the chat service or the
// proxy): the address the site's listeners bind to, and the access-rule editor on the site's
// rules; in the HTTP form also the switch for the per-directory rule files.
//
// The page has two forms, chosen by the template id given to the constructor:
// IDD_SITE_ACCESS_HTTP with the rule-file check box and the directory-access button
// (m_pHttpSettings set), IDD_SITE_ACCESS without them (chat and proxy; m_pHttpSettings NULL, no
// rule-file switch exchanged, no directory-access dialog). Filling the
// controls shows the bound address as a dotted quad (0 as 0.0.0.0) and takes a snapshot of the
// settings; saving parses the address with inet_addr's rules (at most 16 characters typed;
// INADDR_NONE, and so 255.255.255.255, refused with a message, the stored address unchanged).
// With m_AddressInUse set (by the list page that opened the sheet), an address it names as
// taken on the site's port is refused too, with its message: two HTTP sites on one port and
// address could not both be stored (the site's key is named after them), and two enabled chat
// services there could not both listen. Saving then marks the sheet when
// the settings differ from the snapshot in a value that only a restart applies
// (CSiteSettings::DiffersInListeners; the proxy's settings add their own). The
// access-rule button opens the editor (admin/rule_list_dialog.h) on the site's rules with its
// user and group maps; the editor works in place. The directory-access button opens
// admin/directory_access_dialog.h on the site's document root, which reads and writes the rule
// files of this machine at once; in a sheet on another machine's configuration
// (m_bRemoteRoot), whose document root names a directory there, the button is disabled.
//
// Ownership: the page points to its owner's settings. The window thread only.
#pragma once

#include <functional>

#include "admin/property_page.h"
#include "config/http_settings.h"
#include "config/site_settings.h"
#include "platform/string.h"

constexpr int IDD_SITE_ACCESS = 6600;
constexpr int IDD_SITE_ACCESS_HTTP = 6601;
constexpr int IDC_SITE_ADDRESS = 6602;
constexpr int IDC_SITE_ACCESS_RULES = 6603;
constexpr int IDC_SITE_RULE_FILES = 6604;
constexpr int IDC_SITE_DIRECTORY_ACCESS = 6605;

class CSiteAccessPage : public CPropertyPage {
  public:
    explicit CSiteAccessPage(int nTemplateId);

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void DoDataExchange(CDataExchange* pDX) override;

    void OnAccessRules();
    void OnDirectoryAccess();

    CString m_strAddress;
    CSiteSettings* m_pSettings = nullptr;
    CHttpSiteSettings* m_pHttpSettings = nullptr;
    // The message refusing dwAddress on dwPort because another record of the configuration
    // listens there, or NULL when it is free. Unset: every address the rules accept is taken.
    std::function<LPCSTR(DWORD dwPort, DWORD dwAddress)> m_AddressInUse;
    CSiteSettings m_Snapshot;
    // TRUE in a sheet on another machine's configuration; set by the owner.
    BOOL m_bRemoteRoot = FALSE;
};
