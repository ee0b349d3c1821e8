// QtDialogWindow: a Window (platform/ui/window.h) made of Qt widgets from a DialogTemplate.
//
// The window is a QDialog laid out from the template: texts, headings and icons in a grid,
// buttons in one row along the bottom, the whole at its natural size. What the person does
// becomes WindowEvents calls on the window loop: a button click OnCommand(id); the close box
// and Escape OnCommand(IDCANCEL) (the window does not close by itself: its code decides); a
// resize, minimise or restore OnSize; a timer tick OnTimer; a posted message OnMessage.
// A window without a parent is a main window (it has a minimise box) and its DoModal runs the
// program loop, QApplication::exec; EndDialog then ends that loop, and with it every loop
// nested inside it. A window with a parent is modal to its parent and runs a loop of its own.
// A tab page (CreateTabPage) is a dialog drawn inside a tab of its parent: it has no loop of
// its own, and Escape and Enter in it act on the window that holds the tabs.
//
// Controls: edits are QLineEdits whose length limit is what the code sets (none until then:
// Qt's default of 32767 would cut silently), and a longer text set by the code is shown whole;
// multi-line edits are QPlainTextEdits; a combo box is an editable QComboBox; a list box a
// QListWidget drawn with tab stops; an up-down a stepper of its own (platform/ui/controls), not
// a QSpinBox, which would clamp what is typed. Texts cross as bytes (platform/ui/text_bytes),
// the clipboard's too (QGuiApplication's clipboard, as plain text); the fixed-pitch font is
// the desktop's own (QFontDatabase's fixed system font).
// When the person picks a tab, the tabs go back at once (signals blocked) to the tab shown
// before, and OnTabSelect lets the code decide.
//
// Ownership: the QtDialogWindow owns its widget and timers and removes its notification icons
// when it goes; its WindowEvents are the caller's. Threads: the window thread only.
#pragma once

#include <memory>

#include "platform/ui/window.h"

class QWidget;

namespace platform::ui {

class QtDialogWindow final : public Window {
  public:
    // pEmbedIn: the widget of a tab that the window is drawn inside (a tab page), else NULL.
    QtDialogWindow(const DialogTemplate& dialogTemplate, WindowEvents* pEvents,
                   QtDialogWindow* pParent, QWidget* pEmbedIn = nullptr);
    ~QtDialogWindow() override;
    QtDialogWindow(const QtDialogWindow&) = delete;
    QtDialogWindow& operator=(const QtDialogWindow&) = delete;

    int DoModal() override;
    void EndDialog(int nResult) override;
    void SetWindowText(LPCSTR pszText) override;
    CString GetWindowText() const override;
    void SetIcon(HICON hIcon) override;
    void SetDlgItemText(int nId, LPCSTR pszText) override;
    CString GetDlgItemText(int nId) const override;
    void EnableDlgItem(int nId, BOOL bEnable) override;
    BOOL IsDlgItemEnabled(int nId) const override;
    BOOL ShowWindow(int nCmdShow) override;
    BOOL IsWindowVisible() const override;
    BOOL IsIconic() const override;
    void UpdateWindow() override;
    void CenterWindow() override;
    void SetTimer(UINT nIdEvent, UINT nElapse) override;
    void KillTimer(UINT nIdEvent) override;
    BOOL IsTimerRunning(UINT nIdEvent) const override;
    void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::unique_ptr<Window> CreateChildDialog(const DialogTemplate& dialogTemplate,
                                              WindowEvents* pEvents) override;
    void LimitText(int nId, int nMaxChars) override;
    void SetFocusItem(int nId) override;
    int GetFocusItem() const override;
    void CheckDlgButton(int nId, BOOL bCheck) override;
    BOOL IsDlgButtonChecked(int nId) const override;
    void ShowDlgItem(int nId, BOOL bShow) override;
    void ResetContent(int nId) override;
    int AddString(int nId, LPCSTR pszText) override;
    int GetCount(int nId) const override;
    CString GetItemText(int nId, int nIndex) const override;
    void SetItemData(int nId, int nIndex, uintptr_t data) override;
    uintptr_t GetItemData(int nId, int nIndex) const override;
    int GetCurSel(int nId) const override;
    void SetCurSel(int nId, int nIndex) override;
    void SetTabStops(int nId, const int* pnStops, int nStops) override;
    void SetRedraw(int nId, BOOL bRedraw) override;
    void SetUpDownRange(int nId, int nLower, int nUpper) override;
    int AddTab(int nId, LPCSTR pszTitle) override;
    std::unique_ptr<Window> CreateTabPage(int nId, int nTab, const DialogTemplate& dialogTemplate,
                                          WindowEvents* pEvents) override;
    void SelectTab(int nId, int nTab) override;
    int GetSelectedTab(int nId) const override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void SetFixedPitchFont(int nId) override;
    BOOL HasFixedPitchFont(int nId) const override;
    CString GetClipboardText() const override;
    void SetClipboardText(LPCSTR pszText) override;
    unsigned long GetNativeWindowId() const override;

    // The Qt widget of the window, for the windowing layer's own use.
    QWidget* Widget() const;
    // The QtDialogWindow that owns a widget made here, or NULL.
    static QtDialogWindow* FromWidget(QWidget* pWidget);
    // The widget of item nId, or NULL.
    QWidget* Item(int nId) const;
    // The widget of item nId in this window or in one of its tab pages (the visible one
    // first), or NULL.
    QWidget* FindItem(int nId) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace platform::ui
