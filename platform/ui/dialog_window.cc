// QtDialogWindow: dialog windows over QDialog.
#include "platform/ui/dialog_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <map>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_bytes.h"
#include "platform/ui/timer_set.h"
#include "platform/ui/tray_icon.h"

namespace platform::ui {

namespace {

// The widget property that leads from a widget back to its QtDialogWindow.
constexpr char kOwnerProperty[] = "portolanDialogWindow";
// The size an icon item is drawn at.
constexpr int kIconItemSize = 48;

// Registered with Qt on the first call and the same from then on, so that posting and
// DialogWidget::event() agree on the type.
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
    return ShowBytes(psz);
}

CString ToText(const QString& text) {
    const QByteArray bytes = TypedBytes(text);
    return CString(bytes.constData(), static_cast<int>(bytes.size()));
}

CString ToCString(const QByteArray& bytes) {
    return CString(bytes.constData(), static_cast<int>(bytes.size()));
}

// The roles of a list or combo row: its item data and the bytes of its text.
constexpr int kItemDataRole = Qt::UserRole;
// GetItemText() answers from these bytes and not from the text shown in the row.
constexpr int kItemBytesRole = Qt::UserRole + 1;

// Sizes the controls start from; the layout may widen them.
constexpr int kEditWidth = 180;
constexpr int kNumberWidth = 90;  // an edit with a stepper
constexpr int kWrapLength = 60;   // characters of a text that fits on one line
constexpr int kMultiLineWidth = 420;
constexpr int kMultiLineHeight = 180;
constexpr int kListWidth = 360;
constexpr int kListHeight = 140;
constexpr int kTabsWidth = 520;
constexpr int kTabsHeight = 340;

// Shows bytes in a line edit: the limit grows to the text, so that nothing is cut.
void SetLineText(QLineEdit* pEdit, int nLimit, const QByteArray& bytes) {
    const QString shown = ShowBytes(bytes);
    // The limit is raised before the text is set, because QLineEdit cuts a text to its maximum
    // length. With a limit of 10 and a text of 14 characters the maximum becomes 14, until
    // ShrinkToLimit() brings it down again.
    pEdit->setMaxLength(std::max<qsizetype>(nLimit, shown.size()));
    pEdit->setText(shown);
    RememberBytes(pEdit, bytes, shown);
}

// The states whose sizes DialogWidget::changeEvent() reports; resizeEvent() stays silent while one
// of them is set.
constexpr Qt::WindowStates kSizedStates = Qt::WindowMinimized | Qt::WindowMaximized;

// Brings a shown window to the front (a screen nobody sees has no front).
void BringToFront(QWidget* pWidget) {
    if (!IsScreenOffscreen()) {
        pWidget->raise();
        pWidget->activateWindow();
    }
}

}  // namespace

// Declared ahead because Impl points to the widget, while the widget's methods need the whole of
// Impl.
class DialogWidget;

// The state behind one window. DialogWidget, the signal handlers and the timer callback all keep
// its address, so it must outlive the widget; the destructor sees to that by deleting the widget
// first.
struct QtDialogWindow::Impl {
    QtDialogWindow* pOwner = nullptr;
    // Cleared by the destructor before the widget goes, so the callbacks check it each time.
    WindowEvents* pEvents = nullptr;
    QtDialogWindow* pParent = nullptr;
    bool bEmbedded = false;  // a tab page
    // Not an owner. It turns null by itself when Qt deletes the widget with its parent, which is
    // why the methods test it before use.
    QPointer<DialogWidget> pWidget;
    // By item number; the widgets belong to their Qt parents. Items numbered 0 are not entered,
    // and a repeated number keeps the last widget.
    std::map<int, QWidget*> items;
    std::map<int, int> limits;                      // edit limits, by item
    std::map<int, int> shownTabs;                   // the tab each tabs item shows
    std::map<int, std::vector<QWidget*>> tabPages;  // the page holders of each tabs item
    // How many wait cursors this window has set and not yet taken back.
    int nWaitCursors = 0;
    std::unique_ptr<TimerSet> pTimers;
    // Runs only for a window with a parent; one without a parent runs the application's loop.
    QEventLoop loop;
    // Tells EndDialog() whether there is a loop to leave.
    bool bInLoop = false;
    // Set by EndDialog(). DoModal() reads it to skip showing the window and running the loop if
    // the dialog ended while it was being set up.
    bool bEnded = false;
    int nResult = IDCANCEL;

