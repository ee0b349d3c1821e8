// The window system without a screen.
#include "tests/support/headless_windows.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace test_support {

using platform::ui::DialogTemplate;
using platform::ui::ItemKind;
using platform::ui::Window;
using platform::ui::WindowEvents;

// Plays dialogs without a screen: windows keep their controls in maps by item id, tests act as the
// user, and the program's handlers get the same kinds of calls a real window would make. Calls the
// program makes, such as SetDlgItemText or SetCurSel, change state without notifying, while user
// acts such as Type, Click, Choose and Step change state first and then call the WindowEvents
// handler, which can read the new value. The window system lists the live windows, the stack of
// modal ones and a work queue. DoModal runs that queue until the dialog ends or the queue is
// empty. Windows belong to whoever created them; the lists and tab slots hold plain pointers,
// which the destructor clears.
HeadlessWindow::HeadlessWindow(HeadlessWindowSystem& system, const DialogTemplate& dialogTemplate,
                               WindowEvents* pEvents, HeadlessWindow* pParent, bool bTabPage)
    : m_system(system),
      m_pEvents(pEvents),
      m_pParent(pParent),
      m_bTabPage(bTabPage),
      m_strTitle(dialogTemplate.pszCaption) {
    // Id of the item just before in the template, which an up-down takes as its buddy: an edit 10
    // followed by an up-down 11 gives nBuddy 10.
    int nBefore = 0;
    for (int i = 0; i < dialogTemplate.nItems; ++i) {
        const platform::ui::DialogItem& item = dialogTemplate.pItems[i];
        // Items with id 0 get no control, so no call can reach them. They still set nBefore, so an
        // up-down right after one has buddy 0, which Find does not know, and Step refuses it.
        if (item.nId != 0) {
            Control& control = m_controls[item.nId];
            control.kind = item.kind;
            control.text = item.pszText;
            if (item.kind == ItemKind::UpDown) {
                control.nBuddy = nBefore;
            }
        }
        nBefore = item.nId;
    }
    // A tab page counts as shown from the start; other windows stay hidden until DoModal or
    // ShowWindow, and Click refuses a hidden window.
    m_bVisible = bTabPage;
    m_system.m_windows.push_back(this);
}

HeadlessWindow::~HeadlessWindow() {
    auto& windows = m_system.m_windows;
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    // Tab pages belong to their code, which may keep them a little longer; they forget us.
    for (HeadlessWindow* pWindow : windows) {
        // Without this, a child that outlives its parent would reach into the freed parent from
        // its own destructor, or from Holder.
        if (pWindow->m_pParent == this) {
            pWindow->m_pParent = nullptr;
        }
    }
    // The slot is set to null rather than erased, because pages and tabs share one index and the
    // later pages must keep theirs.
    if (m_pParent != nullptr) {
        for (auto& entry : m_pParent->m_controls) {
            std::replace(entry.second.pages.begin(), entry.second.pages.end(), this,
                         static_cast<HeadlessWindow*>(nullptr));
        }
    }
}

HeadlessWindow::Control* HeadlessWindow::Find(int nId) {
    auto it = m_controls.find(nId);
    return it != m_controls.end() ? &it->second : nullptr;
}

const HeadlessWindow::Control* HeadlessWindow::Find(int nId) const {
    auto it = m_controls.find(nId);
    return it != m_controls.end() ? &it->second : nullptr;
}

// Runs the dialog to its end on the caller's stack. A handler may open another modal dialog from
// here; its loop takes work from the same queue, and it is the active one until it returns.
int HeadlessWindow::DoModal() {
    // Both are reset before OnInitDialog, so an EndDialog made in there counts: the dialog is then
    // never shown and the loop is skipped, but OnDestroy still runs.
    m_bEnded = false;
    m_nResult = IDCANCEL;
    m_system.m_modal.push_back(this);
    m_pEvents->OnInitDialog();
    if (!m_bEnded) {
        m_bVisible = true;
        // False means the queue ran dry with the dialog still open. Waiting on would hang the
        // test, so the dialog is cancelled.
        if (!m_system.RunWork([this]() { return m_bEnded; })) {
            EndDialog(IDCANCEL);  // nobody is left to close it
        }
    }
    m_bVisible = false;
    auto& modal = m_system.m_modal;
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
    m_pEvents->OnDestroy();
    return m_nResult;
}

