// CDirectoryAccessDialog and CRootDirectoryDialog.
#include "admin/directory_access_dialog.h"

#include <iterator>

#include "admin/rule_list_dialog.h"
#include "base/change_counter.h"
#include "config/settings_fields.h"
#include "http/rule_file_cache.h"
#include "platform/directory_tree.h"
#include "platform/prompter.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

constexpr char kNotWritten[] =
    "The rule file could not be written; the rules it held before still apply.";
constexpr char kNotSignalled[] =
    "The rule file was written, but the server could not be told: it may apply the rules only "
    "after the next change of the configuration.";

const DialogItem kItems[] = {
    {ItemKind::Text, 0, "Root directory:", 0, 0},
    {ItemKind::Text, IDC_DIRACCESS_ROOT, "", 0, 1},
    {ItemKind::Text, 0, "&Directory or file:", 1, 0},
    {ItemKind::ComboBox, IDC_DIRACCESS_ENTRIES, nullptr, 1, 1},
    {ItemKind::Text, IDC_DIRACCESS_NOTE, "", 2, 0, 1, 2},
    {ItemKind::DefaultButton, IDC_DIRACCESS_RULES, "Access &Rules..."},
    {ItemKind::Button, IDC_DIRACCESS_CHANGE_ROOT, "Change R&oot..."},
    {ItemKind::Button, IDCANCEL, "Close"},
};
const DialogTemplate kTemplate = {IDD_DIRECTORY_ACCESS, "Directory Access", kItems,
                                  static_cast<int>(std::size(kItems))};

