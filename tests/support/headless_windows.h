// HeadlessWindowSystem: the window system without a screen, for tests of windows' code that
// must also hold on Qt's layer (the same test runs against both; see tests/admin).
//
// Windows here keep what the code sets (texts as bytes, limits, check marks, rows with their
// item data, the selected row, up-down ranges, tabs) and act on the code as the Qt windows do:
// Type (the person types over an edit: the limit holds, EN_CHANGE or CBN_EDITCHANGE follow),
// Click (buttons and check boxes; nothing when disabled or hidden), Choose and DoubleClick
// (rows of lists and combo boxes), ClickTab (OnTabSelect; the
// tabs stay until the code selects), Step (an up-down steps its buddy within its range),
// PressEscape and PressCloseBox (OnCommand(IDCANCEL), from a tab page on the window holding
// the tabs). The clipboard is one text in memory that every window of the system shares; a
// fixed-pitch font is a mark on the control. An edit's limit counts bytes; a text longer than the
// limit set by the code is kept whole, and typing over it keeps at most the larger of the limit and
// the old length, as Qt's edits do.
//
// DoModal calls OnInitDialog, then runs the work queued with Later (a nested DoModal runs the
// following work, as a nested loop would) until EndDialog; when the queue runs dry first the
// window ends as IDCANCEL, since nobody is left to close it. Message boxes go to the
// ScriptedPrompter, which the system installs as the process-wide prompter while it exists.
//
// Ownership: windows belong to their creators; tab pages' state to their windows. Not thread-
// safe: the test's thread only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window_system.h"
#include "tests/support/scripted_prompter.h"

namespace test_support {

class HeadlessWindowSystem;

class HeadlessWindow final : public platform::ui::Window {
  public:
    HeadlessWindow(HeadlessWindowSystem& system, const platform::ui::DialogTemplate& dialogTemplate,
                   platform::ui::WindowEvents* pEvents, HeadlessWindow* pParent, bool bTabPage);
    ~HeadlessWindow() override;

    int DoModal() override;
    void EndDialog(int nResult) override;
    void SetWindowText(LPCSTR pszText) override { m_strTitle = pszText; }
    CString GetWindowText() const override { return m_strTitle; }
    void SetIcon(HICON) override {}
    void SetDlgItemText(int nId, LPCSTR pszText) override;
    CString GetDlgItemText(int nId) const override;
    void EnableDlgItem(int nId, BOOL bEnable) override;
    BOOL IsDlgItemEnabled(int nId) const override;
    BOOL ShowWindow(int nCmdShow) override;
    BOOL IsWindowVisible() const override { return m_bVisible; }
    BOOL IsIconic() const override { return FALSE; }
    void UpdateWindow() override {}
    void CenterWindow() override {}
    void SetTimer(UINT, UINT) override {}
    void KillTimer(UINT) override {}
    BOOL IsTimerRunning(UINT) const override { return FALSE; }
    void PostMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::unique_ptr<platform::ui::Window> CreateChildDialog(
        const platform::ui::DialogTemplate& dialogTemplate,
        platform::ui::WindowEvents* pEvents) override;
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
    void SetRedraw(int, BOOL) override {}
    void SetUpDownRange(int nId, int nLower, int nUpper) override;
    int AddTab(int nId, LPCSTR pszTitle) override;
    std::unique_ptr<platform::ui::Window> CreateTabPage(
        int nId, int nTab, const platform::ui::DialogTemplate& dialogTemplate,
        platform::ui::WindowEvents* pEvents) override;
    void SelectTab(int nId, int nTab) override;
    int GetSelectedTab(int nId) const override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void SetFixedPitchFont(int nId) override;
    BOOL HasFixedPitchFont(int nId) const override;
    CString GetClipboardText() const override;
    void SetClipboardText(LPCSTR pszText) override;

    // ---- the person --------------------------------------------------------------------
    BOOL Type(int nId, LPCSTR pszText);
    BOOL Click(int nId);
    BOOL ClickTab(int nId, int nTab);
    BOOL Step(int nUpDownId, int nDelta);
    // The person picks row nRow of a list box (LBN_SELCHANGE) or of a combo box's list (its
    // text becomes the row's, CBN_SELCHANGE); DoubleClick picks a list row and double-clicks
    // it (LBN_SELCHANGE, LBN_DBLCLK). FALSE without such a row, or when disabled or hidden.
    BOOL Choose(int nId, int nRow);
    BOOL DoubleClick(int nId, int nRow);
    // Selects row nIndex of list box nId as the person would (LBN_SELCHANGE when it changed).
    BOOL SelectRow(int nId, int nIndex);
    void PressEscape();
    void PressCloseBox() { PressEscape(); }