// Only records the result and the end; DoModal notices between two pieces of work, so the handler
// that called this finishes first.
void HeadlessWindow::EndDialog(int nResult) {
    m_nResult = nResult;
    m_bEnded = true;
    m_bVisible = false;
}

// Neither applies the control's text limit nor notifies, so the stored text may be longer than
// nLimit; Type allows for that.
void HeadlessWindow::SetDlgItemText(int nId, LPCSTR pszText) {
    if (Control* pControl = Find(nId)) {
        pControl->text = pszText;
    }
}

CString HeadlessWindow::GetDlgItemText(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr ? pControl->text : CString();
}

void HeadlessWindow::EnableDlgItem(int nId, BOOL bEnable) {
    if (Control* pControl = Find(nId)) {
        pControl->bEnabled = bEnable;
    }
}

// An unknown id reads as disabled.
BOOL HeadlessWindow::IsDlgItemEnabled(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr && pControl->bEnabled;
}

BOOL HeadlessWindow::ShowWindow(int nCmdShow) {
    const BOOL bWas = m_bVisible;
    m_bVisible = nCmdShow != SW_HIDE;
    return bWas;
}

void HeadlessWindow::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    m_system.Later([this, message, wParam, lParam]() {
        // The handler pointer is tested when the work runs, not when the message is posted.
        if (m_pEvents != nullptr) {
            m_pEvents->OnMessage(message, wParam, lParam);
        }
    });
}

std::unique_ptr<Window> HeadlessWindow::CreateChildDialog(const DialogTemplate& dialogTemplate,
                                                          WindowEvents* pEvents) {
    // Not a tab page, so it starts hidden and Holder stops at it instead of going on to this
    // window.
    return std::make_unique<HeadlessWindow>(m_system, dialogTemplate, pEvents, this, false);
}

void HeadlessWindow::LimitText(int nId, int nMaxChars) {
    if (Control* pControl = Find(nId)) {
        // Zero or less lifts the limit. Text already in the control is not cut.
        pControl->nLimit = nMaxChars > 0 ? nMaxChars : platform::ui::EDIT_NO_LIMIT;
    }
}

void HeadlessWindow::SetFocusItem(int nId) {
    if (Find(nId) != nullptr) {
        m_nFocus = nId;
    }
}

int HeadlessWindow::GetFocusItem() const {
    return m_nFocus;
}

void HeadlessWindow::CheckDlgButton(int nId, BOOL bCheck) {
    if (Control* pControl = Find(nId)) {
        pControl->bChecked = bCheck != FALSE;
    }
}

BOOL HeadlessWindow::IsDlgButtonChecked(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr && pControl->bChecked;
}

void HeadlessWindow::ShowDlgItem(int nId, BOOL bShow) {
    if (Control* pControl = Find(nId)) {
        pControl->bVisible = bShow;
    }
}

// Drops the rows and the selection together, so nCurSel never points past the end. A combo box
// keeps its text.
void HeadlessWindow::ResetContent(int nId) {
    if (Control* pControl = Find(nId)) {
        pControl->rows.clear();
        pControl->nCurSel = -1;
    }
}

int HeadlessWindow::AddString(int nId, LPCSTR pszText) {
    Control* pControl = Find(nId);
    if (pControl == nullptr) {
        return platform::ui::LB_ERR;
    }
    // A new row starts with data 0, which is also what GetItemData returns for a bad id or index.
    // The selection stays as it was.
    pControl->rows.push_back(Row{CString(pszText), 0});
    return static_cast<int>(pControl->rows.size()) - 1;
}

int HeadlessWindow::GetCount(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr ? static_cast<int>(pControl->rows.size()) : 0;
}

