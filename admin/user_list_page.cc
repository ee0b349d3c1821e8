// CUserListPage and CUserDialog.
#include "admin/user_list_page.h"

#include <iterator>

#include "admin/text_field_dialog.h"
#include "platform/secure_zero.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// Edits a user map in place, with a dialog that turns a typed password into a credential. The
// dialog does the checks and the hashing in its save exchange and hands back a name, a credential
// and a flag for a new password. The page stores these under the lower-cased name and does not
// touch the typed password. m_pUsers must be set before the page is shown, since it is used
// without a null test.
constexpr char kNameInUse[] = "The user name is already in use.";
constexpr char kPasswordsDiffer[] = "The two passwords do not match.";
constexpr char kNoHash[] = "The password could not be stored. Nothing was changed.";

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "&Users:", 0, 0},
    {ItemKind::ListBox, IDC_USER_LIST, nullptr, 1, 0, 1, 2},
    {ItemKind::Button, IDC_USER_ADD, "&Add..."},
    {ItemKind::Button, IDC_USER_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_USER_REMOVE, "&Remove"},
    {ItemKind::Button, IDC_USER_CHECK_TEMPLATE, "&Check Template..."},
};
const DialogTemplate kPageTemplate = {IDD_USERS, "Users", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "User &name:", 0, 0},
    {ItemKind::Edit, IDC_USER_NAME, nullptr, 0, 1},
    {ItemKind::Text, 0, "&Password:", 1, 0},
    {ItemKind::PasswordEdit, IDC_USER_PASSWORD, nullptr, 1, 1},
    {ItemKind::Text, 0, "&Confirm password:", 2, 0},
    {ItemKind::PasswordEdit, IDC_USER_CONFIRM, nullptr, 2, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_USER_ENTRY, "User", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 20;

// Overwrites a text that held a password, then frees it.
void Wipe(CString& text) {
    const int nLength = text.GetLength();
    if (nLength > 0) {
        // Overwriting has to come before Empty, because giving up a buffer does not clear what it
        // held.
        platform::SecureZero(text.GetBuffer(nLength), static_cast<size_t>(nLength));
    }
    text.Empty();
}

}  // namespace

void admin::EditCheckTemplate(platform::ui::Window* pParent, CString& text) {
    CTextFieldDialog dialog(pParent);
    // The dialog works on its own copy, so a cancelled edit has nothing to undo.
    dialog.m_strText = text;
    if (dialog.DoModal() == IDOK) {
        text = dialog.m_strText;
    }
}

// ---- the dialog ---------------------------------------------------------------------------

CUserDialog::CUserDialog(CRegStringMap* pUsers, platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent), m_pUsers(pUsers) {}

CUserDialog::~CUserDialog() {
    Wipe(m_strPassword);
    Wipe(m_strConfirm);
}

BOOL CUserDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // In an Add the name is empty at this point, so OK starts disabled.
    UpdateOK();
    return TRUE;
}

void CUserDialog::OnControlNotify(int nId, UINT nCode) {
    if (nId == IDC_USER_NAME && nCode == platform::ui::EN_CHANGE) {
        UpdateOK();
    }
}

void CUserDialog::UpdateOK() {
    // Just the name decides. Empty password fields are valid input: they mean an empty credential
    // in an Add and the old one in an Edit.
    GetWindow()->EnableDlgItem(IDOK, !GetWindow()->GetDlgItemText(IDC_USER_NAME).IsEmpty());
}

void CUserDialog::DoDataExchange(CDataExchange* pDX) {
    // The fields are exchanged with local copies, so a refused save does not change the members.
    CString password = m_strPassword;
    CString confirm = m_strConfirm;
    DDX_Text(pDX, IDC_USER_NAME, m_strName, admin::kUserNameLimit);
    DDX_Text(pDX, IDC_USER_PASSWORD, password, admin::kPasswordLimit);
    DDX_Text(pDX, IDC_USER_CONFIRM, confirm, admin::kPasswordLimit);
    if (pDX->m_bSaveAndValidate && pDX->Active()) {
        // The checks run from the name to the confirmation to the hash, and the first failure is
        // the one reported. While a user is edited, its entry is out of the map, so an unchanged
        // name passes.
        if (LPCSTR pszFailure = admin::NameCheckFailure(*m_pUsers, m_strName, kNameInUse)) {
            pDX->Fail(IDC_USER_NAME, pszFailure);
        } else if (password != confirm) {
            pDX->Fail(IDC_USER_PASSWORD, kPasswordsDiffer);
        } else {
            // The credential is made here, so the typed text never leaves the dialog.
            CStringTable scratch;
            // The scratch table receives the entry, so the real map stays untouched until the page
            // stores the result. The lookup below needs the lower-cased name, the key under which
            // the entry is made.
            if (!config::SetUserPassword(scratch, m_strName, password)) {
                pDX->Fail(IDC_USER_PASSWORD, kNoHash);
            } else {
                scratch.Lookup(admin::StoredName(m_strName), m_strCredential);
                // An empty password also yields a credential, the empty text, but leaves the flag
                // FALSE; EditEntry relies on this to tell it from a real change.
                m_bNewCredential = !password.IsEmpty();
                pDX->Take(m_strPassword, password);
                pDX->Take(m_strConfirm, confirm);
            }
        }
    }
    // Reached on loading, on success and after each failure alike. An early return added above
    // would leave a typed password in memory.
    Wipe(password);
    Wipe(confirm);
}

// ---- the page -----------------------------------------------------------------------------

CUserListPage::CUserListPage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this, {IDC_USER_LIST, IDC_USER_ADD, IDC_USER_EDIT, IDC_USER_REMOVE}, kTabStop) {}

BOOL CUserListPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_rows.Init(GetWindow());
    return TRUE;
}

void CUserListPage::OnCommand(int nId) {
    // The template button belongs to the page and not to the list, so it is handled before m_rows
    // is asked.
    if (nId == IDC_USER_CHECK_TEMPLATE) {
        OnCheckTemplate();
    } else if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CUserListPage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CUserListPage::OnCheckTemplate() {
    // Passes the map's own text by reference, so an accepted template is in the map at once.
    admin::EditCheckTemplate(GetWindow(), m_pUsers->m_strCheckTemplate);
}

void CUserListPage::FillRows(std::vector<admin::ListRow>& rows) {
    admin::MapRows<CString, CString>(
        *m_pUsers, rows, [](const CString& name, const CString&) { return name; },
        [](const CString&, const CString&) { return false; });
}

BOOL CUserListPage::AddEntry() {
    CUserDialog dialog(m_pUsers, GetWindow());
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    // The flag is not tested here: a new user without a password is stored with the empty
    // credential.
    m_pUsers->SetAt(admin::StoredName(dialog.m_strName), dialog.m_strCredential);
    return TRUE;
}

void CUserListPage::EditEntry(uintptr_t data) {
    CUserDialog dialog(m_pUsers, GetWindow());
    CString credential;
    admin::EditMapEntry(
        *m_pUsers, data, dialog.m_strName, credential,
        [&]() {
            // Replaces the credential only when a password was typed. Renaming anna to Bob with
            // both password fields empty stores bob with anna's credential.
            if (dialog.DoModal() == IDOK && dialog.m_bNewCredential) {
                credential = dialog.m_strCredential;
            }
        },
        admin::StoredName);
}

void CUserListPage::RemoveEntry(uintptr_t data) {
    // The row's data is the entry's position in the map, so no lookup by name is needed.
    admin::RemoveEntryAt<CString, CString>(*m_pUsers, data);
}
