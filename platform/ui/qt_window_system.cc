// QtWindowSystem: the parts of platform/ui put together.
#include "platform/ui/qt_window_system.h"

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <map>
#include <utility>

#include "platform/ui/dialog_window.h"
#include "platform/ui/icons.h"
#include "platform/ui/signal_watch.h"
#include "platform/ui/single_instance.h"
#include "platform/ui/tray_icon.h"

namespace platform::ui {

// Joins Qt dialogs, cached icons, the notification area, prompting, the instance claim and signal
// watching behind one window system. Impl keeps the state that calls share. The prompter set by
// the caller wins over the screen's own, and the winner is installed process-wide at construction
// and again at each SetPrompter; the destructor puts the earlier one back. Icons are handed out as
// raw pointers into the map, so a handle is good only while this object lives.
struct QtWindowSystem::Impl {
    std::map<UINT, std::unique_ptr<QIcon>> icons;
    std::unique_ptr<Prompter> pScreenPrompter = CreateScreenPrompter();
    Prompter* pPrompter = nullptr;
    Prompter* pPreviousProcessPrompter = nullptr;  // installed before this window system
    std::unique_ptr<SignalWatch> pSignalWatch;
};

QtWindowSystem::QtWindowSystem() : m_pImpl(std::make_unique<Impl>()) {
    // Impl has already made the screen prompter, so GetPrompter has one to return here.
    m_pImpl->pPreviousProcessPrompter = platform::SetPrompter(&GetPrompter());
}

QtWindowSystem::~QtWindowSystem() {
    // This comes first because the screen prompter, possibly the one installed, is freed with
    // m_pImpl after this body.
    platform::SetPrompter(m_pImpl->pPreviousProcessPrompter);
    m_pImpl->pSignalWatch.reset();
    RemoveAllIcons();
}

std::unique_ptr<Window> QtWindowSystem::CreateDialogWindow(const DialogTemplate& dialogTemplate,
                                                           WindowEvents* pEvents, Window* pParent) {
    return std::make_unique<QtDialogWindow>(dialogTemplate, pEvents,
                                            dynamic_cast<QtDialogWindow*>(pParent));
}

Window* QtWindowSystem::FindWindow(LPCSTR pszTitle) {
    const QString title = QString::fromUtf8(pszTitle != nullptr ? pszTitle : "");
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        QtDialogWindow* pWindow = QtDialogWindow::FromWidget(pWidget);
        if (pWindow != nullptr && pWidget->windowTitle() == title) {
            return pWindow;
        }
    }
    return nullptr;
}

HICON QtWindowSystem::LoadIcon(UINT nId) {
    // The lookup inserts an empty slot for a new id; the failure path erases it, so a later call
    // tries to draw again.
    std::unique_ptr<QIcon>& pIcon = m_pImpl->icons[nId];
    if (pIcon == nullptr) {
        QIcon icon = DrawProgramIcon(nId);
        if (icon.isNull()) {
            m_pImpl->icons.erase(nId);
            return nullptr;
        }
        pIcon = std::make_unique<QIcon>(std::move(icon));
    }
    return pIcon.get();
}

ShellNotifyIconFn QtWindowSystem::ResolveShellNotifyIcon() {
    return HasNotificationArea() ? &TrayShellNotifyIcon : nullptr;
}

Prompter& QtWindowSystem::GetPrompter() {
    return m_pImpl->pPrompter != nullptr ? *m_pImpl->pPrompter : *m_pImpl->pScreenPrompter;
}

void QtWindowSystem::SetPrompter(Prompter* pPrompter) {
    m_pImpl->pPrompter = pPrompter;
    // Null falls back to the screen prompter, so the process-wide one is installed again either
    // way.
    platform::SetPrompter(&GetPrompter());
}

std::unique_ptr<InstanceClaim> QtWindowSystem::ClaimInstance(const std::string& lockPath) {
    return std::make_unique<QtInstanceClaim>(lockPath);
}

void QtWindowSystem::WatchTerminationSignals(std::function<void()> onSignal) {
    // The old watch must go before the new one is built. Otherwise the new one would save the old
    // handler as the previous one, and the old destructor would then undo the new installation.
    m_pImpl->pSignalWatch.reset();
    m_pImpl->pSignalWatch = std::make_unique<SignalWatch>(std::move(onSignal));
}

void QtWindowSystem::StopWatchingSignals() {
    m_pImpl->pSignalWatch.reset();
}

}  // namespace platform::ui
