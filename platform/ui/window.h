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
#include <memory>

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
    // The controls of settings pages and entry dialogs. Each sits in the grid like a text.
    Edit,           // a single-line edit; a change by the person is EN_CHANGE
    PasswordEdit,   // the same, its characters masked
    MultiLineEdit,  // a text of many lines (line breaks kept); EN_CHANGE
    CheckBox,       // a check box with pszText beside it; a click is OnCommand(nId)
    ListBox,        // rows of text with tab stops and item data; LBN_SELCHANGE, LBN_DBLCLK
    ComboBox,       // a drop-down list with an edit part; CBN_SELCHANGE, CBN_EDITCHANGE
    UpDown,         // a stepper for the Edit just before it in the template (its buddy)
    Tabs,           // the tabs of a sheet, each holding one child dialog (CreateTabPage)
};

// ---- control notifications (OnControlNotify) ------------------------------------------------
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT CBN_EDITCHANGE = 5;
// No row selected, or no such row.
constexpr int LB_ERR = -1;
constexpr int CB_ERR = -1;
// An edit limit that limits nothing.
constexpr int EDIT_NO_LIMIT = 0x7FFFFFFF;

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
    // Control nId tells what the person did to it (EN_CHANGE, LBN_SELCHANGE, ...). Only
    // changes the person makes are told, never those of the code.
    virtual void OnControlNotify(int nId, UINT nCode) {
        (void)nId;
        (void)nCode;
    }
    // The person chose tab nTab of the tabs nId. The tabs stay on the tab they showed until
    // the code selects the new one with SelectTab: a sheet first lets the page it leaves check
    // its fields.
    virtual void OnTabSelect(int nId, int nTab) {
        (void)nId;
        (void)nTab;
    }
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

    // A dialog window from the template with this window as its parent: modal to it, and
    // running a loop of its own in DoModal. Every dialog that code opens from a window is
    // made here, so none is ever a main window by mistake.
    virtual std::unique_ptr<Window> CreateChildDialog(const DialogTemplate& dialogTemplate,
                                                      WindowEvents* pEvents) = 0;

    // ---- controls ----------------------------------------------------------------------
    // Texts cross here as the bytes the code stores: valid UTF-8 is shown as such, other
    // bytes as Latin-1, and a text the person has not changed comes back exactly as it was
    // set. SetDlgItemText and GetDlgItemText work on every control with a text (the edit part
    // of a combo box included).
    //
    // The longest text the person can type into edit or combo nId (in characters;
    // EDIT_NO_LIMIT for none). A longer text set by the code is shown whole, never cut.
    virtual void LimitText(int nId, int nMaxChars) = 0;
    // Moves the keyboard focus to control nId; an edit's text is selected.
    virtual void SetFocusItem(int nId) = 0;
    // The control that has the keyboard focus in this window, or 0.
    virtual int GetFocusItem() const = 0;
    virtual void CheckDlgButton(int nId, BOOL bCheck) = 0;
    virtual BOOL IsDlgButtonChecked(int nId) const = 0;
    // Hides or shows control nId.
    virtual void ShowDlgItem(int nId, BOOL bShow) = 0;

    // List box and combo box rows: the same calls on either kind.
    virtual void ResetContent(int nId) = 0;
    // Appends a row; its index.
    virtual int AddString(int nId, LPCSTR pszText) = 0;
    virtual int GetCount(int nId) const = 0;
    virtual CString GetItemText(int nId, int nIndex) const = 0;
    virtual void SetItemData(int nId, int nIndex, uintptr_t data) = 0;
    virtual uintptr_t GetItemData(int nId, int nIndex) const = 0;
    // The selected row, or LB_ERR.
    virtual int GetCurSel(int nId) const = 0;
    // Selects row nIndex (LB_ERR: none), without a notification.
    virtual void SetCurSel(int nId, int nIndex) = 0;
    // Tab stops of a list box, in dialog units (a quarter of the average character width);
    // a row's text is cut at its tabs and each part starts at the next stop.
    virtual void SetTabStops(int nId, const int* pnStops, int nStops) = 0;
    // Switches the redrawing of control nId off and on (rebuilding a list).
    virtual void SetRedraw(int nId, BOOL bRedraw) = 0;

    // The range of up-down nId; it steps its buddy's number within it.
    virtual void SetUpDownRange(int nId, int nLower, int nUpper) = 0;

    // ---- tabs ----------------------------------------------------------------------------
    // Adds tab pszTitle to tabs nId; its index. The tab is empty until CreateTabPage.
    virtual int AddTab(int nId, LPCSTR pszTitle) = 0;
    // The child dialog in tab nTab of tabs nId, from the template; this window owns its
    // widget, the caller the Window. A page's dialog: Escape and Enter act on this window.
    virtual std::unique_ptr<Window> CreateTabPage(int nId, int nTab,
                                                  const DialogTemplate& dialogTemplate,
                                                  WindowEvents* pEvents) = 0;
    // Shows tab nTab, without OnTabSelect.
    virtual void SelectTab(int nId, int nTab) = 0;
    virtual int GetSelectedTab(int nId) const = 0;

    // The wait cursor over the whole program, until EndWaitCursor.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;

    // Draws control nId in the desktop's fixed-pitch font (key texts, listings).
    virtual void SetFixedPitchFont(int nId) = 0;
    // TRUE when control nId is drawn in a fixed-pitch font.
    virtual BOOL HasFixedPitchFont(int nId) const = 0;

    // ---- clipboard -----------------------------------------------------------------------
    // The desktop's one clipboard, reached through any window of the program: its text (the
    // empty text when it holds none), and a text put on it for other programs.
    virtual CString GetClipboardText() const = 0;
    virtual void SetClipboardText(LPCSTR pszText) = 0;

    // The desktop's own id of the top-level window this one sits in (an X11 window id), for a
    // window of another process to open over it; 0 where the desktop has none (offscreen).
    virtual unsigned long GetNativeWindowId() const { return 0; }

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
