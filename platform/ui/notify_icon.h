// The notification-area icon: the record and the one call that add, change and remove it.
//
// Where the desktop has a notification area (a system tray), the windowing layer offers a
// ShellNotifyIconFn (platform::ui::WindowSystem::ResolveShellNotifyIcon); where it has none,
// it offers none and the program does without the icon. An icon belongs to a window (hWnd) and
// has an id there (uID); a mouse action on it is posted to that window as the message
// uCallbackMessage with wParam = uID and lParam = the mouse message (WM_LBUTTONDOWN for a
// click, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN for the context click, WM_MBUTTONDOWN).
//
// Header only: the record, the operation and flag numbers and the function type. The icons
// themselves live in the windowing layer (platform/ui/tray_icon); a window's icons go with the
// window at the latest. Threads: the window thread only.
#pragma once

#include "platform/types.h"
#include "platform/ui/window.h"

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 1;
constexpr UINT NIF_ICON = 2;
constexpr UINT NIF_TIP = 4;

struct NOTIFYICONDATA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    char szTip[64];  // NUL-terminated, so at most 63 characters
};

// Adds (NIM_ADD), changes (NIM_MODIFY) or removes (NIM_DELETE) the icon (hWnd, uID) as the
// flags say. FALSE when the operation cannot be done (an icon that is not there, no area).
typedef BOOL (*ShellNotifyIconFn)(DWORD dwMessage, NOTIFYICONDATA* pnid);
