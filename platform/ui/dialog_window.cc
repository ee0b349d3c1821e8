// QtDialogWindow: dialog windows over QDialog.
#include "platform/ui/dialog_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariant>
#include <QWindowStateChangeEvent>
#include <map>

#include "platform/ui/application.h"
#include "platform/ui/icons.h"
#include "platform/ui/timer_set.h"
#include "platform/ui/tray_icon.h"

namespace platform::ui {

namespace {

// The widget property that leads from a widget back to its QtDialogWindow.
constexpr char kOwnerProperty[] = "portolanDialogWindow";
// The size an icon item is drawn at.
constexpr int kIconItemSize = 48;

QEvent::Type PostedMessageType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// A message queued with PostMessage.
class PostedMessageEvent final : public QEvent {
  public:
    PostedMessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(PostedMessageType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}
    UINT m_message;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

QString FromText(LPCSTR psz) {
    return QString::fromUtf8(psz != nullptr ? psz : "");
}

CString ToText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return CString(bytes.constData(), static_cast<int>(bytes.size()));
}

constexpr Qt::WindowStates kSizedStates = Qt::WindowMinimized | Qt::WindowMaximized;

// Brings a shown window to the front (a screen nobody sees has no front).
void BringToFront(QWidget* pWidget) {
    if (!IsScreenOffscreen()) {
        pWidget->raise();
        pWidget->activateWindow();
    }
}

}  // namespace

class DialogWidget;

struct QtDialogWindow::Impl {
    QtDialogWindow* pOwner = nullptr;
    WindowEvents* pEvents = nullptr;
    QtDialogWindow* pParent = nullptr;
    QPointer<DialogWidget> pWidget;
    std::map<int, QWidget*> items;
    std::unique_ptr<TimerSet> pTimers;
    QEventLoop loop;
    bool bInLoop = false;
    bool bEnded = false;
    int nResult = IDCANCEL;

    void Command(int nId) {
        if (pEvents != nullptr) {
            pEvents->OnCommand(nId);
        }
    }
    void Size(UINT nType, const QSize& size) {
        if (pEvents != nullptr) {
            pEvents->OnSize(nType, size.width(), size.height());
        }
    }
};

// The QDialog of a window: hands what happens to it to the window's events.
class DialogWidget final : public QDialog {
  public:
    DialogWidget(QtDialogWindow::Impl* pImpl, QWidget* pParent)
        : QDialog(pParent), m_pImpl(pImpl) {}

  protected:
    // The close box: the dialog's code decides what closing means.
    void closeEvent(QCloseEvent* pEvent) override {
        pEvent->ignore();
        m_pImpl->Command(IDCANCEL);
    }
    // Escape.
    void reject() override { m_pImpl->Command(IDCANCEL); }
    void accept() override {}

    void changeEvent(QEvent* pEvent) override {
        QDialog::changeEvent(pEvent);
        if (pEvent->type() != QEvent::WindowStateChange) {
            return;
        }
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(pEvent)->oldState();
        const Qt::WindowStates now = windowState();
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
            m_pImpl->Size(SIZE_MINIMIZED, size());
        } else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized)) {
            m_pImpl->Size(SIZE_MAXIMIZED, size());
        } else if (!(now & kSizedStates) && (before & kSizedStates)) {
            m_pImpl->Size(SIZE_RESTORED, size());
        }
    }

    void resizeEvent(QResizeEvent* pEvent) override {
        QDialog::resizeEvent(pEvent);
        if (!(windowState() & kSizedStates)) {
            m_pImpl->Size(SIZE_RESTORED, pEvent->size());
        }
    }

    bool event(QEvent* pEvent) override {
        if (pEvent->type() == PostedMessageType()) {
            const auto* pMessage = static_cast<PostedMessageEvent*>(pEvent);
            if (m_pImpl->pEvents != nullptr) {
                m_pImpl->pEvents->OnMessage(pMessage->m_message, pMessage->m_wParam,
                                            pMessage->m_lParam);
            }
            return true;
        }
        return QDialog::event(pEvent);
    }

  private:
    QtDialogWindow::Impl* m_pImpl;
};