    // ---- what the test looks at ----------------------------------------------------------
    int TabCount(int nId) const;
    std::string TabTitle(int nId, int nTab) const;
    std::vector<int> TabStops(int nId) const;
    // The tab page made in tab nTab of tabs nId, or NULL.
    HeadlessWindow* TabPage(int nId, int nTab) const;
    // This window, or the tab page of the selected tab that has item nId.
    HeadlessWindow* WindowOfItem(int nId);
    HeadlessWindow* Parent() const { return m_pParent; }
    int WaitCursorDepth() const { return m_nWaitCursors; }
    int MaxWaitCursorDepth() const { return m_nMaxWaitCursors; }
    platform::ui::ItemKind Kind(int nId) const;

  private:
    struct Row {
        CString text;
        uintptr_t data = 0;
    };
    struct Control {
        platform::ui::ItemKind kind = platform::ui::ItemKind::Text;
        CString text;
        int nLimit = platform::ui::EDIT_NO_LIMIT;
        BOOL bChecked = FALSE;
        BOOL bEnabled = TRUE;
        BOOL bVisible = TRUE;
        std::vector<Row> rows;
        int nCurSel = -1;
        std::vector<int> stops;
        int nLower = 0;
        int nUpper = 100;
        int nBuddy = 0;
        std::vector<std::string> tabs;
        std::vector<HeadlessWindow*> pages;
        int nSelectedTab = -1;
        bool bFixedPitch = false;
    };
    Control* Find(int nId);
    const Control* Find(int nId) const;
    // The window whose OnCommand(IDCANCEL) Escape reaches.
    HeadlessWindow* Holder();

    HeadlessWindowSystem& m_system;
    platform::ui::WindowEvents* m_pEvents;
    HeadlessWindow* m_pParent;
    bool m_bTabPage;
    CString m_strTitle;
    std::map<int, Control> m_controls;
    int m_nFocus = 0;
    bool m_bVisible = false;
    bool m_bEnded = false;
    int m_nResult = IDCANCEL;
    int m_nWaitCursors = 0;
    int m_nMaxWaitCursors = 0;
};

class HeadlessWindowSystem final : public platform::ui::WindowSystem {
  public:
    HeadlessWindowSystem();
    ~HeadlessWindowSystem() override;

    std::unique_ptr<platform::ui::Window> CreateDialogWindow(
        const platform::ui::DialogTemplate& dialogTemplate, platform::ui::WindowEvents* pEvents,
        platform::ui::Window* pParent) override;
    platform::ui::Window* FindWindow(LPCSTR pszTitle) override;
    HICON LoadIcon(UINT) override { return nullptr; }
    ShellNotifyIconFn ResolveShellNotifyIcon() override { return nullptr; }
    platform::Prompter& GetPrompter() override { return *m_pPrompter; }
    void SetPrompter(platform::Prompter* pPrompter) override;
    std::unique_ptr<platform::ui::InstanceClaim> ClaimInstance(const std::string&) override {
        return nullptr;
    }
    void WatchTerminationSignals(std::function<void()>) override {}
    void StopWatchingSignals() override {}

    ScriptedPrompter& Prompter() { return m_prompter; }
    // The clipboard every window of this system shares (in memory).
    CString& Clipboard() { return m_strClipboard; }

    // Work for the running DoModal (the innermost one when it runs).
    void Later(std::function<void()> fn) { m_work.push_back(std::move(fn)); }
    // The modal window shown last and not yet ended, or NULL.
    HeadlessWindow* ActiveModalWindow() const;

  private:
    friend class HeadlessWindow;
    // Runs queued work until done() holds; FALSE when the queue ran dry first.
    bool RunWork(const std::function<bool()>& done);

    ScriptedPrompter m_prompter;
    platform::Prompter* m_pPrompter = &m_prompter;
    platform::Prompter* m_pPreviousPrompter = nullptr;
    std::deque<std::function<void()>> m_work;
    CString m_strClipboard;
    std::vector<HeadlessWindow*> m_windows;  // every live window, in the order made
    std::vector<HeadlessWindow*> m_modal;    // the DoModals running, outermost first
};

}  // namespace test_support
