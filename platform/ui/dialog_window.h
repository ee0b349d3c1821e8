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
    QtDialogWindow(const DialogTemplate& dialogTemplate, WindowEvents* pEvents,
                   QtDialogWindow* pParent);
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

    // The Qt widget of the window, for the windowing layer's own use.
    QWidget* Widget() const;
    // The QtDialogWindow that owns a widget made here, or NULL.
    static QtDialogWindow* FromWidget(QWidget* pWidget);
    // The button or text of item nId, or NULL.
    QWidget* Item(int nId) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace platform::ui
