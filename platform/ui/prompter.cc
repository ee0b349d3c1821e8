// The screen's prompter: Qt message boxes and file dialogs, or standard error offscreen.
#include "platform/ui/prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <cstdio>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/dialog_window.h"

namespace platform::ui {

namespace {

// Puts questions to the person through modal Qt dialogs, or settles them without asking when the
// screen is offscreen. MessageBox turns the type flags into an icon, a button list and a default,
// then maps the clicked button back to a result through the same list. GetFileName uses strPath
// both as the starting place and as the result. Parents pass through WidgetOf, which gives null
// for a null pointer or another kind of Window, and the dialog then has no parent. Texts are taken
// as UTF-8.
QWidget* WidgetOf(Window* pParent) {
    auto* pWindow = dynamic_cast<QtDialogWindow*>(pParent);
    return pWindow != nullptr ? pWindow->Widget() : nullptr;
}

// A null or empty caption falls back to the application's display name, for file dialogs and the
// offscreen line too.
QString CaptionOf(LPCSTR pszCaption) {
    if (pszCaption != nullptr && *pszCaption != '\0') {
        return QString::fromUtf8(pszCaption);
    }
    return QApplication::applicationDisplayName();
}

// Pairs a Qt button with the result the caller expects. The position in the list decides which
// button counts as the second, wherever Qt's style places it on screen.
struct ButtonChoice {
    QMessageBox::StandardButton button;
    int nResult;
};

// The buttons of a message box type, first to last, and what each answers.
std::vector<ButtonChoice> ButtonsOf(UINT nType) {
    switch (nType & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        case MB_YESNOCANCEL:
            return {{QMessageBox::Yes, IDYES},
                    {QMessageBox::No, IDNO},
                    {QMessageBox::Cancel, IDCANCEL}};
        case MB_YESNO:
            return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        // An unlisted type still gets one button, so the list is never empty and its first entry
        // can be used unchecked.
        default:
            return {{QMessageBox::Ok, IDOK}};
    }
}

QMessageBox::Icon IconOf(UINT nType) {
    switch (nType & MB_ICONMASK) {
        case MB_ICONSTOP:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

class ScreenPrompter final : public Prompter {
  public:
    int MessageBox(Window* pParent, LPCSTR pszText, LPCSTR pszCaption, UINT nType) override {
        if (IsScreenOffscreen()) {
            // Nobody can click here, so the answer is chosen from the type alone and the text goes
            // to standard error.
            const int nAnswer = SafeAnswer(nType);
            std::fprintf(stderr, "%s: %s\n", CaptionOf(pszCaption).toUtf8().constData(),
                         pszText != nullptr ? pszText : "");
            return nAnswer;
        }
        QMessageBox box(IconOf(nType), CaptionOf(pszCaption), QString::fromUtf8(pszText),
                        QMessageBox::NoButton, WidgetOf(pParent));
        const std::vector<ButtonChoice> buttons = ButtonsOf(nType);
        for (const ButtonChoice& choice : buttons) {
            box.addButton(choice.button);
        }
        // MB_YESNO with MB_DEFBUTTON2 gives index 1, the No button. With a lone OK button the flag
        // is ignored, as index 1 would be past the end.
        const size_t nDefault = (nType & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
        box.setDefaultButton(buttons[nDefault].button);
        box.exec();
        // With no clicked button this is NoButton, which matches no entry, so control falls
        // through to the last return.
        const QMessageBox::StandardButton chosen = box.standardButton(box.clickedButton());
        for (const ButtonChoice& choice : buttons) {
            if (choice.button == chosen) {
                return choice.nResult;
            }
        }
        // Closed without a button (the close box, Escape, or the program ending meanwhile).
        return buttons.size() > 1 ? SafeAnswer(nType) : IDOK;
    }

    // On FALSE strPath keeps its old value. Offscreen counts as a cancelled dialog.
    BOOL GetFileName(Window* pParent, BOOL bOpen, LPCSTR pszTitle, LPCSTR pszFilter,
                     CString& strPath) override {
        if (IsScreenOffscreen()) {
            return FALSE;
        }
        const QString title = CaptionOf(pszTitle);
        const QString start = QString::fromUtf8(static_cast<LPCSTR>(strPath));
        const QString filter = pszFilter != nullptr ? QString::fromUtf8(pszFilter) : QString();
        const QString chosen =
            bOpen ? QFileDialog::getOpenFileName(WidgetOf(pParent), title, start, filter)
                  : QFileDialog::getSaveFileName(WidgetOf(pParent), title, start, filter);
        // Qt reports a cancelled file dialog as an empty name.
        if (chosen.isEmpty()) {
            return FALSE;
        }
        const QByteArray bytes = chosen.toUtf8();
        strPath = CString(bytes.constData(), static_cast<int>(bytes.size()));
        return TRUE;
    }
};

}  // namespace

std::unique_ptr<Prompter> CreateScreenPrompter() {
    return std::make_unique<ScreenPrompter>();
}

}  // namespace platform::ui
