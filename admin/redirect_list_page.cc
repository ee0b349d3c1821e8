// CRedirectListPage and CRedirectEntryDialog.
#include "admin/redirect_list_page.h"

#include <iterator>

#include "http/responses.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// Shown by DoDataExchange when http::HasLineBreak finds a break in the target; the path is not
// given this test.
constexpr char kLineBreak[] = "A redirect target cannot hold a line break.";

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "Requests for these paths are redirected (path, target):", 0, 0},
    {ItemKind::ListBox, IDC_REDIRECT_LIST, nullptr, 1, 0},
    {ItemKind::Button, IDC_REDIRECT_ADD, "&Add..."},
    {ItemKind::Button, IDC_REDIRECT_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_REDIRECT_REMOVE, "&Remove"},
};
const DialogTemplate kPageTemplate = {IDD_REDIRECT_LIST, "Redirects", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "Request &path:", 0, 0},
    {ItemKind::Edit, IDC_REDIRECT_PATH, nullptr, 0, 1},
    {ItemKind::Text, 0, "&Target (a path on this server, or a full URL):", 1, 0},
    {ItemKind::Edit, IDC_REDIRECT_TARGET, nullptr, 1, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_REDIRECT_ENTRY, "Redirect", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 20;

}  // namespace

// ---- the dialog ---------------------------------------------------------------------------

CRedirectEntryDialog::CRedirectEntryDialog(platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent) {}

// UpdateOK reads the controls and not the members, so it runs after the base call has put the
// members into the fields. In a new, empty dialog it leaves OK disabled.
BOOL CRedirectEntryDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    UpdateOK();
    return TRUE;
}

void CRedirectEntryDialog::OnControlNotify(int nId, UINT nCode) {
    if ((nId == IDC_REDIRECT_PATH || nId == IDC_REDIRECT_TARGET) &&
        nCode == platform::ui::EN_CHANGE) {
        UpdateOK();
    }
}

// Compares the raw text with empty and trims nothing, so a single blank counts as text. With
// "/old" as the path and no target, OK stays disabled.
void CRedirectEntryDialog::UpdateOK() {
    platform::ui::Window* pWnd = GetWindow();
    pWnd->EnableDlgItem(IDOK, !pWnd->GetDlgItemText(IDC_REDIRECT_PATH).IsEmpty() &&
                                  !pWnd->GetDlgItemText(IDC_REDIRECT_TARGET).IsEmpty());
}

// Exchanges the target before the path, so a bad target is reported first. The line-break test
// needs the text just read, runs only when saving, and is left out once the exchange has stopped
// being active. A text of 255 characters passes and one of 256 is refused.
void CRedirectEntryDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_REDIRECT_TARGET, m_strTarget, MAX_TARGET);
    if (pDX->m_bSaveAndValidate && pDX->Active() && http::HasLineBreak(m_strTarget)) {
        pDX->Fail(IDC_REDIRECT_TARGET, kLineBreak);
    }
    DDX_Text(pDX, IDC_REDIRECT_PATH, m_strPath, MAX_PATH_TEXT);
}

// ---- the page -----------------------------------------------------------------------------

CRedirectListPage::CRedirectListPage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this, {IDC_REDIRECT_LIST, IDC_REDIRECT_ADD, IDC_REDIRECT_EDIT, IDC_REDIRECT_REMOVE},
             kTabStop) {}

BOOL CRedirectListPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_rows.Init(GetWindow());
    return TRUE;
}

// The rows see the command first; only an id they do not claim goes on to the base class.
void CRedirectListPage::OnCommand(int nId) {
    if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CRedirectListPage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

// Dereferences m_pRedirects without a test, as do the three entry methods below, so the owner has
// to set it before the page is shown.
void CRedirectListPage::FillRows(std::vector<admin::ListRow>& rows) {
    admin::MapRows<CString, CString>(
        *m_pRedirects, rows,
        [](const CString& path, const CString& target) { return admin::RowText(path, target); },
        [](const CString&, const CString&) { return false; });
}

// FALSE means Cancel, with the table untouched. SetAt replaces under an equal key: adding "/Docs"
// while "/docs" exists gives that one entry the new target and makes no second entry.
BOOL CRedirectListPage::AddEntry() {
    CRedirectEntryDialog dialog(GetWindow());
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    m_pRedirects->SetAt(platform::Lowered(dialog.m_strPath), dialog.m_strTarget);
    return TRUE;
}

// EditMapEntry works on the dialog's two members directly, filling them before the callback and
// storing them after it. The callback drops DoModal's result because the entry is stored again
// either way; after Cancel the members still hold what they were opened with.
void CRedirectListPage::EditEntry(uintptr_t data) {
    CRedirectEntryDialog dialog(GetWindow());
    admin::EditMapEntry(
        *m_pRedirects, data, dialog.m_strPath, dialog.m_strTarget, [&]() { dialog.DoModal(); },
        admin::StoredName);
}

void CRedirectListPage::RemoveEntry(uintptr_t data) {
    admin::RemoveEntryAt<CString, CString>(*m_pRedirects, data);
}
