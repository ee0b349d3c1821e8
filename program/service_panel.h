// CServicePanel: the panel that starts, stops, pauses and continues the installed service.
//
// Besides its own in-process server, the program can control the server installed as a
// service (SERVER_SERVICE_NAME, program/service_name) on this machine or another one. The
// panel has four buttons; only those that fit the service's current state are enabled: Start when
// it is stopped, Stop and Pause when it runs, Continue when it is paused. In every other state
// (starting, stopping, pausing, continuing, unknown) and when the state cannot be queried (no
// such service, no service manager, no rights, machine unreachable), all four are disabled.
// A command is sent and the buttons then show the state the new query finds; its result is
// not shown otherwise. The panel refreshes itself every two seconds while it is open (timer 1),
// so a service that was starting offers Stop once it runs.
//
// The service is reached through a platform::ServiceControl (platform/svcctl), the window
// through the window system. Ownership: the panel owns its window while DoModal runs.
// Threads: the window thread; each query and command waits for the service manager there.
#pragma once

#include <memory>

#include "platform/string.h"
#include "platform/types.h"
#include "platform/ui/window.h"
#include "platform/ui/window_system.h"

namespace platform {
class ServiceControl;
}

constexpr int IDD_SERVICE_PANEL = 110;
constexpr int IDC_SERVICE_NAME = 1101;
constexpr int IDC_SERVICE_START = 1102;
constexpr int IDC_SERVICE_STOP = 1103;
constexpr int IDC_SERVICE_PAUSE = 1104;
constexpr int IDC_SERVICE_CONTINUE = 1105;
constexpr UINT TIMER_SERVICE_STATE = 1;
constexpr UINT SERVICE_STATE_PERIOD = 2000;
// The state the panel works with when there is none to be had.
constexpr LONG SERVICE_STATE_NONE = -1;

class CServicePanel : public platform::ui::WindowEvents {
  public:
    // pszMachine: the machine to control (NULL or empty: this one); pszService: the service.
    CServicePanel(platform::ui::WindowSystem& windows, platform::ServiceControl& serviceControl,
                  LPCSTR pszMachine, LPCSTR pszService);
    ~CServicePanel();
    CServicePanel(const CServicePanel&) = delete;
    CServicePanel& operator=(const CServicePanel&) = delete;

    // Shows the panel over pParent until it is closed.
    int DoModal(platform::ui::Window* pParent);
    platform::ui::Window* GetWindow() const { return m_pWnd.get(); }

    // Queries the state and enables the buttons that fit it.
    void UpdateButtons();
    void OnStart();
    void OnStop();
    void OnPause();
    void OnContinue();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnCancel() override;
    void OnTimer(UINT nIdEvent) override;
    void OnDestroy() override;

    CString m_strMachine;
    CString m_strService;
    platform::ui::DialogControl m_btnStart;
    platform::ui::DialogControl m_btnStop;
    platform::ui::DialogControl m_btnPause;
    platform::ui::DialogControl m_btnContinue;

  private:
    // The service's state: SERVICE_STOPPED, SERVICE_RUNNING, SERVICE_PAUSED or
    // SERVICE_STATE_NONE.
    LONG QueryState();
    // Sends one command (0: start), then shows the state reached.
    void SendCommand(DWORD dwControl);

    platform::ui::WindowSystem& m_windows;
    platform::ServiceControl& m_serviceControl;
    std::unique_ptr<platform::ui::Window> m_pWnd;
};