QtDialogWindow::QtDialogWindow(const DialogTemplate& dialogTemplate, WindowEvents* pEvents,
                               QtDialogWindow* pParent)
    : m_pImpl(std::make_unique<Impl>()) {
    Impl& d = *m_pImpl;
    d.pOwner = this;
    d.pEvents = pEvents;
    d.pParent = pParent;
    d.pWidget = new DialogWidget(&d, pParent != nullptr ? pParent->Widget() : nullptr);
    DialogWidget* pWidget = d.pWidget;
    pWidget->setProperty(kOwnerProperty, QVariant::fromValue(static_cast<void*>(this)));
    pWidget->setObjectName(QStringLiteral("dialog%1").arg(dialogTemplate.nId));
    pWidget->setWindowTitle(FromText(dialogTemplate.pszCaption));
    if (pParent == nullptr) {
        // A main window: it can be minimised.
        pWidget->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    }
    d.pTimers = std::make_unique<TimerSet>(pWidget, [&d](UINT nId) {
        if (d.pEvents != nullptr) {
            d.pEvents->OnTimer(nId);
        }
    });

    auto* pGrid = new QGridLayout;
    pGrid->setHorizontalSpacing(16);
    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch(1);
    for (int i = 0; i < dialogTemplate.nItems; ++i) {
        const DialogItem& item = dialogTemplate.pItems[i];
        QWidget* pItem = nullptr;
        switch (item.kind) {
            case ItemKind::Icon: {
                auto* pLabel = new QLabel(pWidget);
                pLabel->setPixmap(DrawProgramIcon(static_cast<UINT>(item.nId))
                                      .pixmap(kIconItemSize, kIconItemSize));
                pLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
                pItem = pLabel;
                break;
            }
            case ItemKind::Heading:
            case ItemKind::Text: {
                auto* pLabel = new QLabel(FromText(item.pszText), pWidget);
                if (item.kind == ItemKind::Heading) {
                    QFont font = pLabel->font();
                    font.setBold(true);
                    font.setPointSizeF(font.pointSizeF() * 1.4);
                    pLabel->setFont(font);
                }
                pItem = pLabel;
                break;
            }
            case ItemKind::Button:
            case ItemKind::DefaultButton: {
                auto* pButton = new QPushButton(FromText(item.pszText), pWidget);
                pButton->setAutoDefault(false);
                pButton->setDefault(item.kind == ItemKind::DefaultButton);
                const int nId = item.nId;
                QObject::connect(pButton, &QPushButton::clicked, pWidget,
                                 [&d, nId]() { d.Command(nId); });
                pButtons->addWidget(pButton);
                pItem = pButton;
                break;
            }
        }
        if (item.kind != ItemKind::Button && item.kind != ItemKind::DefaultButton) {
            pGrid->addWidget(pItem, item.nRow, item.nColumn, item.nRowSpan, item.nColumnSpan);
        }
        if (item.nId != 0) {
            pItem->setObjectName(QStringLiteral("item%1").arg(item.nId));
            d.items[item.nId] = pItem;
        }
    }
    auto* pOuter = new QVBoxLayout(pWidget);
    pOuter->addLayout(pGrid);
    pOuter->addSpacing(12);
    pOuter->addLayout(pButtons);
    pOuter->setSizeConstraint(QLayout::SetFixedSize);
}

QtDialogWindow::~QtDialogWindow() {
    RemoveWindowIcons(GetSafeHwnd());
    m_pImpl->pTimers.reset();
    m_pImpl->pEvents = nullptr;
    delete m_pImpl->pWidget.data();  // NULL when the parent's widget took it along already
}

QWidget* QtDialogWindow::Widget() const {
    return m_pImpl->pWidget.data();
}

QtDialogWindow* QtDialogWindow::FromWidget(QWidget* pWidget) {
    if (pWidget == nullptr) {
        return nullptr;
    }
    return static_cast<QtDialogWindow*>(pWidget->property(kOwnerProperty).value<void*>());
}

QWidget* QtDialogWindow::Item(int nId) const {
    auto it = m_pImpl->items.find(nId);
    return it != m_pImpl->items.end() ? it->second : nullptr;
}

int QtDialogWindow::DoModal() {
    Impl& d = *m_pImpl;
    d.bEnded = false;
    d.nResult = IDCANCEL;
    d.pEvents->OnInitDialog();
    if (!d.bEnded && d.pWidget != nullptr) {
        if (d.pParent != nullptr) {
            d.pWidget->setWindowModality(Qt::WindowModal);
        }
        d.pWidget->show();
    }
    if (!d.bEnded && d.pWidget != nullptr) {
        d.bInLoop = true;
        if (d.pParent == nullptr) {
            QApplication::exec();
        } else {
            d.loop.exec(QEventLoop::DialogExec);
        }
        d.bInLoop = false;
    }
    if (d.pWidget != nullptr) {
        d.pWidget->hide();
    }
    d.pTimers->KillAll();
    d.pEvents->OnDestroy();
    return d.nResult;
}