    void Command(int nId) {
        if (pEvents != nullptr) {
            pEvents->OnCommand(nId);
        }
    }
    void Notify(int nId, UINT nCode) {
        if (pEvents != nullptr) {
            pEvents->OnControlNotify(nId, nCode);
        }
    }
    // An item that LimitText() was never called for has no limit.
    int Limit(int nId) const {
        auto it = limits.find(nId);
        return it != limits.end() ? it->second : EDIT_NO_LIMIT;
    }
    // After the person typed: a limit that had grown to a longer stored text shrinks back.
    void ShrinkToLimit(int nId, QLineEdit* pEdit) {
        const int nLimit = Limit(nId);
        if (pEdit->maxLength() > nLimit) {
            // Never below the present length, or QLineEdit would cut the text. With a limit of 10
            // and a stored text of 14, deleting two characters lowers the maximum to 12, and from
            // 10 characters down it stays at 10.
            pEdit->setMaxLength(std::max<qsizetype>(nLimit, pEdit->text().size()));
        }
    }
    QWidget* MakeItem(const DialogItem& item, QWidget* pParentWidget, QWidget* pBefore);
    void TabChanged(int nId, QTabWidget* pTabs, int nIndex);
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
        // Ignoring the event keeps the window open. It goes away when the code that handles
        // IDCANCEL calls EndDialog().
        pEvent->ignore();
        m_pImpl->Command(IDCANCEL);
    }
    // Escape. In a tab page, it is the Escape of the window that holds the tabs.
    void reject() override {
        if (m_pImpl->bEmbedded) {
            // window() is the top-level dialog even from a page nested in another page. Its own
            // reject() then sends IDCANCEL to its events, not to the page's.
            if (auto* pTop = qobject_cast<QDialog*>(window()); pTop != nullptr && pTop != this) {
                pTop->reject();
            }
            return;
        }
        m_pImpl->Command(IDCANCEL);
    }
    // QDialog's own version would hide the window and set a result. Left empty, so that ending the
    // dialog stays with EndDialog().
    void accept() override {}

    // Enter in a tab page goes on to the window that holds the tabs (its default button).
    void keyPressEvent(QKeyEvent* pEvent) override {
        if (m_pImpl->bEmbedded &&
            (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter)) {
            // An ignored key event goes on to the parent widget. QDialog's handling would look for
            // a default button in the page itself.
            pEvent->ignore();
            return;
        }
        QDialog::keyPressEvent(pEvent);
    }

    void changeEvent(QEvent* pEvent) override {
        QDialog::changeEvent(pEvent);
        if (pEvent->type() != QEvent::WindowStateChange) {
            return;
        }
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(pEvent)->oldState();
        const Qt::WindowStates now = windowState();
        // Each branch asks for a state that was just entered or left, not one that merely holds.
        // Going from minimised to maximised reports SIZE_MAXIMIZED; going from maximised to normal
        // reaches the last branch and reports SIZE_RESTORED.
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
        // A size that comes from minimising or maximising is left to changeEvent(), so it is not
        // reported as SIZE_RESTORED too.
        if (!(windowState() & kSizedStates)) {
            m_pImpl->Size(SIZE_RESTORED, pEvent->size());
        }
    }

    bool event(QEvent* pEvent) override {
        // The receiving end of PostMessage(): OnMessage() runs from the event loop, after the
        // poster has returned. The cast relies on the registered type being used for
        // PostedMessageEvent alone.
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

// Makes the widget for one template item and connects its signals to Command(), Notify() or
// TabChanged(); the constructor places it in a layout. pBefore is the item made just before, which
// only a stepper uses. The dialog's widget is the context of the connections, so they end with it.
QWidget* QtDialogWindow::Impl::MakeItem(const DialogItem& item, QWidget* pParentWidget,
                                        QWidget* pBefore) {
    const int nId = item.nId;
    switch (item.kind) {
        case ItemKind::Icon: {
            auto* pLabel = new QLabel(pParentWidget);
            pLabel->setPixmap(
                DrawProgramIcon(static_cast<UINT>(item.nId)).pixmap(kIconItemSize, kIconItemSize));
            pLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
            return pLabel;
        }
        case ItemKind::Heading:
        case ItemKind::Text: {
            auto* pLabel = new QLabel(FromText(item.pszText), pParentWidget);
            RememberBytes(pLabel, QByteArray(item.pszText != nullptr ? item.pszText : ""),
                          pLabel->text());
            if (item.kind == ItemKind::Heading) {
                QFont font = pLabel->font();
                font.setBold(true);
                // A heading is bold and 1.4 times the normal size: 10 points become 14.
                font.setPointSizeF(font.pointSizeF() * 1.4);
                pLabel->setFont(font);
            } else {
                // Long texts and texts across columns wrap instead of widening the window.
                pLabel->setWordWrap(item.nColumnSpan > 1 || pLabel->text().size() > kWrapLength);
            }
            return pLabel;
        }
        case ItemKind::Button:
        case ItemKind::DefaultButton: {
            auto* pButton = new QPushButton(FromText(item.pszText), pParentWidget);
            // In a QDialog, push buttons are auto-default, and the one with the focus would take
            // over Enter. Turned off, so that Enter stays with the DefaultButton item.
            pButton->setAutoDefault(false);
            pButton->setDefault(item.kind == ItemKind::DefaultButton);
            QObject::connect(pButton, &QPushButton::clicked, pParentWidget,
                             [this, nId]() { Command(nId); });
            return pButton;
        }
        case ItemKind::CheckBox: {
            auto* pBox = new QCheckBox(FromText(item.pszText), pParentWidget);
            // clicked comes from the person only. CheckDlgButton() uses setChecked(), which does
            // not send it, so setting a box from code causes no OnCommand().
            QObject::connect(pBox, &QCheckBox::clicked, pParentWidget,
                             [this, nId]() { Command(nId); });
            return pBox;
        }
        case ItemKind::Edit:
        case ItemKind::PasswordEdit: {
            auto* pEdit = new QLineEdit(pParentWidget);
            // Replaces QLineEdit's own built-in maximum of 32767 characters.
            pEdit->setMaxLength(EDIT_NO_LIMIT);
            pEdit->setMinimumWidth(kEditWidth);
            if (item.kind == ItemKind::PasswordEdit) {
                pEdit->setEchoMode(QLineEdit::Password);
            }
            // textEdited is sent for typing but not for setText(), so SetDlgItemText() causes no
            // EN_CHANGE. The limit is adjusted before the notification, so the handler finds it up
            // to date.
            QObject::connect(pEdit, &QLineEdit::textEdited, pParentWidget, [this, nId, pEdit]() {
                ShrinkToLimit(nId, pEdit);
                Notify(nId, EN_CHANGE);
            });
            return pEdit;
        }
        case ItemKind::MultiLineEdit: {
            auto* pEdit = new QPlainTextEdit(pParentWidget);
            pEdit->setMinimumSize(kMultiLineWidth, kMultiLineHeight);
            pEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
            // Tab moves to the next control instead of entering a tab character.
            pEdit->setTabChangesFocus(true);
            // QPlainTextEdit has no signal for typing alone: this one is also sent when code sets
            // the text, so SetDlgItemText() blocks it.
            QObject::connect(pEdit, &QPlainTextEdit::textChanged, pParentWidget,
                             [this, nId]() { Notify(nId, EN_CHANGE); });
            return pEdit;
        }
        case ItemKind::ListBox: {
            auto* pList = new QListWidget(pParentWidget);
            pList->setMinimumSize(kListWidth, kListHeight);
            pList->setSelectionMode(QAbstractItemView::SingleSelection);
            // The view does not take ownership of a delegate; the list as its parent does.
            pList->setItemDelegate(new TabStopDelegate(pList));
            // Sent for changes made by code as well. ResetContent(), AddString() and SetCurSel()
            // block the list's signals, so that LBN_SELCHANGE means the person moved.
            QObject::connect(pList, &QListWidget::currentRowChanged, pParentWidget,
                             [this, nId]() { Notify(nId, LBN_SELCHANGE); });
            QObject::connect(pList, &QListWidget::itemDoubleClicked, pParentWidget,
                             [this, nId]() { Notify(nId, LBN_DBLCLK); });
            return pList;
        }
        case ItemKind::ComboBox: {
            auto* pCombo = new QComboBox(pParentWidget);
            pCombo->setEditable(true);
            // Enter in the edit part must not add the typed text as a new row; rows come from
            // AddString().
            pCombo->setInsertPolicy(QComboBox::NoInsert);
            pCombo->setMinimumWidth(kEditWidth);
            QLineEdit* pEdit = pCombo->lineEdit();
            pEdit->setMaxLength(EDIT_NO_LIMIT);
            QObject::connect(pEdit, &QLineEdit::textEdited, pParentWidget, [this, nId, pEdit]() {
                ShrinkToLimit(nId, pEdit);
                Notify(nId, CBN_EDITCHANGE);
            });
            // activated is sent when the person picks a row, not when code sets the index. The
            // row's stored bytes go into the edit before the notification, so a handler that calls
            // GetDlgItemText() gets the chosen row.
            QObject::connect(pCombo, &QComboBox::activated, pParentWidget,
                             [this, nId, pCombo, pEdit](int nIndex) {
                                 const QByteArray bytes =
                                     pCombo->itemData(nIndex, kItemBytesRole).toByteArray();
                                 SetLineText(pEdit, Limit(nId), bytes);
                                 Notify(nId, CBN_SELCHANGE);
                             });
            return pCombo;
        }
        case ItemKind::UpDown: {
            // The item before must be an edit. Otherwise this is null and the stepper does nothing
            // when clicked.
            auto* pBuddy = qobject_cast<QLineEdit*>(pBefore);
            // The change is reported under the edit's number, not the stepper's. The edit is in
            // items already, because the constructor enters each item before it makes the next; an
            // edit numbered 0 is not, and leaves 0 here.
            int nBuddy = 0;
            for (const auto& entry : items) {
                if (entry.second == pBefore) {
                    nBuddy = entry.first;
                }
            }
            // The stepper sets the text with setText(), which the edit's textEdited connection
            // does not see. This callback sends the EN_CHANGE in its place.
            return new UpDownControl(
                pBuddy, [this, nBuddy]() { Notify(nBuddy, EN_CHANGE); }, pParentWidget);
        }
        case ItemKind::Tabs: {
            auto* pTabs = new QTabWidget(pParentWidget);
            pTabs->setMinimumSize(kTabsWidth, kTabsHeight);
            // No tab is shown yet; TabChanged() takes the first index it gets without asking.
            shownTabs[nId] = -1;
            QObject::connect(pTabs, &QTabWidget::currentChanged, pParentWidget,
                             [this, nId, pTabs](int nIndex) { TabChanged(nId, pTabs, nIndex); });
            return pTabs;
        }
    }
    return nullptr;
}

// Lets the dialog's code decide about a tab change. With tab 0 shown and tab 2 clicked, the widget
// is put back to 0 and OnTabSelect() gets 2; the code then calls SelectTab() to go there, or does
// nothing to stay.
void QtDialogWindow::Impl::TabChanged(int nId, QTabWidget* pTabs, int nIndex) {
    const int nShown = shownTabs[nId];
    if (nIndex == nShown || nShown < 0) {
        shownTabs[nId] = nIndex;  // the first tab added shows by itself
        return;
    }
    // Qt has switched already: back to the tab shown, and the code decides.
    {
        // Without the blocker, going back would send currentChanged and come in here again.
        const QSignalBlocker blocker(pTabs);
        pTabs->setCurrentIndex(nShown);
    }
    if (pEvents != nullptr) {
        pEvents->OnTabSelect(nId, nIndex);
    }
}

// Builds one of three kinds of window: a tab page when pEmbedIn is given, a child dialog when only
// pParent is, and a main window when neither is. The order of the template's items matters: a text
// labels the control right after it, and a stepper belongs to the edit right before it.
QtDialogWindow::QtDialogWindow(const DialogTemplate& dialogTemplate, WindowEvents* pEvents,
                               QtDialogWindow* pParent, QWidget* pEmbedIn)
    : m_pImpl(std::make_unique<Impl>()) {
    Impl& d = *m_pImpl;
    d.pOwner = this;
    d.pEvents = pEvents;
    d.pParent = pParent;
    d.bEmbedded = pEmbedIn != nullptr;
    QWidget* pParentWidget = pEmbedIn;
    if (pParentWidget == nullptr && pParent != nullptr) {
        pParentWidget = pParent->Widget();
    }
    // Nothing here owns the widget: either the destructor deletes it or the Qt parent does,
    // whichever comes first.
    d.pWidget = new DialogWidget(&d, pParentWidget);
    DialogWidget* pWidget = d.pWidget;
    // FromWidget() reads this property to get from the widget back to this object.
    pWidget->setProperty(kOwnerProperty, QVariant::fromValue(static_cast<void*>(this)));
    pWidget->setObjectName(QStringLiteral("dialog%1").arg(dialogTemplate.nId));
    pWidget->setWindowTitle(FromText(dialogTemplate.pszCaption));
    if (d.bEmbedded) {
        // A QDialog is a window of its own even with a parent; this flag makes it an ordinary
        // child that sits inside the tab.
        pWidget->setWindowFlags(Qt::Widget);
    } else if (pParent == nullptr) {
        // A main window: it can be minimised.
        pWidget->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    }
    // Holding Impl by reference works because Impl lives on the heap at a fixed address, and the
    // destructor drops the timers before Impl goes.
    d.pTimers = std::make_unique<TimerSet>(pWidget, [&d](UINT nId) {
        if (d.pEvents != nullptr) {
            d.pEvents->OnTimer(nId);
        }
    });

    auto* pGrid = new QGridLayout;
    pGrid->setHorizontalSpacing(16);
    auto* pButtons = new QHBoxLayout;
    // The stretch comes first, so the buttons gather at the right.
    pButtons->addStretch(1);
    QWidget* pBefore = nullptr;
    // Set together with pBefore: where pBefore is not null, this points to its entry in the
    // template.
    const DialogItem* pBeforeItem = nullptr;
    for (int i = 0; i < dialogTemplate.nItems; ++i) {
        const DialogItem& item = dialogTemplate.pItems[i];
        QWidget* pItem = d.MakeItem(item, pWidget, pBefore);
        // Buttons line up in the bottom row in template order; their row and column in the
        // template are not used.
        if (item.kind == ItemKind::Button || item.kind == ItemKind::DefaultButton) {
            pButtons->addWidget(pItem);
        } else if (item.kind == ItemKind::UpDown && qobject_cast<QLineEdit*>(pBefore) != nullptr) {
            // The stepper sits right beside its edit, in the edit's cell.
            pGrid->removeWidget(pBefore);
            // A small widget holding the edit and the stepper takes over the edit's place. The
            // cell and spans come from the edit's entry, and the stepper's own are not used.
            auto* pPair = new QWidget(pWidget);
            auto* pPairLayout = new QHBoxLayout(pPair);
            pPairLayout->setContentsMargins(0, 0, 0, 0);
            pPairLayout->setSpacing(2);
            pBefore->setMinimumWidth(0);
            // Takes the place of the minimum of 180 pixels that MakeItem() gave the edit.
            pBefore->setFixedWidth(kNumberWidth);
            pPairLayout->addWidget(pBefore);
            pPairLayout->addWidget(pItem);
            pPairLayout->addStretch(1);
            pGrid->addWidget(pPair, pBeforeItem->nRow, pBeforeItem->nColumn, pBeforeItem->nRowSpan,
                             pBeforeItem->nColumnSpan);
        } else {
            pGrid->addWidget(pItem, item.nRow, item.nColumn, item.nRowSpan, item.nColumnSpan);
        }
        // A label before a control is its label: its & marks the control's mnemonic.
        if (auto* pLabel = qobject_cast<QLabel*>(pBefore);
            pLabel != nullptr && pBeforeItem->kind == ItemKind::Text &&
            pItem->focusPolicy() != Qt::NoFocus && item.kind != ItemKind::Button &&
            item.kind != ItemKind::DefaultButton && item.kind != ItemKind::CheckBox) {
            // With a buddy set, Alt and the marked letter move the focus to that control. Buttons
            // and check boxes are left out above, as they carry their own text.
            pLabel->setBuddy(item.kind == ItemKind::ComboBox
                                 ? static_cast<QWidget*>(qobject_cast<QComboBox*>(pItem))
                                 : pItem);
        }
        // The object name lets FindItem() reach this item from the window that holds the tabs,
        // whose own map does not contain the items of its pages.
        if (item.nId != 0) {
            pItem->setObjectName(QStringLiteral("item%1").arg(item.nId));
            d.items[item.nId] = pItem;
        }
        // Moves on only after the item is placed and entered, since the next item may need it as
        // its edit or be labelled by it.
        pBefore = pItem;
        pBeforeItem = &item;
    }
    // A label that labels no control shows its & marks as the dialog would: not at all.
    for (auto* pLabel : pWidget->findChildren<QLabel*>()) {
        // Runs after the loop, when the buddies are known. A QLabel without a buddy would show the
        // & itself.
        if (pLabel->buddy() == nullptr && pLabel->text().contains(QLatin1Char('&'))) {
            QString text = pLabel->text();
            // Drops each & and keeps the character after it: "&Name" becomes "Name", and "A && B"
            // becomes "A & B".
            text.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
            // The bytes were stored beside the text with its & marks. They are stored again beside
            // the changed text, which is what GetDlgItemText() will hand to RecallBytes().
            const QVariant bytes = pLabel->property("portolanBytes");
            pLabel->setText(text);
            RememberBytes(pLabel, bytes.toByteArray(), text);
        }
    }
    auto* pOuter = new QVBoxLayout(pWidget);
    pOuter->addLayout(pGrid);
    if (d.bEmbedded) {
        // A page may be taller than its content; the stretch takes up the rest and keeps the
        // buttons at the bottom.
        pOuter->addStretch(1);
        pOuter->addLayout(pButtons);
    } else {
        pOuter->addSpacing(12);
        pOuter->addLayout(pButtons);
        // The window keeps to the size its layout asks for, so the person cannot resize it, and it
        // follows when items are shown, hidden or given longer texts.
        pOuter->setSizeConstraint(QLayout::SetFixedSize);
    }
}

QtDialogWindow::~QtDialogWindow() {
    // Override cursors are a stack shared by the whole application, so one left behind would
    // outlast this window.
    while (m_pImpl->nWaitCursors > 0) {
        EndWaitCursor();
    }
    RemoveWindowIcons(GetSafeHwnd());
    // The timers go first, since their callback uses Impl and the events.
    m_pImpl->pTimers.reset();
    // Deleting widgets can still send signals. With the events cleared, Command(), Notify() and
    // Size() drop them instead of calling into the owner during destruction.
    m_pImpl->pEvents = nullptr;
    delete m_pImpl->pWidget.data();  // NULL when the parent's widget took it along already
}

QWidget* QtDialogWindow::Widget() const {
    return m_pImpl->pWidget.data();
}

// Looks at this one widget and not at its parents; a widget without the property gives null.
QtDialogWindow* QtDialogWindow::FromWidget(QWidget* pWidget) {
    if (pWidget == nullptr) {
        return nullptr;
    }
    return static_cast<QtDialogWindow*>(pWidget->property(kOwnerProperty).value<void*>());
}

// Null for an unknown number. The methods below mostly pass the result straight to qobject_cast,
// which turns null into null, so a wrong number does nothing there.
QWidget* QtDialogWindow::Item(int nId) const {
    auto it = m_pImpl->items.find(nId);
    return it != m_pImpl->items.end() ? it->second : nullptr;
}

// Unlike Item(), this also looks into the tab pages. It prefers this window's own item if visible,
// then a visible one of the same number in any page, then the own hidden one, and last the first
// hidden one found.
QWidget* QtDialogWindow::FindItem(int nId) const {
    QWidget* pFound = Item(nId);
    if ((pFound != nullptr && pFound->isVisible()) || m_pImpl->pWidget == nullptr) {
        return pFound;
    }
    const QString name = QStringLiteral("item%1").arg(nId);
    for (QWidget* pChild : m_pImpl->pWidget->findChildren<QWidget*>(name)) {
        // Keeps the first match as a fallback, but lets a visible one replace it and end the
        // search.
        if (pFound == nullptr || pChild->isVisible()) {
            pFound = pChild;
        }
        if (pChild->isVisible()) {
            break;
        }
    }
    return pFound;
}

// Runs the window from start to finish: OnInitDialog() before it is shown, the event loop until
// EndDialog(), then OnDestroy(). The result is IDCANCEL unless EndDialog() gave another. pEvents
// must not be null here.
int QtDialogWindow::DoModal() {
    Impl& d = *m_pImpl;
    d.bEnded = false;
    d.nResult = IDCANCEL;
    d.pEvents->OnInitDialog();
    // OnInitDialog() may already have called EndDialog(); then the window is never shown, but
    // OnDestroy() still runs.
    if (!d.bEnded && d.pWidget != nullptr) {
        if (d.pParent != nullptr) {
            d.pWidget->setWindowModality(Qt::WindowModal);
        }
        d.pWidget->show();
    }
    // Tested again because showing the window can run event code, such as OnSize(), that ends the
    // dialog.
    if (!d.bEnded && d.pWidget != nullptr) {
        d.bInLoop = true;
        // A window without a parent is the program's main window and runs the application's loop.
        // A child runs a loop of its own inside it.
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
    // Stopped before OnDestroy(), so that no OnTimer() follows it.
    d.pTimers->KillAll();
    d.pEvents->OnDestroy();
    return d.nResult;
}

// Returns to its caller at once; DoModal() goes on only when the running event handler has
// returned to the loop. Called from OnCommand() with IDOK, it stores IDOK, hides the window and
// stops the loop, and DoModal() then returns IDOK.
void QtDialogWindow::EndDialog(int nResult) {
    Impl& d = *m_pImpl;
    d.nResult = nResult;
    d.bEnded = true;
    if (d.pWidget != nullptr) {
        d.pWidget->hide();
    }
    // Called outside the loop, for instance from OnInitDialog(): bEnded is enough, as DoModal()
    // tests it before going further.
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
        // In this program an HICON points to a QIcon. The widget keeps its own copy of it.
        m_pImpl->pWidget->setWindowIcon(*static_cast<const QIcon*>(hIcon));
    }
}

// Finds out what the item is and sets its text without a change notification. For a combo it is
// the edit part that gets the text, not a row. The bytes are remembered beside the text shown, for
// GetDlgItemText().
void QtDialogWindow::SetDlgItemText(int nId, LPCSTR pszText) {
    QWidget* pItem = Item(nId);
    const QByteArray bytes(pszText != nullptr ? pszText : "");
    if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        pItem = pCombo->lineEdit();
    }
    if (auto* pEdit = qobject_cast<QLineEdit*>(pItem)) {
        SetLineText(pEdit, m_pImpl->Limit(nId), bytes);
    } else if (auto* pText = qobject_cast<QPlainTextEdit*>(pItem)) {
        const QString shown = ShowLines(bytes);
        {
            // textChanged would report this as typing; see the connection in MakeItem().
            const QSignalBlocker blocker(pText);
            pText->setPlainText(shown);
        }
        // Remembered beside what the editor gives back, which can differ from what it was given,
        // as in its line ends. GetDlgItemText() asks with the same call.
        RememberBytes(pText, bytes, pText->toPlainText());
    } else if (auto* pLabel = qobject_cast<QLabel*>(pItem)) {
        pLabel->setText(ShowBytes(bytes));
        if (pLabel->text().size() > kWrapLength) {
            pLabel->setWordWrap(true);
        }
        RememberBytes(pLabel, bytes, pLabel->text());
    } else if (auto* pButton = qobject_cast<QAbstractButton*>(pItem)) {
        pButton->setText(ShowBytes(bytes));
        RememberBytes(pButton, bytes, pButton->text());
    }
}