const DialogItem kRootItems[] = {
    {ItemKind::Text, 0, "&Root directory:", 0, 0},
    {ItemKind::Edit, IDC_ROOT_DIRECTORY, nullptr, 0, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kRootTemplate = {IDD_ROOT_DIRECTORY, "Root Directory", kRootItems,
                                      static_cast<int>(std::size(kRootItems))};

// Compares the lines in order, so the same rules in another order count as a change. The count
// check comes first because the loop tests only pa: with equal counts, pb cannot run out before
// it.
BOOL SameLines(const CRuleList& a, const CRuleList& b) {
    if (a.m_Lines.GetCount() != b.m_Lines.GetCount()) {
        return FALSE;
    }
    for (POSITION pa = a.m_Lines.GetHeadPosition(), pb = b.m_Lines.GetHeadPosition(); pa;) {
        if (a.m_Lines.GetNext(pa) != b.m_Lines.GetNext(pb)) {
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

// ---- the root ------------------------------------------------------------------------------

CRootDirectoryDialog::CRootDirectoryDialog(platform::ui::Window* pParent)
    : CDialog(kRootTemplate, pParent) {}

void CRootDirectoryDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_ROOT_DIRECTORY, m_strDirectory, kTextLimit);
}

// ---- the dialog ----------------------------------------------------------------------------

CDirectoryAccessDialog::CDirectoryAccessDialog(platform::ui::Window* pParent)
    : CDialog(kTemplate, pParent) {}

BOOL CDirectoryAccessDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    platform::ui::Window* pWnd = GetWindow();
    // The controls are attached before Refill, which shows the root through m_stRoot.
    m_stRoot.Attach(pWnd, IDC_DIRACCESS_ROOT);
    m_cbEntries.Attach(pWnd, IDC_DIRACCESS_ENTRIES);
    m_btnRules.Attach(pWnd, IDC_DIRACCESS_RULES);
    // The root is held without a trailing separator because each entry brings its own leading '/'.
    // Without site settings the dialog starts with an empty root.
    m_strRoot = m_pHttpSettings != nullptr
                    ? config::WithoutTrailingSeparator(m_pHttpSettings->m_strDocumentRoot)
                    : CString();
    Refill();
    return TRUE;
}

void CDirectoryAccessDialog::OnCommand(int nId) {
    if (nId == IDC_DIRACCESS_RULES) {
        OnEditRules();
    } else if (nId == IDC_DIRACCESS_CHANGE_ROOT) {
        OnChangeRoot();
    } else {
        CDialog::OnCommand(nId);
    }
}

void CDirectoryAccessDialog::Refill() {
    m_stRoot.SetWindowText(m_strRoot);
    platform::ui::Window* pWnd = GetWindow();
    pWnd->BeginWaitCursor();
    // Up to m_nMaxEntries rows follow, so the box is not repainted for each one. Nothing may
    // return between the two SetRedraw calls, or the box would stay frozen and the wait cursor
    // would stay on.
    pWnd->SetRedraw(IDC_DIRACCESS_ENTRIES, FALSE);
    AddEntries(m_strRoot);
    pWnd->SetRedraw(IDC_DIRACCESS_ENTRIES, TRUE);
    pWnd->EndWaitCursor();
}

void CDirectoryAccessDialog::AddEntries(const CString& root) {
    platform::ui::Window* pWnd = GetWindow();
    pWnd->ResetContent(IDC_DIRACCESS_ENTRIES);
    // The filter returns TRUE for names to keep, hence the negation: rule files and their backups
    // are dropped while the tree is read.
    const platform::DirectoryTreeListing listing = platform::ListDirectoryTree(
        root, m_nMaxEntries, [](const char* pszName) { return !IsRuleFileOrBackupName(pszName); });
    for (const std::string& entry : listing.entries) {
        pWnd->AddString(IDC_DIRACCESS_ENTRIES, entry.c_str());
    }
    // The note is set at each fill, complete or not, so that one left by a former, larger tree is
    // replaced.
    pWnd->SetDlgItemText(IDC_DIRACCESS_NOTE,
                         listing.bComplete ? "" : admin::kDirectoryListIncomplete);
}

void CDirectoryAccessDialog::OnChangeRoot() {
    CRootDirectoryDialog dialog(GetWindow());
    dialog.m_strDirectory = m_strRoot;
    if (dialog.DoModal() == IDOK) {
        // A typed root is trimmed like the one from the settings: "/srv/www/" is held as
        // "/srv/www". Only this member changes.
        m_strRoot = config::WithoutTrailingSeparator(dialog.m_strDirectory);
    }
    // Runs after Cancel as well, so opening and closing the root dialog also reads the tree again.
    Refill();
}

void CDirectoryAccessDialog::OnEditRules() {
    // The text of the box counts, not its selection, so an entry can be typed even when the list
    // stopped before reaching it.
    const CString entry = m_cbEntries.GetWindowText();
    if (entry.IsEmpty()) {
        return;
    }
    // Plain joining, which relies on the trimmed root: "/srv/www" and "/a/b/" give
    // "/srv/www/a/b/".
    const CString path = m_strRoot + entry;
    // The file as it is now: what the cache read before (or the administrator changed by
    // hand since) is dropped first.
    ForgetRuleFiles();
    CRuleList rules;
    LoadRuleFile(&rules, path);
    // The copy must be made before the editor runs, because the editor works on rules itself
    // through the pointer; SameLines then has the old state to compare with.
    const CRuleList before = rules;
    CRuleListDialog editor(GetWindow());
    editor.m_pRules = &rules;
    editor.m_pUsers = m_pUsers;
    editor.m_pGroups = m_pGroups;
    // OK without a change ends here too: the file is not written and the server is not told to
    // drop its cached rules.
    if (editor.DoModal() != IDOK || SameLines(rules, before)) {
        return;
    }
    // The signal is given only after a successful write, so the cache is not emptied for a file
    // that did not change. The two messages tell different states apart: in the first the old
    // rules still hold, in the second the new file is already in place.
    if (!WriteRuleFile(&rules, path)) {
        Tell(kNotWritten);
    } else if (!g_ConfigChangeCounter.Signal()) {
        Tell(kNotSignalled);
    }
}

void CDirectoryAccessDialog::Tell(LPCSTR pszText) {
    // Without an installed prompter the message is dropped and the dialog goes on.
    if (platform::Prompter* pPrompter = platform::GetPrompter()) {
        pPrompter->MessageBox(GetWindow(), pszText, GetWindow()->GetWindowText(),
                              MB_OK | MB_ICONEXCLAMATION);
    }
}
