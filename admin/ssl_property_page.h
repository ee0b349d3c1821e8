// SslPropertyPage: the secure-connection tab of the site sheet and of the chat record sheet:
// CSslPage (program/ssl_page.h) on the program's windows.
//
// The tab holds the secure-connections switch, the secure port (an edit with a stepper of 0 to
// 32767, as on the other pages) and the secure-only switch, and the buttons Generate,
// Certificate, Private key and View, which run CSslPage's commands. Its forms are
// admin/ssl_page_forms.h's, modal to the tab's window; the wait cursor is that window's;
// CSslPage's questions and messages go through the installed prompter with the tab's window as
// their owner. Loading and saving are CSslPage's exchange: a port that is not a number from 0 to
// 65535 keeps the sheet on the tab (CSslPage has said why), and a change of a value that needs
// a restart marks the sheet.
//
// Ownership: the settings are the sheet owner's working copy (they outlive the tab); the tab
// owns its CSslPage. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "config/site_settings.h"
#include "program/ssl_page.h"

constexpr int IDD_SSL = 7030;
constexpr int IDC_SSL_SECURE = 7031;
constexpr int IDC_SSL_PORT = 7032;
constexpr int IDC_SSL_PORT_SPIN = 7033;
constexpr int IDC_SSL_SECURE_ONLY = 7034;
constexpr int IDC_SSL_GENERATE = 7035;
constexpr int IDC_SSL_CERTIFICATE = 7036;
constexpr int IDC_SSL_PRIVATE_KEY = 7037;
constexpr int IDC_SSL_VIEW = 7038;

namespace admin {

class SslPropertyPage final : public CPropertyPage, private SslPageWindows {
  public:
    explicit SslPropertyPage(CSiteSettings* pSettings);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnCommand(int nId) override;

  private:
    int ShowNameDialog(CCertificateNameDialog& dialog) override;
    int ShowTextDialog(CKeyTextDialog& dialog) override;
    void ShowViewSheet(std::vector<CKeyTextPage>& pages) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    int MessageBox(LPCSTR pszText, LPCSTR pszCaption, UINT nType) override;

    // Set by CSslPage for a change that needs a restart; passed on to the sheet.
    BOOL m_bRestartChange = FALSE;
    CSslPage m_page;
};

}  // namespace admin
