// Dialog windows as the program's own code sees them, without any toolkit in view.
//
// The program's windows are dialogs: a caption, an icon, a few texts and buttons, laid out from
// a DialogTemplate (the stand-in of a dialog resource). The code that gives a dialog its
// behaviour implements WindowEvents; the windowing layer (platform/ui/qt_window_system) builds
// the window from the template and hands it back as a Window, through which the code shows,
// hides, retitles and times it, and which calls the WindowEvents handlers on the window thread
// as the person uses it: a button click is OnCommand with the button's id, the close box and
// the Escape key are OnCommand(IDCANCEL), a change of size is OnSize, a tick of a timer is
// OnTimer, a message posted with PostMessage is OnMessage.
//
// Window, WindowEvents and DialogControl are interfaces and inline helpers only, so code in
// any layer may be written against them without linking the windowing layer.
//
// Ownership: whoever creates a window owns it (std::unique_ptr); the window does not own its
// WindowEvents, which must outlive it. Threads: every call happens on the window thread.
#pragma once

#include <cstdint>

#include "platform/prompter.h"  // the dialog results IDOK, IDCANCEL, IDYES, IDNO
#include "platform/string.h"
#include "platform/types.h"

typedef void* HICON;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

// ---- show commands -------------------------------------------------------------------------
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

// ---- kinds of size change (OnSize) -------------------------------------------------------------
constexpr UINT SIZE_RESTORED = 0;
constexpr UINT SIZE_MINIMIZED = 1;
constexpr UINT SIZE_MAXIMIZED = 2;

// ---- mouse messages, as the notification icon reports them ----------------------------------
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_MBUTTONDOWN = 0x0207;

namespace platform::ui {

// What one item of a dialog is.
enum class ItemKind {
    Icon,           // the icon resource nId, drawn large
    Heading,        // a text in a larger, bold face
    Text,           // a static text; nId may be 0 for a fixed label
    Button,         // a push button; a click is OnCommand(nId)
    DefaultButton,  // the button that the Enter key presses
};

// One item. Texts, headings and icons sit in a grid at (nRow, nColumn); buttons sit in one row
// along the bottom, in template order.
struct DialogItem {
    ItemKind kind;
    int nId;
    LPCSTR pszText;
    int nRow = 0;
    int nColumn = 0;
    int nRowSpan = 1;
    int nColumnSpan = 1;
};

struct DialogTemplate {
    int nId;  // the template's number, for the record
    LPCSTR pszCaption;
    const DialogItem* pItems;
    int nItems;
};

// The handlers a dialog's code implements. Every one has a default that does nothing, except
// OnCommand, which turns IDOK into OnOK and IDCANCEL into OnCancel.
class WindowEvents {
  public:
    // Called by DoModal once the window exists, before it is shown. TRUE as usual.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnCommand(int nId) {
        if (nId == IDOK) {
            OnOK();
        } else if (nId == IDCANCEL) {
            OnCancel();
        }
    }
    virtual void OnOK() {}
    virtual void OnCancel() {}
    // The window was resized, minimised (SIZE_MINIMIZED), maximised or restored.
    virtual void OnSize(UINT nType, int cx, int cy) {
        (void)nType;
        (void)cx;
        (void)cy;
    }
    virtual void OnTimer(UINT nIdEvent) { (void)nIdEvent; }
    // A message posted to the window with PostMessage (or by the notification icon).
    virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        (void)message;
        (void)wParam;
        (void)lParam;
        return 0;
    }
    // The window's modal loop has ended; the window is about to go.
    virtual void OnDestroy() {}

  protected:
    ~WindowEvents() = default;
};

class Window {
  public:
    virtual ~Window() = default;

    // Runs the dialog: OnInitDialog, then the window is shown and the caller waits, handling
    // events, until EndDialog; OnDestroy follows. Returns the EndDialog result. A dialog
    // without a parent runs the program's main loop; one with a parent runs a loop of its own
    // and keeps its parent from input meanwhile.
    virtual int DoModal() = 0;
    // Hides the window and makes DoModal return nResult once the current handler returns.
    virtual void EndDialog(int nResult) = 0;

    virtual void SetWindowText(LPCSTR pszText) = 0;
    virtual CString GetWindowText() const = 0;
    virtual void SetIcon(HICON hIcon) = 0;

    virtual void SetDlgItemText(int nId, LPCSTR pszText) = 0;
    virtual CString GetDlgItemText(int nId) const = 0;
    virtual void EnableDlgItem(int nId, BOOL bEnable) = 0;
    virtual BOOL IsDlgItemEnabled(int nId) const = 0;

    // SW_HIDE, SW_SHOWNORMAL (shown and restored), SW_SHOW (shown in its current state),
    // SW_MINIMIZE, SW_RESTORE. Returns whether the window was visible before.
    virtual BOOL ShowWindow(int nCmdShow) = 0;
    virtual BOOL IsWindowVisible() const = 0;
    // TRUE while the window is minimised.
    virtual BOOL IsIconic() const = 0;
    // Paints what is due now.
    virtual void UpdateWindow() = 0;
    // Centres the window over its parent, or over the screen without one.
    virtual void CenterWindow() = 0;

    // (Re)starts timer nIdEvent with a period of nElapse ms; OnTimer(nIdEvent) at each tick.
    virtual void SetTimer(UINT nIdEvent, UINT nElapse) = 0;
    virtual void KillTimer(UINT nIdEvent) = 0;
    virtual BOOL IsTimerRunning(UINT nIdEvent) const = 0;

    // Queues OnMessage(message, wParam, lParam) for the window loop.
    virtual void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // The window's handle: the Window itself, as records such as the notification icon's
    // carry it.
    HWND GetSafeHwnd() { return static_cast<HWND>(this); }
    static Window* FromHandle(HWND hWnd) { return static_cast<Window*>(hWnd); }
};

// One item of a dialog, bound to it by id (the dialog data exchange of a control member).
class DialogControl {
  public:
    void Attach(Window* pWnd, int nId) {
        m_pWnd = pWnd;
        m_nId = nId;
    }
    void Detach() { m_pWnd = nullptr; }
    BOOL IsAttached() const { return m_pWnd != nullptr; }
    int GetDlgCtrlID() const { return m_nId; }

    void SetWindowText(LPCSTR pszText) {
        if (m_pWnd != nullptr) {
            m_pWnd->SetDlgItemText(m_nId, pszText);
        }
    }
    CString GetWindowText() const {
        return m_pWnd != nullptr ? m_pWnd->GetDlgItemText(m_nId) : CString();
    }
    void EnableWindow(BOOL bEnable) {
        if (m_pWnd != nullptr) {
            m_pWnd->EnableDlgItem(m_nId, bEnable);
        }
    }
    BOOL IsWindowEnabled() const {
        return m_pWnd != nullptr ? m_pWnd->IsDlgItemEnabled(m_nId) : FALSE;
    }

  private:
    Window* m_pWnd = nullptr;
    int m_nId = 0;
};

}  // namespace platform::ui