// Chooses the widget as SetDlgItemText() does and passes its present text to RecallBytes(). An
// unknown number or another kind of item gives an empty string.
CString QtDialogWindow::GetDlgItemText(int nId) const {
    QWidget* pItem = Item(nId);
    if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        pItem = pCombo->lineEdit();
    }
    if (auto* pEdit = qobject_cast<QLineEdit*>(pItem)) {
        return ToCString(RecallBytes(pEdit, pEdit->text()));
    }
    if (auto* pText = qobject_cast<QPlainTextEdit*>(pItem)) {
        return ToCString(RecallBytes(pText, pText->toPlainText()));
    }
    if (auto* pLabel = qobject_cast<QLabel*>(pItem)) {
        return ToCString(RecallBytes(pLabel, pLabel->text()));
    }
    if (auto* pButton = qobject_cast<QAbstractButton*>(pItem)) {
        return ToCString(RecallBytes(pButton, pButton->text()));
    }
    return CString();
}

void QtDialogWindow::LimitText(int nId, int nMaxChars) {
    // Zero or less means no limit. The number is kept for SetLineText() and ShrinkToLimit(), which
    // need it each time the text changes.
    m_pImpl->limits[nId] = nMaxChars > 0 ? nMaxChars : EDIT_NO_LIMIT;
    QWidget* pItem = Item(nId);
    if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        pItem = pCombo->lineEdit();
    }
    if (auto* pEdit = qobject_cast<QLineEdit*>(pItem)) {
        // A text that is already longer is not cut: a limit of 5 on 8 characters leaves the
        // maximum at 8 until typing shortens the text.
        pEdit->setMaxLength(std::max<qsizetype>(m_pImpl->Limit(nId), pEdit->text().size()));
    }
}

