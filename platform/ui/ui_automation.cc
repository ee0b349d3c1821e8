// Acting on windows through Qt.
#include "platform/ui/ui_automation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QString>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "platform/ui/dialog_window.h"

namespace platform::ui::automation {

namespace {

// Drives dialog windows by finding their Qt widgets and using the widgets' own click, edit, close
// and key handling. A Window that is null or not a QtDialogWindow yields a null widget, which the
// callers turn into FALSE, null or no action. Since input is delivered at once, a script queues
// its next steps with RunLater before it enters a modal loop, or pumps events with ProcessEvents.
QWidget* WidgetOf(Window* pWnd) {
    auto* pWindow = dynamic_cast<QtDialogWindow*>(pWnd);
    return pWindow != nullptr ? pWindow->Widget() : nullptr;
}

}  // namespace

QWidget* FindItem(Window* pWnd, int nId) {
    auto* pWindow = dynamic_cast<QtDialogWindow*>(pWnd);
    return pWindow != nullptr ? pWindow->FindItem(nId) : nullptr;
}

BOOL ClickButton(Window* pWnd, int nId) {
    // The cast passes null through, so a missing window, a missing item and an item that is no
    // button all end in the same test.
    auto* pButton = qobject_cast<QAbstractButton*>(FindItem(pWnd, nId));
    if (pButton == nullptr || !pButton->isEnabled() || !pButton->isVisible()) {
        return FALSE;
    }
    // Directly connected handlers run inside click, so one that opens a modal dialog keeps this
    // call from returning until that dialog closes.
    pButton->click();
    return TRUE;
}

BOOL TypeText(Window* pWnd, int nId, LPCSTR pszText) {
    QWidget* pItem = FindItem(pWnd, nId);
    if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        // A combo box without an edit part has no line edit; both casts below then give null and
        // the result is FALSE.
        pItem = pCombo->lineEdit();
    }
    const QString text = QString::fromUtf8(pszText != nullptr ? pszText : "");
    if (auto* pEdit = qobject_cast<QLineEdit*>(pItem)) {
        pEdit->setFocus(Qt::OtherFocusReason);
        // With everything selected, the insert replaces the old text; a null or empty pszText
        // therefore clears the field.
        pEdit->selectAll();
        pEdit->insert(text);  // as typed: textEdited, within the length limit
        return TRUE;
    }
    if (auto* pText = qobject_cast<QPlainTextEdit*>(pItem)) {
        pText->setFocus(Qt::OtherFocusReason);
        pText->selectAll();
        pText->insertPlainText(text);
        return TRUE;
    }
    return FALSE;
}

BOOL ClickTab(Window* pWnd, int nId, int nTab) {
    auto* pTabs = qobject_cast<QTabWidget*>(FindItem(pWnd, nId));
    if (pTabs == nullptr || nTab < 0 || nTab >= pTabs->count()) {
        return FALSE;
    }
    pTabs->tabBar()->setCurrentIndex(nTab);  // what a click on the tab does
    return TRUE;
}

Window* WindowOfItem(Window* pWnd, int nId) {
    // The walk starts at the item and climbs, so an item on a tab page meets the page's dialog
    // before the sheet around it.
    for (QWidget* pWidget = FindItem(pWnd, nId); pWidget != nullptr;
         pWidget = pWidget->parentWidget()) {
        if (QtDialogWindow* pWindow = QtDialogWindow::FromWidget(pWidget)) {
            return pWindow;
        }
    }
    return nullptr;
}

Window* ActiveModalWindow() {
    QWidget* pModal = QApplication::activeModalWidget();
    return pModal != nullptr ? QtDialogWindow::FromWidget(pModal) : nullptr;
}

void PressCloseBox(Window* pWnd) {
    if (QWidget* pWidget = WidgetOf(pWnd)) {
        // This sends a close event that the window may refuse, so it can still be open afterwards.
        pWidget->close();
    }
}

void PressEscape(Window* pWnd) {
    if (QWidget* pWidget = WidgetOf(pWnd)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Delivered before the call returns, which is why an event on the stack will do. It goes
        // to the dialog's widget, not to the control with the focus.
        QCoreApplication::sendEvent(pWidget, &press);
    }
}

void RunLater(int nDelayMs, std::function<void()> fn) {
    // The application object is the context: if it is destroyed first, fn never runs.
    QTimer::singleShot(nDelayMs, QCoreApplication::instance(), std::move(fn));
}

// At least one round of events runs and the condition is tested at least once, even with nMs 0.
// The condition is tested before the time, so one that comes true in the last round still counts.
BOOL ProcessEvents(int nMs, const std::function<bool()>& condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // Posted events first: inside a handler of the outer loop the event dispatcher may
        // hold back those posted before the handler began.
        QCoreApplication::sendPostedEvents();
        // The 10 ms limit lets the condition and the deadline be looked at even while events keep
        // coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (condition && condition()) {
            return TRUE;
        }
        if (elapsed.elapsed() >= nMs) {
            return condition ? FALSE : TRUE;
        }
        // processEvents returns at once when nothing is pending, so without this pause the loop
        // would keep a processor busy.
        QThread::msleep(1);
    }
}

BOOL GrabWindowImage(Window* pWnd, const std::string& path) {
    QWidget* pWidget = WidgetOf(pWnd);
    if (pWidget == nullptr) {
        return FALSE;
    }
    // grab renders the widget itself, so windows covering it on the screen do not appear in the
    // picture. The format is PNG whatever the path's extension.
    return pWidget->grab().save(QString::fromLocal8Bit(path.c_str()), "PNG");
}

}  // namespace platform::ui::automation
