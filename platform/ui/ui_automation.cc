// Acting on windows through Qt.
#include "platform/ui/ui_automation.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "platform/ui/dialog_window.h"

namespace platform::ui::automation {

namespace {

QWidget* WidgetOf(Window* pWnd) {
    auto* pWindow = dynamic_cast<QtDialogWindow*>(pWnd);
    return pWindow != nullptr ? pWindow->Widget() : nullptr;
}

}  // namespace

BOOL ClickButton(Window* pWnd, int nId) {
    auto* pWindow = dynamic_cast<QtDialogWindow*>(pWnd);
    auto* pButton =
        pWindow != nullptr ? dynamic_cast<QAbstractButton*>(pWindow->Item(nId)) : nullptr;
    if (pButton == nullptr || !pButton->isEnabled() || !pButton->isVisible()) {
        return FALSE;
    }
    pButton->click();
    return TRUE;
}

void PressCloseBox(Window* pWnd) {
    if (QWidget* pWidget = WidgetOf(pWnd)) {
        pWidget->close();
    }
}

void PressEscape(Window* pWnd) {
    if (QWidget* pWidget = WidgetOf(pWnd)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(pWidget, &press);
    }
}

void RunLater(int nDelayMs, std::function<void()> fn) {
    QTimer::singleShot(nDelayMs, QCoreApplication::instance(), std::move(fn));
}

BOOL ProcessEvents(int nMs, const std::function<bool()>& condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // Posted events first: inside a handler of the outer loop the event dispatcher may
        // hold back those posted before the handler began.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (condition && condition()) {
            return TRUE;
        }
        if (elapsed.elapsed() >= nMs) {
            return condition ? FALSE : TRUE;
        }
        QThread::msleep(1);
    }
}

BOOL GrabWindowImage(Window* pWnd, const std::string& path) {
    QWidget* pWidget = WidgetOf(pWnd);
    if (pWidget == nullptr) {
        return FALSE;
    }
    return pWidget->grab().save(QString::fromLocal8Bit(path.c_str()), "PNG");
}

}  // namespace platform::ui::automation
