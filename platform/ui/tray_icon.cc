// The notification-area icons.
#include "platform/ui/tray_icon.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "platform/ui/window.h"

namespace platform::ui {

namespace {

using IconKey = std::pair<HWND, UINT>;

// Holds the process's notification icons in one map keyed by window and id, and serves add, modify
// and delete requests on it. Adding and modifying share Apply, which also connects an icon's
// activations to messages posted to its window. Those connections keep the raw window handle, so a
// window's icons must be removed before the window goes. Erasing an entry destroys its
// QSystemTrayIcon, which takes it off the desktop.
std::map<IconKey, std::unique_ptr<QSystemTrayIcon>>& Icons() {
    static std::map<IconKey, std::unique_ptr<QSystemTrayIcon>> icons;
    return icons;
}

// Zero stands for an activation with no mouse message; the caller then posts nothing.
UINT MouseMessageOf(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return WM_LBUTTONDOWN;
        case QSystemTrayIcon::DoubleClick:
            return WM_LBUTTONDBLCLK;
        case QSystemTrayIcon::Context:
            return WM_RBUTTONDOWN;
        case QSystemTrayIcon::MiddleClick:
            return WM_MBUTTONDOWN;
        default:
            return 0;
    }
}

QString TipOf(const NOTIFYICONDATA& record) {
    // The length is bounded by the array, as a tip that fills it has no terminating zero.
    return QString::fromUtf8(record.szTip,
                             static_cast<int>(strnlen(record.szTip, sizeof record.szTip)));
}

// Applies the record's flagged parts to the icon.
void Apply(QSystemTrayIcon* pIcon, const NOTIFYICONDATA& record) {
    if ((record.uFlags & NIF_ICON) && record.hIcon != nullptr) {
        // The handle must point to a QIcon, as those from QtWindowSystem::LoadIcon do; the cast
        // cannot check it.
        pIcon->setIcon(*static_cast<const QIcon*>(record.hIcon));
    }
    if (record.uFlags & NIF_TIP) {
        pIcon->setToolTip(TipOf(record));
    }
    if (record.uFlags & NIF_MESSAGE) {
        // Without this, a modify that carries NIF_MESSAGE would add a second connection and each
        // click would be posted twice.
        QObject::disconnect(pIcon, &QSystemTrayIcon::activated, nullptr, nullptr);
        // Copied out, because the caller's record need not outlive this call.
        const HWND hWnd = record.hWnd;
        const UINT uID = record.uID;
        const UINT uMessage = record.uCallbackMessage;
        QObject::connect(pIcon, &QSystemTrayIcon::activated, pIcon,
                         [hWnd, uID, uMessage](QSystemTrayIcon::ActivationReason reason) {
                             const UINT uMouse = MouseMessageOf(reason);
                             if (uMouse != 0) {
                                 // A context click on icon 1 arrives as wParam 1 and lParam
                                 // 0x0204.
                                 Window::FromHandle(hWnd)->PostMessage(uMessage, uID, uMouse);
                             }
                         });
    }
}

}  // namespace

BOOL HasNotificationArea() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

BOOL TrayShellNotifyIcon(DWORD dwMessage, NOTIFYICONDATA* pnid) {
    if (pnid == nullptr || pnid->hWnd == nullptr) {
        return FALSE;
    }
    auto& icons = Icons();
    const IconKey key(pnid->hWnd, pnid->uID);
    auto it = icons.find(key);
    switch (dwMessage) {
        case NIM_ADD: {
            if (it != icons.end() || !HasNotificationArea()) {
                return FALSE;
            }
            auto pIcon = std::make_unique<QSystemTrayIcon>();
            // Applied before show, so the icon appears with its picture and tip already set.
            Apply(pIcon.get(), *pnid);
            pIcon->show();
            icons.emplace(key, std::move(pIcon));
            return TRUE;
        }
        case NIM_MODIFY:
            if (it == icons.end()) {
                return FALSE;
            }
            // Parts whose flags are not set keep their earlier values.
            Apply(it->second.get(), *pnid);
            return TRUE;
        case NIM_DELETE:
            if (it == icons.end()) {
                return FALSE;
            }
            icons.erase(it);
            return TRUE;
        default:
            return FALSE;
    }
}

void RemoveWindowIcons(HWND hWnd) {
    auto& icons = Icons();
    for (auto it = icons.begin(); it != icons.end();) {
        // erase returns the next entry, so the walk goes on without touching the removed one.
        it = it->first.first == hWnd ? icons.erase(it) : std::next(it);
    }
}

void RemoveAllIcons() {
    // The map is a function static that would otherwise last until process exit, when the
    // QApplication its icons need may be gone.
    Icons().clear();
}

}  // namespace platform::ui