void QtDialogWindow::SetFocusItem(int nId) {
    QWidget* pItem = Item(nId);
    if (pItem == nullptr) {
        return;
    }
    pItem->setFocus(Qt::OtherFocusReason);
    if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        pItem = pCombo->lineEdit();
    }
    if (auto* pEdit = qobject_cast<QLineEdit*>(pItem)) {
        // Everything is selected, so that typing replaces the old text.
        pEdit->selectAll();
    } else if (auto* pText = qobject_cast<QPlainTextEdit*>(pItem)) {
        pText->selectAll();
    }
}

int QtDialogWindow::GetFocusItem() const {
    if (m_pImpl->pWidget == nullptr) {
        return 0;
    }
    // The focus may sit in an inner part, such as the edit of a combo, so the search climbs to the
    // first parent that is an item. Starting from the top-level window also serves tab pages. For
    // the window that holds the tabs, a focus inside a page leads to the number of the tabs item.
    for (QWidget* pFocus = m_pImpl->pWidget->window()->focusWidget(); pFocus != nullptr;
         pFocus = pFocus->parentWidget()) {
        for (const auto& entry : m_pImpl->items) {
            if (entry.second == pFocus) {
                return entry.first;
            }
        }
    }
    return 0;
}

void QtDialogWindow::CheckDlgButton(int nId, BOOL bCheck) {
    if (auto* pButton = qobject_cast<QAbstractButton*>(Item(nId))) {
        pButton->setChecked(bCheck != FALSE);
    }
}