CString HeadlessWindow::GetItemText(int nId, int nIndex) const {
    const Control* pControl = Find(nId);
    if (pControl == nullptr || nIndex < 0 || nIndex >= static_cast<int>(pControl->rows.size())) {
        return CString();
    }
    return pControl->rows[nIndex].text;
}

void HeadlessWindow::SetItemData(int nId, int nIndex, uintptr_t data) {
    Control* pControl = Find(nId);
    if (pControl != nullptr && nIndex >= 0 && nIndex < static_cast<int>(pControl->rows.size())) {
        pControl->rows[nIndex].data = data;
    }
}

uintptr_t HeadlessWindow::GetItemData(int nId, int nIndex) const {
    const Control* pControl = Find(nId);
    if (pControl == nullptr || nIndex < 0 || nIndex >= static_cast<int>(pControl->rows.size())) {
        return 0;
    }
    return pControl->rows[nIndex].data;
}

int HeadlessWindow::GetCurSel(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr ? pControl->nCurSel : platform::ui::LB_ERR;
}

void HeadlessWindow::SetCurSel(int nId, int nIndex) {
    Control* pControl = Find(nId);
    if (pControl == nullptr) {
        return;
    }
    const bool bRow = nIndex >= 0 && nIndex < static_cast<int>(pControl->rows.size());
    // An index outside the rows clears the selection: with 3 rows, index 3 gives -1, and a combo
    // box's text becomes empty.
    pControl->nCurSel = bRow ? nIndex : -1;
    if (pControl->kind == ItemKind::ComboBox) {
        pControl->text = bRow ? pControl->rows[nIndex].text : CString();
    }
}

void HeadlessWindow::SetTabStops(int nId, const int* pnStops, int nStops) {
    if (Control* pControl = Find(nId)) {
        // A negative count is taken as 0 and leaves no stops.
        pControl->stops.assign(pnStops, pnStops + std::max(0, nStops));
    }
}

void HeadlessWindow::SetUpDownRange(int nId, int nLower, int nUpper) {
    if (Control* pControl = Find(nId)) {
        // The limits may come in either order; they are stored sorted because std::clamp in Step
        // needs the lower one first.
        pControl->nLower = std::min(nLower, nUpper);
        pControl->nUpper = std::max(nLower, nUpper);
    }
}

int HeadlessWindow::AddTab(int nId, LPCSTR pszTitle) {
    Control* pControl = Find(nId);
    if (pControl == nullptr) {
        return -1;
    }
    pControl->tabs.emplace_back(pszTitle != nullptr ? pszTitle : "");
    // Each tab gets an empty page slot at once, so pages[n] exists for every tab n and
    // CreateTabPage can fill it by index.
    pControl->pages.push_back(nullptr);
    // The first tab added becomes the selected one, without an OnTabSelect call.
    if (pControl->nSelectedTab < 0) {
        pControl->nSelectedTab = 0;
    }
    return static_cast<int>(pControl->tabs.size()) - 1;
}

std::unique_ptr<Window> HeadlessWindow::CreateTabPage(int nId, int nTab,
                                                      const DialogTemplate& dialogTemplate,
                                                      WindowEvents* pEvents) {
    Control* pControl = Find(nId);
    if (pControl == nullptr || nTab < 0 || nTab >= static_cast<int>(pControl->tabs.size())) {
        return nullptr;
    }
    auto pPage = std::make_unique<HeadlessWindow>(m_system, dialogTemplate, pEvents, this, true);
    // The slot only refers to the page; the caller owns it through the returned pointer, and the
    // page's destructor empties the slot. A second page for the same tab takes over the slot.
    pControl->pages[nTab] = pPage.get();
    return pPage;
}

// Moves the selection without calling OnTabSelect; a tab out of range changes nothing.
void HeadlessWindow::SelectTab(int nId, int nTab) {
    Control* pControl = Find(nId);
    if (pControl != nullptr && nTab >= 0 && nTab < static_cast<int>(pControl->tabs.size())) {
        pControl->nSelectedTab = nTab;
    }
}

