// The dialog data exchange of the administration pages and entry dialogs: a field of the
// edited objects and the control that shows it, in both directions.
//
// A CDataExchange loads (bSaveAndValidate FALSE: the fields into the controls) or saves (the
// controls' texts checked and taken into the fields). The exchange functions below each bind
// one field to one control: texts with a largest length in bytes (kTextLimit as a rule,
// EDIT_NO_LIMIT for none), unsigned numbers with a range, check boxes, combo-box texts.
// Loading also sets each edit's typing limit from its exchange; a stored text that is longer
// is still shown whole, and saving it refuses it. Numbers are plain edits: any text may be
// typed, and saving refuses what is not a decimal number within the range.
//
// The first failure of a save shows a message box with only an OK button through the installed
// prompter (the exchange's window as its parent), moves the focus to its control and stops the
// exchange: every later exchange function does nothing. A page keeps the fields saved before
// the failure; an entry dialog's exchange is all-or-nothing (bAllOrNothing): at the failure every
// field it had taken goes back to its old value. The undo runs inside Fail, while the exchange
// function that took each field is still running, so a dialog may exchange a local variable of
// its DoDataExchange. The program's own checks run in the same exchange after the standard ones
// and fail through Fail.
//
// No state beyond one exchange; the window thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/string.h"
#include "platform/types.h"
#include "platform/ui/window.h"

// The largest length of names, paths and texts unless a page says otherwise.
constexpr int kTextLimit = 260;
// The top of a number field's range where its setting is a 16-bit count or a port, and the top
// of the stepper beside a number field (an up-down control counts to 32767).
constexpr DWORD kMaxNumber = 65535;
constexpr int kSpinUpper = 32767;

class CDataExchange {
  public:
    CDataExchange(platform::ui::Window* pWnd, BOOL bSaveAndValidate, BOOL bAllOrNothing = FALSE);
    ~CDataExchange();
    CDataExchange(const CDataExchange&) = delete;
    CDataExchange& operator=(const CDataExchange&) = delete;

    // TRUE once a check failed: the exchange has stopped.
    BOOL Failed() const { return m_bFailed; }
    // The exchange goes on (no failure yet).
    BOOL Active() const { return !m_bFailed; }
    // A failed check at control nId: the message, the focus, the end of the exchange. A NULL
    // message shows none (the check has told the person already).
    void Fail(int nId, LPCSTR pszMessage);
    // Takes value into target (undone by a failure of an all-or-nothing exchange).
    template <class T>
    void Take(T& target, const T& value) {
        if (m_bAllOrNothing) {
            m_undo.push_back([&target, old = target]() { target = old; });
        }
        target = value;
    }
    // Ends the exchange. TRUE when nothing failed.
    BOOL Finish();

    const BOOL m_bSaveAndValidate;
    platform::ui::Window* const m_pDlgWnd;

  private:
    const BOOL m_bAllOrNothing;
    BOOL m_bFailed = FALSE;
    BOOL m_bFinished = FALSE;
    std::vector<std::function<void()>> m_undo;
};

// The text of edit (or combo box) nId; at most nMaxBytes bytes when saving.
void DDX_Text(CDataExchange* pDX, int nId, CString& value, int nMaxBytes = kTextLimit);
// An unsigned number in edit nId, nMin to nMax when saving.
void DDX_Number(CDataExchange* pDX, int nId, DWORD& value, DWORD nMin, DWORD nMax);
// A check box.
void DDX_Check(CDataExchange* pDX, int nId, BOOL& value);
// The text of the edit part of combo box nId; at most nMaxBytes bytes when saving.
void DDX_CBString(CDataExchange* pDX, int nId, CString& value, int nMaxBytes = kTextLimit);

// The decimal number in text (blanks around it allowed), or FALSE when it is none or above
// nMax's width; exposed for the pages' own checks.
BOOL ParseUnsigned(const CString& text, unsigned long long* pnValue);
