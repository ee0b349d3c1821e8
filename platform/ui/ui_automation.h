// Acting on the program's windows as a person would: for tests, and for scripted runs.
//
// Each call goes through the same path as the person's action: a click is the button's own
// click (nothing happens when the button is disabled or hidden), the close box sends the
// window a close request, Escape a key press. RunLater queues work for the window loop (so a
// test can act while a DoModal runs), ProcessEvents runs the loop for a while outside any
// DoModal. GrabWindowImage saves a picture of a window as the screen would show it.
//
// No state. Threads: the window thread only; the windows must be the window system's own
// (platform/ui/qt_window_system).
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"
#include "platform/ui/window.h"

namespace platform::ui::automation {

// Clicks button (or check box) nId of the window or of its visible tab page; FALSE when it
// has no such button or it is disabled or not visible.
BOOL ClickButton(Window* pWnd, int nId);
// Types pszText over the whole text of edit or combo nId (of the window or its visible tab
// page), as the keyboard does: an edit's length limit holds. FALSE without such a control.
BOOL TypeText(Window* pWnd, int nId, LPCSTR pszText);
// Clicks tab nTab of tabs nId; FALSE without them.
BOOL ClickTab(Window* pWnd, int nId, int nTab);
// The window that shows item nId: the window itself or its visible tab page (NULL: none).
Window* WindowOfItem(Window* pWnd, int nId);
// The modal window open in front of the others (the last one shown), or NULL.
Window* ActiveModalWindow();
// The close box of the window's title bar.
void PressCloseBox(Window* pWnd);
// The Escape key in the window.
void PressEscape(Window* pWnd);

// Runs fn on the window loop after nDelayMs milliseconds.
void RunLater(int nDelayMs, std::function<void()> fn);
// Runs the window loop for nMs milliseconds, or until condition holds when one is given.
// Returns whether the condition held (TRUE without one).
BOOL ProcessEvents(int nMs, const std::function<bool()>& condition = nullptr);

// Saves the window's picture as a PNG file; FALSE when that fails.
BOOL GrabWindowImage(Window* pWnd, const std::string& path);

}  // namespace platform::ui::automation