void QtDialogWindow::EndDialog(int nResult) {
    Impl& d = *m_pImpl;
    d.nResult = nResult;
    d.bEnded = true;
    if (d.pWidget != nullptr) {
        d.pWidget->hide();
    }
    if (!d.bInLoop) {
        return;
    }
    if (d.pParent == nullptr) {
        // The program loop, and every loop running inside it (open message boxes and
        // dialogs), end.
        QCoreApplication::exit(nResult);
    } else {
        d.loop.exit(nResult);
    }
}

void QtDialogWindow::SetWindowText(LPCSTR pszText) {
    if (m_pImpl->pWidget != nullptr) {
        m_pImpl->pWidget->setWindowTitle(FromText(pszText));
    }
}

CString QtDialogWindow::GetWindowText() const {
    return m_pImpl->pWidget != nullptr ? ToText(m_pImpl->pWidget->windowTitle()) : CString();
}

void QtDialogWindow::SetIcon(HICON hIcon) {
    if (hIcon != nullptr && m_pImpl->pWidget != nullptr) {
        m_pImpl->pWidget->setWindowIcon(*static_cast<const QIcon*>(hIcon));
    }
}

void QtDialogWindow::SetDlgItemText(int nId, LPCSTR pszText) {
    QWidget* pItem = Item(nId);
    if (auto* pLabel = dynamic_cast<QLabel*>(pItem)) {
        pLabel->setText(FromText(pszText));
    } else if (auto* pButton = dynamic_cast<QPushButton*>(pItem)) {
        pButton->setText(FromText(pszText));
    }
}

CString QtDialogWindow::GetDlgItemText(int nId) const {
    QWidget* pItem = Item(nId);
    if (auto* pLabel = dynamic_cast<QLabel*>(pItem)) {
        return ToText(pLabel->text());
    }
    if (auto* pButton = dynamic_cast<QPushButton*>(pItem)) {
        return ToText(pButton->text());
    }
    return CString();
}

void QtDialogWindow::EnableDlgItem(int nId, BOOL bEnable) {
    if (QWidget* pItem = Item(nId)) {
        pItem->setEnabled(bEnable != FALSE);
    }
}

BOOL QtDialogWindow::IsDlgItemEnabled(int nId) const {
    QWidget* pItem = Item(nId);
    return pItem != nullptr && pItem->isEnabled();
}

BOOL QtDialogWindow::ShowWindow(int nCmdShow) {
    DialogWidget* pWidget = m_pImpl->pWidget;
    if (pWidget == nullptr) {
        return FALSE;
    }
    const BOOL bWasVisible = pWidget->isVisible();
    switch (nCmdShow) {
        case SW_HIDE:
            pWidget->hide();
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            pWidget->showNormal();
            BringToFront(pWidget);
            break;
        case SW_MINIMIZE:
            pWidget->showMinimized();
            break;
        case SW_SHOW:
        default:
            pWidget->show();
            BringToFront(pWidget);
            break;
    }
    return bWasVisible;
}

BOOL QtDialogWindow::IsWindowVisible() const {
    return m_pImpl->pWidget != nullptr && m_pImpl->pWidget->isVisible();
}

BOOL QtDialogWindow::IsIconic() const {
    return m_pImpl->pWidget != nullptr && m_pImpl->pWidget->isMinimized();
}

void QtDialogWindow::UpdateWindow() {
    if (m_pImpl->pWidget != nullptr && m_pImpl->pWidget->isVisible()) {
        m_pImpl->pWidget->repaint();
    }
}

void QtDialogWindow::CenterWindow() {
    DialogWidget* pWidget = m_pImpl->pWidget;
    if (pWidget == nullptr) {
        return;
    }
    pWidget->adjustSize();
    QRect area;
    if (m_pImpl->pParent != nullptr && m_pImpl->pParent->Widget() != nullptr) {
        area = m_pImpl->pParent->Widget()->frameGeometry();
    } else if (QScreen* pScreen = pWidget->screen()) {
        area = pScreen->availableGeometry();
    }
    if (area.isValid()) {
        QRect frame = pWidget->frameGeometry();
        frame.moveCenter(area.center());
        pWidget->move(frame.topLeft());
    }
}

void QtDialogWindow::SetTimer(UINT nIdEvent, UINT nElapse) {
    m_pImpl->pTimers->Set(nIdEvent, nElapse);
}

void QtDialogWindow::KillTimer(UINT nIdEvent) {
    m_pImpl->pTimers->Kill(nIdEvent);
}

BOOL QtDialogWindow::IsTimerRunning(UINT nIdEvent) const {
    return m_pImpl->pTimers->IsRunning(nIdEvent);
}

void QtDialogWindow::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pImpl->pWidget != nullptr) {
        QCoreApplication::postEvent(m_pImpl->pWidget.data(),
                                    new PostedMessageEvent(message, wParam, lParam));
    }
}

}  // namespace platform::ui
