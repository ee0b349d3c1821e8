// QtWindowSystem: the WindowSystem (platform/ui/window_system.h) of the real desktop, on Qt 6.
//
// Dialogs are QtDialogWindows; icons are drawn (platform/ui/icons); the notification area is
// offered where the desktop has one (platform/ui/tray_icon), which is never the case on the
// offscreen platform or on a bare X server; the prompter is the screen's own unless one is
// set, and the one in use is also the process-wide prompter (platform::SetPrompter) while the
// window system exists, so that code without a window asks the same person; the single-instance
// claim is a QtInstanceClaim; the termination signals are watched by a SignalWatch.
//
// Ownership: the window system owns its icons, its screen prompter and its signal watch, and
// removes every notification icon when it goes. Make it after the Application
// (platform/ui/application) and destroy it before. Threads: the window thread only.
#pragma once

#include <memory>

#include "platform/ui/window_system.h"

namespace platform::ui {

class QtWindowSystem final : public WindowSystem {
  public:
    QtWindowSystem();
    ~QtWindowSystem() override;
    QtWindowSystem(const QtWindowSystem&) = delete;
    QtWindowSystem& operator=(const QtWindowSystem&) = delete;

    std::unique_ptr<Window> CreateDialogWindow(const DialogTemplate& dialogTemplate,
                                               WindowEvents* pEvents, Window* pParent) override;
    Window* FindWindow(LPCSTR pszTitle) override;
    HICON LoadIcon(UINT nId) override;
    ShellNotifyIconFn ResolveShellNotifyIcon() override;
    Prompter& GetPrompter() override;
    void SetPrompter(Prompter* pPrompter) override;
    std::unique_ptr<InstanceClaim> ClaimInstance(const std::string& lockPath) override;
    void WatchTerminationSignals(std::function<void()> onSignal) override;
    void StopWatchingSignals() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace platform::ui