int HeadlessWindow::GetSelectedTab(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr ? pControl->nSelectedTab : -1;
}

void HeadlessWindow::BeginWaitCursor() {
    // Keeps the deepest nesting reached, so a test can tell that a wait cursor was shown after it
    // has ended.
    m_nMaxWaitCursors = std::max(m_nMaxWaitCursors, ++m_nWaitCursors);
}

void HeadlessWindow::EndWaitCursor() {
    // A surplus end is ignored, so the count stays at zero or above.
    if (m_nWaitCursors > 0) {
        --m_nWaitCursors;
    }
}

void HeadlessWindow::SetFixedPitchFont(int nId) {
    if (Control* pControl = Find(nId)) {
        pControl->bFixedPitch = true;
    }
}

BOOL HeadlessWindow::HasFixedPitchFont(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr && pControl->bFixedPitch;
}

CString HeadlessWindow::GetClipboardText() const {
    return m_system.m_strClipboard;
}

void HeadlessWindow::SetClipboardText(LPCSTR pszText) {
    m_system.m_strClipboard = pszText;
}

// Replaces the whole text, as if the user had cleared the field and typed anew. The change is
// notified even when the new text equals the old.
BOOL HeadlessWindow::Type(int nId, LPCSTR pszText) {
    Control* pControl = Find(nId);
    if (pControl == nullptr || !pControl->bEnabled || !pControl->bVisible) {
        return FALSE;
    }
    UINT nCode = platform::ui::EN_CHANGE;
    switch (pControl->kind) {
        case ItemKind::Edit:
        case ItemKind::PasswordEdit:
        case ItemKind::MultiLineEdit:
            break;
        case ItemKind::ComboBox:
            nCode = platform::ui::CBN_EDITCHANGE;
            break;
        default:
            return FALSE;
    }
    CString text(pszText);
    // As in Qt's edits: a limit that grew to a longer stored text holds at that length.
    const int nRoom = std::max(pControl->nLimit, pControl->text.GetLength());
    // With a limit of 5 and 8 characters stored, 10 typed characters are cut to 8; with 3 stored
    // they are cut to 5. Multi-line edits are not cut.
    if (pControl->kind != ItemKind::MultiLineEdit && text.GetLength() > nRoom) {
        text = text.Left(nRoom);
    }
    pControl->text = text;
    m_nFocus = nId;
    m_pEvents->OnControlNotify(nId, nCode);
    return TRUE;
}

BOOL HeadlessWindow::Click(int nId) {
    Control* pControl = Find(nId);
    if (pControl == nullptr || !pControl->bEnabled || !pControl->bVisible || !m_bVisible) {
        return FALSE;
    }
    switch (pControl->kind) {
        case ItemKind::CheckBox:
            // The box flips before OnCommand, so a handler that asks IsDlgButtonChecked gets the
            // new state.
            pControl->bChecked = !pControl->bChecked;
            [[fallthrough]];
        case ItemKind::Button:
        case ItemKind::DefaultButton:
            m_pEvents->OnCommand(nId);
            return TRUE;
        default:
            return FALSE;
    }
}

// Picks a row in a list or combo box as the user would. Picking the row already selected notifies
// again, unlike SelectRow.
BOOL HeadlessWindow::Choose(int nId, int nRow) {
    Control* pControl = Find(nId);
    if (pControl == nullptr || !pControl->bEnabled || !pControl->bVisible || nRow < 0 ||
        nRow >= static_cast<int>(pControl->rows.size())) {
        return FALSE;
    }
    UINT nCode = platform::ui::LBN_SELCHANGE;
    if (pControl->kind == ItemKind::ComboBox) {
        nCode = platform::ui::CBN_SELCHANGE;
    } else if (pControl->kind != ItemKind::ListBox) {
        return FALSE;
    }
    // Goes through SetCurSel so that a combo box's text already matches the row when the handler
    // runs.
    SetCurSel(nId, nRow);
    m_nFocus = nId;
    m_pEvents->OnControlNotify(nId, nCode);
    return TRUE;
}

