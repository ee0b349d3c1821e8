// The notification area over QSystemTrayIcon.
//
// TrayShellNotifyIcon is the ShellNotifyIconFn (platform/ui/notify_icon.h) of the windowing
// layer: it keeps one QSystemTrayIcon per (window, id) and posts the icon's activations to its
// window as the record's callback message, with the mouse message of the action (a click
// WM_LBUTTONDOWN, a double click WM_LBUTTONDBLCLK, the context click WM_RBUTTONDOWN, the
// middle button WM_MBUTTONDOWN). The icons are the desktop's state as far as this process is
// concerned, held here; a window's icons are removed when the window goes
// (RemoveWindowIcons), all of them when the window system goes (RemoveAllIcons).
//
// Threads: the window thread only.
#pragma once

#include "platform/types.h"
#include "platform/ui/notify_icon.h"

namespace platform::ui {

// TRUE when the desktop has a notification area.
BOOL HasNotificationArea();

BOOL TrayShellNotifyIcon(DWORD dwMessage, NOTIFYICONDATA* pnid);

void RemoveWindowIcons(HWND hWnd);
void RemoveAllIcons();

}  // namespace platform::ui