BOOL QtDialogWindow::IsDlgButtonChecked(int nId) const {
    auto* pButton = qobject_cast<QAbstractButton*>(Item(nId));
    return pButton != nullptr && pButton->isChecked();
}

void QtDialogWindow::ShowDlgItem(int nId, BOOL bShow) {
    if (QWidget* pItem = Item(nId)) {
        pItem->setVisible(bShow != FALSE);
    }
}

void QtDialogWindow::ResetContent(int nId) {
    QWidget* pItem = Item(nId);
    // Clearing would otherwise send LBN_SELCHANGE. QSignalBlocker accepts null, so an unknown item
    // needs no test of its own.
    const QSignalBlocker blocker(pItem);
    if (auto* pList = qobject_cast<QListWidget*>(pItem)) {
        pList->clear();
    } else if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        pCombo->clear();
    }
}

// Appends a row and returns its 0-based index, or LB_ERR if the item is neither a list nor a
// combo. A null text adds an empty row, and item data starts at 0.
int QtDialogWindow::AddString(int nId, LPCSTR pszText) {
    QWidget* pItem = Item(nId);
    const QByteArray bytes(pszText != nullptr ? pszText : "");
    const QSignalBlocker blocker(pItem);
    if (auto* pList = qobject_cast<QListWidget*>(pItem)) {
        auto* pRow = new QListWidgetItem(ShowBytes(bytes));
        pRow->setData(kItemBytesRole, bytes);
        pRow->setData(kItemDataRole, QVariant::fromValue<qulonglong>(0));
        pList->addItem(pRow);
        return pList->count() - 1;
    }
    if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        // Qt makes the first row added to an empty combo current and copies it into the edit. The
        // text is saved here, and the current row is then set to none. Rows therefore have to be
        // added before SetCurSel(), not after.
        const QString edit = pCombo->lineEdit()->text();
        pCombo->addItem(ShowBytes(bytes));
        const int nIndex = pCombo->count() - 1;
        pCombo->setItemData(nIndex, bytes, kItemBytesRole);
        pCombo->setItemData(nIndex, QVariant::fromValue<qulonglong>(0), kItemDataRole);
        pCombo->setCurrentIndex(-1);
        pCombo->lineEdit()->setText(edit);  // adding a row leaves the edit part as it was
        return nIndex;
    }
    return LB_ERR;
}