BOOL HeadlessWindow::DoubleClick(int nId, int nRow) {
    const Control* pControl = Find(nId);
    // The kind is tested first because Choose also accepts combo boxes. The handler gets the
    // selection change before the double click.
    if (pControl == nullptr || pControl->kind != ItemKind::ListBox || !Choose(nId, nRow)) {
        return FALSE;
    }
    m_pEvents->OnControlNotify(nId, platform::ui::LBN_DBLCLK);
    return TRUE;
}

BOOL HeadlessWindow::ClickTab(int nId, int nTab) {
    Control* pControl = Find(nId);
    if (pControl == nullptr || nTab < 0 || nTab >= static_cast<int>(pControl->tabs.size())) {
        return FALSE;
    }
    if (nTab != pControl->nSelectedTab) {
        // Only tells the handler; nSelectedTab moves when the handler calls SelectTab, so a
        // handler may keep the old tab. Clicking the current tab succeeds without a call.
        m_pEvents->OnTabSelect(nId, nTab);
    }
    return TRUE;
}

BOOL HeadlessWindow::SelectRow(int nId, int nIndex) {
    Control* pControl = Find(nId);
    if (pControl == nullptr || pControl->kind != ItemKind::ListBox || !pControl->bEnabled ||
        nIndex < 0 || nIndex >= GetCount(nId)) {
        return FALSE;
    }
    // Notifies only on a real change, and leaves the focus alone.
    if (pControl->nCurSel != nIndex) {
        pControl->nCurSel = nIndex;
        m_pEvents->OnControlNotify(nId, platform::ui::LBN_SELCHANGE);
    }
    return TRUE;
}

// Presses the up-down's arrows: the buddy's text is read as a number, moved by nDelta, and kept in
// the range.
BOOL HeadlessWindow::Step(int nUpDownId, int nDelta) {
    Control* pControl = Find(nUpDownId);
    if (pControl == nullptr || pControl->kind != ItemKind::UpDown || !pControl->bEnabled) {
        return FALSE;
    }
    Control* pBuddy = Find(pControl->nBuddy);
    if (pBuddy == nullptr) {
        return FALSE;
    }
    char* pEnd = nullptr;
    const long long nNow = std::strtoll(pBuddy->text, &pEnd, 10);
    // The whole text must be a number; "12a" or an empty field does not count, and the step then
    // lands on the lower limit.
    const bool bNumber = !pBuddy->text.IsEmpty() && pEnd != nullptr && *pEnd == '\0';
    // In a range of 1 to 10, "9" with a delta of 3 gives 12, clamped to 10. The sum is made in
    // long long, so a value near the int limits does not overflow.
    const long long nNext = std::clamp<long long>(bNumber ? nNow + nDelta : pControl->nLower,
                                                  pControl->nLower, pControl->nUpper);
    CString text;
    text.Format("%lld", nNext);
    // At the end of the range the text stays the same and no EN_CHANGE is sent.
    if (text != pBuddy->text) {
        pBuddy->text = text;
        m_pEvents->OnControlNotify(pControl->nBuddy, platform::ui::EN_CHANGE);
    }
    return TRUE;
}

// Climbs from a tab page, through nested ones, to the dialog that holds it. A page whose parent is
// gone stops at itself.
HeadlessWindow* HeadlessWindow::Holder() {
    HeadlessWindow* pWindow = this;
    while (pWindow->m_bTabPage && pWindow->m_pParent != nullptr) {
        pWindow = pWindow->m_pParent;
    }
    return pWindow;
}

void HeadlessWindow::PressEscape() {
    HeadlessWindow* pHolder = Holder();
    if (pHolder->m_pEvents != nullptr) {
        // Escape on a page goes to the dialog around it as IDCANCEL; the window closes only if
        // that handler ends it.
        pHolder->m_pEvents->OnCommand(IDCANCEL);
    }
}

int HeadlessWindow::TabCount(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr ? static_cast<int>(pControl->tabs.size()) : 0;
}

