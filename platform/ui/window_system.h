// WindowSystem: everything the program asks of the desktop, as one interface.
//
// The program's start-up and windows (program/server_app, program/main_dialog,
// program/service_panel) are written against this interface and platform/ui/window.h only; the
// program hands them the real one (platform/ui/qt_window_system), tests may hand them one with
// parts of their own (a prompter that answers, a notification area where the screen has none). It
// makes dialog windows from templates, finds a top-level window by its title, loads icons, offers
// the notification-area call where there is a notification area, asks questions through its
// prompter, claims the single-instance lock and turns SIGINT and SIGTERM into a call on the
// window thread.
//
// Ownership: windows and instance claims belong to the caller; icons and the prompter set
// with SetPrompter belong to the window system (the prompter's owner keeps it alive while it
// is set). Threads: the window thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/string.h"
#include "platform/types.h"
#include "platform/ui/notify_icon.h"
#include "platform/ui/prompter.h"
#include "platform/ui/window.h"

namespace platform::ui {

// The claim of a process to be the one running copy of the program for a registry.
class InstanceClaim {
  public:
    virtual ~InstanceClaim() = default;

    // TRUE when no other copy held the claim: this process is the first copy.
    virtual BOOL IsFirstCopy() const = 0;
    // First copy: from now on answers the requests of later copies on the window loop;
    // onShowRequest shows the program's window and tells whether there was one to show.
    virtual void ListenForShowRequests(std::function<BOOL()> onShowRequest) = 0;
    // A later copy: asks the first copy to show its window. TRUE when it did; FALSE when it
    // could not be reached or had no window to show.
    virtual BOOL AskFirstCopyToShow() = 0;
};

class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    // A dialog window from the template, not yet shown; pParent owns it (NULL: top level).
    virtual std::unique_ptr<Window> CreateDialogWindow(const DialogTemplate& dialogTemplate,
                                                       WindowEvents* pEvents, Window* pParent) = 0;
    // A top-level window of this program with exactly this title, or NULL.
    virtual Window* FindWindow(LPCSTR pszTitle) = 0;
    // The icon resource nId (NULL when there is none). The window system keeps it.
    virtual HICON LoadIcon(UINT nId) = 0;
    // The notification-area call, or NULL when the desktop has no notification area.
    virtual ShellNotifyIconFn ResolveShellNotifyIcon() = 0;

    // The prompter in use; SetPrompter(nullptr) returns to the screen's own.
    virtual Prompter& GetPrompter() = 0;
    virtual void SetPrompter(Prompter* pPrompter) = 0;
    int MessageBox(Window* pParent, LPCSTR pszText, LPCSTR pszCaption, UINT nType) {
        return GetPrompter().MessageBox(pParent, pszText, pszCaption, nType);
    }

    // Claims the single-instance lock at lockPath (its directory is made when missing).
    virtual std::unique_ptr<InstanceClaim> ClaimInstance(const std::string& lockPath) = 0;

    // From now on SIGINT and SIGTERM call onSignal on the window loop (once; a second signal
    // ends the process at once). StopWatchingSignals restores what was there before.
    virtual void WatchTerminationSignals(std::function<void()> onSignal) = 0;
    virtual void StopWatchingSignals() = 0;
};

}  // namespace platform::ui
