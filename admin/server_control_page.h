// CServerControlPage: starts and stops the server that runs inside this program, whichever
// machine's configuration the sheet edits, so that a change that needs a restart can be tried
// without leaving the sheet.
//
// Start is enabled exactly while the server does not run, Stop exactly while it runs; the
// states follow IsServerRunning after every call, whatever StartServer or StopServer returned.
// Both calls run on the window thread; a stop can take some seconds (up to 2 + 2 s for
// connections and 5 s for the accept threads), during which the wait cursor shows. The page
// edits nothing and never marks the sheet.
//
// The window thread only.
#pragma once

#include "admin/property_page.h"

constexpr int IDD_SERVER_CONTROL = 3400;
constexpr int IDC_SERVER_STOP = 3401;
constexpr int IDC_SERVER_START = 3402;
constexpr int IDC_SERVER_STATE = 3403;

class CServerControlPage : public CPropertyPage {
  public:
    CServerControlPage();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void OnCommand(int nId) override;
    void OnDestroy() override;
    void OnStart();
    void OnStop();

    platform::ui::DialogControl m_btnStop;   // enabled exactly while the server runs
    platform::ui::DialogControl m_btnStart;  // enabled exactly while it does not

  private:
    void ShowButtonStates();
};
