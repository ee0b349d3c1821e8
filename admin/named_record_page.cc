// CNamedRecordPage and CNamedRecordDialog.
#include "admin/named_record_page.h"

#include <iterator>

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

constexpr char kNameInUse[] = "The table already has a record of that name.";
constexpr char kReservedText[] = "A name cannot hold a backslash.";

// The runners in the order of the option list: row n is m_dwFlag n.
constexpr LPCSTR kRunners[] = {"CGI program", "Windows CGI program", "Extension DLL"};
// UpdateOK and DoDataExchange turn a list row into a runner number, and back, by a plain cast. A
// renumbered constant would make the dialog store a different runner than the one chosen, so it
// stops the build here. The order of the texts in kRunners is not checked and must be kept by
// hand.
static_assert(CNamedRecord::RUNNER_CGI == 0 && CNamedRecord::RUNNER_WINDOWS_CGI == 1 &&
              CNamedRecord::RUNNER_EXTENSION == 2);

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "How files run, by extension (name, command template):", 0, 0},
    {ItemKind::ListBox, IDC_NAMED_RECORD_LIST, nullptr, 1, 0},
    {ItemKind::Button, IDC_NAMED_RECORD_ADD, "&Add..."},
    {ItemKind::Button, IDC_NAMED_RECORD_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_NAMED_RECORD_REMOVE, "&Remove"},
};
const DialogTemplate kPageTemplate = {IDD_NAMED_RECORDS, "Programs", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "&Extension:", 0, 0},
    {ItemKind::Edit, IDC_NAMED_RECORD_NAME, nullptr, 0, 1},
    {ItemKind::Text, 0, "&Run by:", 1, 0},
    {ItemKind::ComboBox, IDC_NAMED_RECORD_RUNNER, nullptr, 1, 1},
    {ItemKind::Text, 0, "&Command template:", 2, 0},
    {ItemKind::Edit, IDC_NAMED_RECORD_TEXT1, nullptr, 2, 1},
    {ItemKind::Text, 0, "&Working directory:", 3, 0},
    {ItemKind::Edit, IDC_NAMED_RECORD_TEXT2, nullptr, 3, 1},
    {ItemKind::CheckBox, IDC_NAMED_RECORD_FLAG, "R&un files of this extension", 4, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_NAMED_RECORD_ENTRY, "Program", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 40;

}  // namespace

// ---- the dialog ---------------------------------------------------------------------------

CNamedRecordDialog::CNamedRecordDialog(CNamedRecordMap* pRecords, platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent), m_pRecords(pRecords) {}

BOOL CNamedRecordDialog::OnInitDialog() {
    platform::ui::Window* pWnd = GetWindow();
    // The rows go in before the base call, because DoDataExchange can select a runner only when
    // its row exists.
    for (LPCSTR pszRunner : kRunners) {
        pWnd->AddString(IDC_NAMED_RECORD_RUNNER, pszRunner);
    }
    CDialog::OnInitDialog();
    // Runs after the controls are loaded, since it judges what they hold: a new record has an
    // empty name and so starts with OK disabled.
    UpdateOK();
    return TRUE;
}

void CNamedRecordDialog::OnControlNotify(int nId, UINT nCode) {
    // These are the three controls UpdateOK reads. The working directory and the check box have no
    // say in whether OK is enabled; a new condition in UpdateOK needs its control listed here too.
    if (nId == IDC_NAMED_RECORD_RUNNER || nId == IDC_NAMED_RECORD_NAME ||
        nId == IDC_NAMED_RECORD_TEXT1) {
        (void)nCode;
        UpdateOK();
    }
}

void CNamedRecordDialog::UpdateOK() {
    platform::ui::Window* pWnd = GetWindow();
    const int nRunner = pWnd->GetCurSel(IDC_NAMED_RECORD_RUNNER);
    // CB_ERR is ruled out first, so the cast below sees only a real row. With the name "abc" and
    // no command template, row 2 (extension DLL) enables OK, while rows 0 and 1 leave it disabled.
    pWnd->EnableDlgItem(IDOK, nRunner != platform::ui::CB_ERR &&
                                  !pWnd->GetDlgItemText(IDC_NAMED_RECORD_NAME).IsEmpty() &&
                                  (static_cast<DWORD>(nRunner) == CNamedRecord::RUNNER_EXTENSION ||
                                   !pWnd->GetDlgItemText(IDC_NAMED_RECORD_TEXT1).IsEmpty()));
}

void CNamedRecordDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_NAMED_RECORD_NAME, m_strName, MAX_NAME);
    DDX_Text(pDX, IDC_NAMED_RECORD_TEXT1, m_Record.m_strText1);
    DDX_Text(pDX, IDC_NAMED_RECORD_TEXT2, m_Record.m_strText2);
    // m_bRun has to be derived before DDX_Check shows it. Any nonzero m_dwValue ticks the box, and
    // saving writes back 1, so a stored 5 becomes 1 after a save with the box ticked.
    if (!pDX->m_bSaveAndValidate) {
        m_bRun = m_Record.m_dwValue != 0 ? TRUE : FALSE;
    }
    DDX_Check(pDX, IDC_NAMED_RECORD_FLAG, m_bRun);
    // The runner is read and set through the window directly, not by a DDX call, so this part
    // needs a window as well as an exchange that is still active.
    if (!pDX->Active() || pDX->m_pDlgWnd == nullptr) {
        return;
    }
    platform::ui::Window* pWnd = pDX->m_pDlgWnd;
    if (!pDX->m_bSaveAndValidate) {
        // A stored m_dwFlag may lie outside the list. With three runners, 2 selects the last row,
        // while 3 or more selects none, which keeps OK disabled until the user chooses one.
        const int nRow = m_Record.m_dwFlag < std::size(kRunners)
                             ? static_cast<int>(m_Record.m_dwFlag)
                             : platform::ui::CB_ERR;
        pWnd->SetCurSel(IDC_NAMED_RECORD_RUNNER, nRow);
        return;
    }
    // Keys are stored lower-cased, so the typed name is lowered for the lookup as well: "ABC" is
    // refused when the table holds "abc". Without this, AddEntry's SetAt would replace that
    // record.
    if (m_pRecords->PLookup(platform::Lowered(m_strName)) != nullptr) {
        pDX->Fail(IDC_NAMED_RECORD_NAME, kNameInUse);
        return;
    }
    // Find gives a position counted from 0, so a backslash at the very front must be refused too;
    // that is why the test is >= 0.
    if (m_strName.Find(RESERVED_TEXT) >= 0) {
        pDX->Fail(IDC_NAMED_RECORD_NAME, kReservedText);
        return;
    }
    const int nRunner = pWnd->GetCurSel(IDC_NAMED_RECORD_RUNNER);
    // Both values are stored through Take, so that a later failure can restore them, and only
    // after the two name checks have passed. Without a selection the runner falls back to 0, the
    // CGI program.
    pDX->Take(m_Record.m_dwFlag,
              nRunner != platform::ui::CB_ERR ? static_cast<DWORD>(nRunner) : DWORD{0});
    pDX->Take(m_Record.m_dwValue, static_cast<DWORD>(m_bRun ? 1 : 0));
}

// ---- the page -----------------------------------------------------------------------------

CNamedRecordPage::CNamedRecordPage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this,
             {IDC_NAMED_RECORD_LIST, IDC_NAMED_RECORD_ADD, IDC_NAMED_RECORD_EDIT,
              IDC_NAMED_RECORD_REMOVE},
             kTabStop) {}

BOOL CNamedRecordPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The constructor could only hand over the control ids. The list needs the window, which
    // exists from the page's first show on.
    m_rows.Init(GetWindow());
    return TRUE;
}

void CNamedRecordPage::OnCommand(int nId) {
    // The list helper gets each command first and reports whether it was one of its own; the rest
    // goes to the base class.
    if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CNamedRecordPage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CNamedRecordPage::FillRows(std::vector<admin::ListRow>& rows) {
    admin::MapRows<CString, CNamedRecord>(
        *m_pRecords, rows,
        [](const CString& name, const CNamedRecord& record) {
            return admin::RowText(name, record.m_strText1);
        },
        [](const CString&, const CNamedRecord&) { return false; });
}

BOOL CNamedRecordPage::AddEntry() {
    // The dialog edits its own name and record, so a cancelled one leaves the table untouched. It
    // gets the table only to check the new name against it.
    CNamedRecordDialog dialog(m_pRecords, GetWindow());
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    m_pRecords->SetAt(platform::Lowered(dialog.m_strName), dialog.m_Record);
    return TRUE;
}

void CNamedRecordPage::EditEntry(uintptr_t data) {
    CNamedRecordDialog dialog(m_pRecords, GetWindow());
    // The lambda drops DoModal's result, so EditMapEntry does not learn from it whether the user
    // confirmed. What it is handed instead are the dialog's own name and record, the fields the
    // save exchange writes to.
    admin::EditMapEntry(
        *m_pRecords, data, dialog.m_strName, dialog.m_Record, [&]() { dialog.DoModal(); },
        admin::StoredName);
}

void CNamedRecordPage::RemoveEntry(uintptr_t data) {
    admin::RemoveEntryAt<CString, CNamedRecord>(*m_pRecords, data);
}