std::string HeadlessWindow::TabTitle(int nId, int nTab) const {
    const Control* pControl = Find(nId);
    if (pControl == nullptr || nTab < 0 || nTab >= static_cast<int>(pControl->tabs.size())) {
        return std::string();
    }
    return pControl->tabs[nTab];
}

std::vector<int> HeadlessWindow::TabStops(int nId) const {
    const Control* pControl = Find(nId);
    return pControl != nullptr ? pControl->stops : std::vector<int>();
}

HeadlessWindow* HeadlessWindow::TabPage(int nId, int nTab) const {
    const Control* pControl = Find(nId);
    if (pControl == nullptr || nTab < 0 || nTab >= static_cast<int>(pControl->pages.size())) {
        return nullptr;
    }
    return pControl->pages[nTab];
}

// Finds the window an item can be used in: this one first, then the selected page of each tab
// control, one level down. An item on a page that is not selected gives null.
HeadlessWindow* HeadlessWindow::WindowOfItem(int nId) {
    if (Find(nId) != nullptr) {
        return this;
    }
    for (auto& entry : m_controls) {
        const Control& control = entry.second;
        if (control.kind == ItemKind::Tabs && control.nSelectedTab >= 0 &&
            control.nSelectedTab < static_cast<int>(control.pages.size())) {
            HeadlessWindow* pPage = control.pages[control.nSelectedTab];
            if (pPage != nullptr && pPage->Find(nId) != nullptr) {
                return pPage;
            }
        }
    }
    return nullptr;
}

ItemKind HeadlessWindow::Kind(int nId) const {
    const Control* pControl = Find(nId);
    // An unknown id also reads as Text, so this does not tell whether the item exists.
    return pControl != nullptr ? pControl->kind : ItemKind::Text;
}

HeadlessWindowSystem::HeadlessWindowSystem() {
    // The prompter that was set before is kept and put back by the destructor, so nested systems
    // must end in reverse order.
    m_pPreviousPrompter = platform::SetPrompter(m_pPrompter);
}

HeadlessWindowSystem::~HeadlessWindowSystem() {
    platform::SetPrompter(m_pPreviousPrompter);
}

std::unique_ptr<Window> HeadlessWindowSystem::CreateDialogWindow(
    const DialogTemplate& dialogTemplate, WindowEvents* pEvents, Window* pParent) {
    return std::make_unique<HeadlessWindow>(*this, dialogTemplate, pEvents,
                                            dynamic_cast<HeadlessWindow*>(pParent), false);
}

Window* HeadlessWindowSystem::FindWindow(LPCSTR pszTitle) {
    // Windows without a parent win over children and pages with the same title; within each pass
    // the one created first is found.
    for (HeadlessWindow* pWindow : m_windows) {
        if (pWindow->GetWindowText() == pszTitle && pWindow->Parent() == nullptr) {
            return pWindow;
        }
    }
    for (HeadlessWindow* pWindow : m_windows) {
        if (pWindow->GetWindowText() == pszTitle) {
            return pWindow;
        }
    }
    return nullptr;
}

void HeadlessWindowSystem::SetPrompter(platform::Prompter* pPrompter) {
    // Null goes back to the system's own prompter. The one saved by the constructor is left alone,
    // so the destructor still restores the right one.
    m_pPrompter = pPrompter != nullptr ? pPrompter : &m_prompter;
    platform::SetPrompter(m_pPrompter);
}

HeadlessWindow* HeadlessWindowSystem::ActiveModalWindow() const {
    return m_modal.empty() ? nullptr : m_modal.back();
}

// Runs queued work in order until done() holds, testing it before each piece; work left over stays
// queued for the next loop. False means the queue emptied first.
bool HeadlessWindowSystem::RunWork(const std::function<bool()>& done) {
    while (!done()) {
        if (m_work.empty()) {
            return false;
        }
        // The work leaves the queue before it runs, because it may open a modal dialog whose own
        // RunWork takes from the same queue; left in place, it would run twice.
        std::function<void()> fn = std::move(m_work.front());
        m_work.pop_front();
        fn();
    }
    return true;
}

}  // namespace test_support