int QtDialogWindow::GetCount(int nId) const {
    QWidget* pItem = Item(nId);
    if (auto* pList = qobject_cast<QListWidget*>(pItem)) {
        return pList->count();
    }
    if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        return pCombo->count();
    }
    return 0;
}

// An index out of range gives an empty string, the same as an empty row does.
CString QtDialogWindow::GetItemText(int nId, int nIndex) const {
    QWidget* pItem = Item(nId);
    if (auto* pList = qobject_cast<QListWidget*>(pItem)) {
        if (QListWidgetItem* pRow = pList->item(nIndex)) {
            return ToCString(pRow->data(kItemBytesRole).toByteArray());
        }
    } else if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        if (nIndex >= 0 && nIndex < pCombo->count()) {
            return ToCString(pCombo->itemData(nIndex, kItemBytesRole).toByteArray());
        }
    }
    return CString();
}

// An index out of range is ignored.
void QtDialogWindow::SetItemData(int nId, int nIndex, uintptr_t data) {
    QWidget* pItem = Item(nId);
    const QVariant value = QVariant::fromValue<qulonglong>(data);
    if (auto* pList = qobject_cast<QListWidget*>(pItem)) {
        if (QListWidgetItem* pRow = pList->item(nIndex)) {
            pRow->setData(kItemDataRole, value);
        }
    } else if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        if (nIndex >= 0 && nIndex < pCombo->count()) {
            pCombo->setItemData(nIndex, value, kItemDataRole);
        }
    }
}

