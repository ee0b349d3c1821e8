// Stand-ins for what a person and the desktop do, for tests of the program's windows.
//
// ScriptedPrompter (tests/support/scripted_prompter.h) answers the message boxes.
// FakeNotificationArea is a notification area for screens without one (offscreen,
// a bare X server): it records the icon operations and can click an icon, which posts the
// icon's callback message to its window as a real notification area does. TestWindowSystem is
// the real window system (platform/ui/qt_window_system) with the prompter and, when asked,
// the fake notification area put in. FakeServiceControl is an installed service whose state
// the test sets and whose commands it records.
//
// Header only (the test support library stays free of Qt); for test_app and test_ui. Every
// double belongs to the test's window thread.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/svcctl.h"
#include "platform/ui/qt_window_system.h"
#include "platform/ui/ui_automation.h"
#include "platform/ui/window_system.h"
#include "tests/support/scripted_prompter.h"

namespace test_support {

class FakeNotificationArea {
  public:
    struct Icon {
        NOTIFYICONDATA record;
        std::string tip;
    };

    static FakeNotificationArea& Get() {
        static FakeNotificationArea area;
        return area;
    }

    static BOOL ShellNotifyIcon(DWORD dwMessage, NOTIFYICONDATA* pnid) {
        FakeNotificationArea& area = Get();
        area.m_operations.push_back(dwMessage);
        const auto key = std::make_pair(pnid->hWnd, pnid->uID);
        switch (dwMessage) {
            case NIM_ADD:
                if (area.m_icons.count(key) != 0) {
                    return FALSE;
                }
                area.m_icons[key] = Icon{*pnid, std::string(pnid->szTip)};
                return TRUE;
            case NIM_DELETE:
                return area.m_icons.erase(key) != 0;
            default:
                return FALSE;
        }
    }

    // A mouse action on every icon: its window gets the callback message.
    void Click(UINT uMouseMessage) {
        for (const auto& entry : m_icons) {
            const NOTIFYICONDATA& record = entry.second.record;
            platform::ui::Window::FromHandle(record.hWnd)
                ->PostMessage(record.uCallbackMessage, record.uID, uMouseMessage);
        }
    }

    void Reset() {
        m_icons.clear();
        m_operations.clear();
    }

    std::map<std::pair<HWND, UINT>, Icon> m_icons;
    std::vector<DWORD> m_operations;
};

class TestWindowSystem final : public platform::ui::WindowSystem {
  public:
    explicit TestWindowSystem(bool bWithNotificationArea = false)
        : m_bWithNotificationArea(bWithNotificationArea) {
        m_real.SetPrompter(&m_prompter);
        FakeNotificationArea::Get().Reset();
    }
    ~TestWindowSystem() override { FakeNotificationArea::Get().Reset(); }

    std::unique_ptr<platform::ui::Window> CreateDialogWindow(
        const platform::ui::DialogTemplate& dialogTemplate, platform::ui::WindowEvents* pEvents,
        platform::ui::Window* pParent) override {
        return m_real.CreateDialogWindow(dialogTemplate, pEvents, pParent);
    }
    platform::ui::Window* FindWindow(LPCSTR pszTitle) override {
        return m_real.FindWindow(pszTitle);
    }
    HICON LoadIcon(UINT nId) override { return m_real.LoadIcon(nId); }
    ShellNotifyIconFn ResolveShellNotifyIcon() override {
        return m_bWithNotificationArea ? &FakeNotificationArea::ShellNotifyIcon
                                       : m_real.ResolveShellNotifyIcon();
    }
    platform::Prompter& GetPrompter() override { return m_real.GetPrompter(); }
    void SetPrompter(platform::Prompter* pPrompter) override { m_real.SetPrompter(pPrompter); }
    std::unique_ptr<platform::ui::InstanceClaim> ClaimInstance(
        const std::string& lockPath) override {
        return m_real.ClaimInstance(lockPath);
    }
    void WatchTerminationSignals(std::function<void()> onSignal) override {
        m_real.WatchTerminationSignals(std::move(onSignal));
    }
    void StopWatchingSignals() override { m_real.StopWatchingSignals(); }

    ScriptedPrompter& Prompter() { return m_prompter; }

  private:
    bool m_bWithNotificationArea;
    ScriptedPrompter m_prompter;
    platform::ui::QtWindowSystem m_real;
};

// Runs dialog's DoModal (the program's main window: GetWindow, OnTerminateSignal). The script
// runs on the window loop once the new window is out of sight (hidden or minimised); should it
// leave the dialog running, the dialog is ended as a signal ends it, so that a failed test never
// hangs.
template <class MainDialog>
int RunOutOfSight(MainDialog& dialog, const std::function<void(platform::ui::Window*)>& script) {
    namespace automation = platform::ui::automation;
    automation::RunLater(0, [&dialog, &script]() {
        platform::ui::Window* pWnd = nullptr;
        const BOOL bOutOfSight = automation::ProcessEvents(10000, [&]() {
            pWnd = dialog.GetWindow();
            return pWnd != nullptr && (!pWnd->IsWindowVisible() || pWnd->IsIconic());
        });
        EXPECT_TRUE(bOutOfSight);
        if (bOutOfSight) {
            script(pWnd);
        }
        dialog.OnTerminateSignal();
    });
    return dialog.DoModal();
}

class FakeServiceControl final : public platform::ServiceControl {
  public:
    BOOL QueryServiceState(LPCSTR pszMachine, LPCSTR pszService, DWORD* pdwState) override {
        m_queries.emplace_back(std::string(pszMachine != nullptr ? pszMachine : "") + "/" +
                               (pszService != nullptr ? pszService : ""));
        if (!m_bReachable) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        *pdwState = m_dwState;
        return TRUE;
    }
    BOOL StartService(LPCSTR, LPCSTR) override { return Command("start"); }
    BOOL ControlService(LPCSTR, LPCSTR, DWORD dwControl) override {
        static const char* const kNames[] = {"", "stop", "pause", "continue"};
        return Command(dwControl < 4 ? kNames[dwControl] : "?");
    }

    // The state each command leads to (a command not listed changes nothing).
    std::map<std::string, DWORD> m_results = {{"start", SERVICE_RUNNING},
                                              {"stop", SERVICE_STOPPED},
                                              {"pause", SERVICE_PAUSED},
                                              {"continue", SERVICE_RUNNING}};
    DWORD m_dwState = SERVICE_STOPPED;
    BOOL m_bReachable = TRUE;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_queries;

  private:
    BOOL Command(const std::string& name) {
        m_commands.push_back(name);
        if (!m_bReachable) {
            return FALSE;
        }
        auto it = m_results.find(name);
        if (it != m_results.end()) {
            m_dwState = it->second;
        }
        return TRUE;
    }
};

}  // namespace test_support