// Returns 0 for an index out of range too, so the result alone does not tell that from a row whose
// data is 0.
uintptr_t QtDialogWindow::GetItemData(int nId, int nIndex) const {
    QWidget* pItem = Item(nId);
    if (auto* pList = qobject_cast<QListWidget*>(pItem)) {
        if (QListWidgetItem* pRow = pList->item(nIndex)) {
            return static_cast<uintptr_t>(pRow->data(kItemDataRole).toULongLong());
        }
    } else if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        if (nIndex >= 0 && nIndex < pCombo->count()) {
            return static_cast<uintptr_t>(pCombo->itemData(nIndex, kItemDataRole).toULongLong());
        }
    }
    return 0;
}

int QtDialogWindow::GetCurSel(int nId) const {
    QWidget* pItem = Item(nId);
    if (auto* pList = qobject_cast<QListWidget*>(pItem)) {
        const int nRow = pList->currentRow();
        // In Qt the current row and the selected row are separate things. A row that is current
        // but not selected counts as no selection.
        return nRow >= 0 && pList->item(nRow)->isSelected() ? nRow : LB_ERR;
    }
    if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        return pCombo->currentIndex() >= 0 ? pCombo->currentIndex() : CB_ERR;
    }
    return LB_ERR;
}

// Selects without notifying. An index out of range, such as -1, removes the selection, and for a
// combo also empties the edit.
void QtDialogWindow::SetCurSel(int nId, int nIndex) {
    QWidget* pItem = Item(nId);
    const QSignalBlocker blocker(pItem);
    if (auto* pList = qobject_cast<QListWidget*>(pItem)) {
        if (nIndex >= 0 && nIndex < pList->count()) {
            pList->setCurrentRow(nIndex);
        } else {
            pList->setCurrentRow(-1);
            pList->clearSelection();
        }
    } else if (auto* pCombo = qobject_cast<QComboBox*>(pItem)) {
        const bool bRow = nIndex >= 0 && nIndex < pCombo->count();
        pCombo->setCurrentIndex(bRow ? nIndex : -1);
        // setCurrentIndex() has put the row's text into the edit, but only up to the maximum
        // length. Setting it again lets the limit grow to the text and remembers the row's bytes.
        SetLineText(pCombo->lineEdit(), m_pImpl->Limit(nId),
                    bRow ? pCombo->itemData(nIndex, kItemBytesRole).toByteArray() : QByteArray());
    }
}

void QtDialogWindow::SetTabStops(int nId, const int* pnStops, int nStops) {
    auto* pList = qobject_cast<QListWidget*>(Item(nId));
    if (pList == nullptr) {
        return;
    }
    // dynamic_cast, because TabStopDelegate has no Q_OBJECT macro, which qobject_cast would need.
    if (auto* pDelegate = dynamic_cast<TabStopDelegate*>(pList->itemDelegate())) {
        // A count of zero or less leaves no set stops, so the default ones every 32 units apply
        // from the left.
        pDelegate->SetStops(std::vector<int>(pnStops, pnStops + std::max(0, nStops)));
        // The rows are painted on the viewport, so that is what must be redrawn.
        pList->viewport()->update();
    }
}

// A caller that turns drawing off before filling a list has to turn it on again, or the item stays
// unpainted.
void QtDialogWindow::SetRedraw(int nId, BOOL bRedraw) {
    if (QWidget* pItem = Item(nId)) {
        pItem->setUpdatesEnabled(bRedraw != FALSE);
    }
}

void QtDialogWindow::SetUpDownRange(int nId, int nLower, int nUpper) {
    if (auto* pUpDown = dynamic_cast<UpDownControl*>(Item(nId))) {
        pUpDown->SetRange(nLower, nUpper);
    }
}

// Adds an empty holder that CreateTabPage() fills later. The holder and the tab are both appended,
// so a tab's index is also its index in tabPages. Adding the first tab makes Qt select it, which
// TabChanged() accepts.
int QtDialogWindow::AddTab(int nId, LPCSTR pszTitle) {
    auto* pTabs = qobject_cast<QTabWidget*>(Item(nId));
    if (pTabs == nullptr) {
        return -1;
    }
    auto* pHolder = new QWidget;
    auto* pLayout = new QVBoxLayout(pHolder);
    pLayout->setContentsMargins(8, 8, 8, 8);
    const int nTab = pTabs->addTab(pHolder, FromText(pszTitle));
    m_pImpl->tabPages[nId].push_back(pHolder);
    return nTab;
}

// Builds a dialog inside the holder of a tab that AddTab() made. The caller owns the returned
// object, while its widget is also a Qt child of the holder.
std::unique_ptr<Window> QtDialogWindow::CreateTabPage(int nId, int nTab,
                                                      const DialogTemplate& dialogTemplate,
                                                      WindowEvents* pEvents) {
    // An unknown item gets an empty list here, so the range test below turns it down.
    std::vector<QWidget*>& holders = m_pImpl->tabPages[nId];
    if (nTab < 0 || nTab >= static_cast<int>(holders.size())) {
        return nullptr;
    }
    auto pPage = std::make_unique<QtDialogWindow>(dialogTemplate, pEvents, this, holders[nTab]);
    holders[nTab]->layout()->addWidget(pPage->Widget());
    // A dialog starts hidden and needs its own show(); it is then seen whenever its tab is the one
    // selected.
    pPage->Widget()->show();
    return pPage;
}

// The way for code to show a tab, also in answer to OnTabSelect(). It sends no OnTabSelect()
// itself.
void QtDialogWindow::SelectTab(int nId, int nTab) {
    auto* pTabs = qobject_cast<QTabWidget*>(Item(nId));
    if (pTabs == nullptr || nTab < 0 || nTab >= pTabs->count()) {
        return;
    }
    {
        const QSignalBlocker blocker(pTabs);
        pTabs->setCurrentIndex(nTab);
    }
    // The blocked signal did not reach TabChanged(), so the tab shown is recorded here. Otherwise
    // the next click would be put back to the old tab.
    m_pImpl->shownTabs[nId] = nTab;
}

int QtDialogWindow::GetSelectedTab(int nId) const {
    auto* pTabs = qobject_cast<QTabWidget*>(Item(nId));
    return pTabs != nullptr ? pTabs->currentIndex() : -1;
}

// Calls nest: each one needs its own EndWaitCursor().
void QtDialogWindow::BeginWaitCursor() {
    ++m_pImpl->nWaitCursors;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtDialogWindow::EndWaitCursor() {
    // A surplus call does nothing; it could otherwise take away a cursor that another window has
    // set.
    if (m_pImpl->nWaitCursors > 0) {
        --m_pImpl->nWaitCursors;
        QApplication::restoreOverrideCursor();
    }
}

void QtDialogWindow::SetFixedPitchFont(int nId) {
    if (QWidget* pItem = Item(nId)) {
        pItem->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }
}

BOOL QtDialogWindow::HasFixedPitchFont(int nId) const {
    QWidget* pItem = Item(nId);
    // QFontInfo describes the font really in use, which may differ from the one asked for.
    return pItem != nullptr && QFontInfo(pItem->font()).fixedPitch();
}

CString QtDialogWindow::GetClipboardText() const {
    const QClipboard* pClipboard = QGuiApplication::clipboard();
    return pClipboard != nullptr ? ToText(pClipboard->text()) : CString();
}

void QtDialogWindow::SetClipboardText(LPCSTR pszText) {
    if (QClipboard* pClipboard = QGuiApplication::clipboard()) {
        pClipboard->setText(FromText(pszText));
    }
}

unsigned long QtDialogWindow::GetNativeWindowId() const {
    // The offscreen platform makes up ids that name no window of any desktop.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return 0;
    }
    // The top-level window's id, so a tab page gives that of the window around it.
    return static_cast<unsigned long>(m_pImpl->pWidget->window()->winId());
}

// Without pEmbedIn the new window is a dialog of its own, modal to this one in DoModal(). Its
// widget is a child of this window's widget.
std::unique_ptr<Window> QtDialogWindow::CreateChildDialog(const DialogTemplate& dialogTemplate,
                                                          WindowEvents* pEvents) {
    return std::make_unique<QtDialogWindow>(dialogTemplate, pEvents, this);
}

void QtDialogWindow::EnableDlgItem(int nId, BOOL bEnable) {
    if (QWidget* pItem = Item(nId)) {
        pItem->setEnabled(bEnable != FALSE);
    }
}

// Qt also counts an item as disabled while a parent of it is disabled.
BOOL QtDialogWindow::IsDlgItemEnabled(int nId) const {
    QWidget* pItem = Item(nId);
    return pItem != nullptr && pItem->isEnabled();
}

BOOL QtDialogWindow::ShowWindow(int nCmdShow) {
    DialogWidget* pWidget = m_pImpl->pWidget;
    if (pWidget == nullptr) {
        return FALSE;
    }
    // Read before the switch changes it: the return value tells whether the window was visible
    // before the call.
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
        // Any other command is treated as SW_SHOW.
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
        // repaint() paints at once, so a new text is seen even if the caller goes on working
        // without returning to the event loop.
        m_pImpl->pWidget->repaint();
    }
}

// Centres over the parent's frame, or on the screen's usable area when there is no parent widget.
// With the centre at (500, 400) and a frame of 301 by 201, the top left corner goes to (350, 300).
void QtDialogWindow::CenterWindow() {
    DialogWidget* pWidget = m_pImpl->pWidget;
    if (pWidget == nullptr) {
        return;
    }
    // Brings the widget to its final size first, since the position is worked out from it.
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
        // Returns at once. Qt owns the event from here on and hands it to DialogWidget::event()
        // later, or drops it if the widget is deleted first.
        QCoreApplication::postEvent(m_pImpl->pWidget.data(),
                                    new PostedMessageEvent(message, wParam, lParam));
    }
}

}  // namespace platform::ui
