// CGroupListPage and CGroupDialog.
#include "admin/group_list_page.h"

#include <iterator>

#include "admin/user_list_page.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

constexpr char kNameInUse[] = "The group name is already in use.";
constexpr char kMemberTooLong[] = "A member name can be at most 63 characters long.";

const DialogItem kPageItems[] = {
    {ItemKind::Text, 0, "&Groups:", 0, 0},
    {ItemKind::ListBox, IDC_GROUP_LIST, nullptr, 1, 0, 1, 2},
    {ItemKind::Button, IDC_GROUP_ADD, "&Add..."},
    {ItemKind::Button, IDC_GROUP_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_GROUP_REMOVE, "&Remove"},
    {ItemKind::Button, IDC_GROUP_CHECK_TEMPLATE, "&Check Template..."},
};
const DialogTemplate kPageTemplate = {IDD_GROUPS, "Groups", kPageItems,
                                      static_cast<int>(std::size(kPageItems))};

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "Group &name:", 0, 0},
    {ItemKind::Edit, IDC_GROUP_NAME, nullptr, 0, 1},
    {ItemKind::Text, 0, "&Users:", 1, 0},
    {ItemKind::ComboBox, IDC_GROUP_USERS, nullptr, 1, 1},
    {ItemKind::Text, 0, "&Members:", 2, 0},
    {ItemKind::ListBox, IDC_GROUP_MEMBERS, nullptr, 2, 1},
    {ItemKind::Button, IDC_GROUP_ADD_MEMBER, "A&dd Member"},
    {ItemKind::Button, IDC_GROUP_REMOVE_MEMBER, "&Remove Member"},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_GROUP_ENTRY, "Group", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

constexpr int kTabStop = 20;

// The first row of list or combo nId equal to text (bPrefix FALSE) or beginning with it,
// compared without regard to case; -1 when none.
int FindRow(platform::ui::Window* pWnd, int nId, const CString& text, bool bPrefix) {
    for (int i = 0; i < pWnd->GetCount(nId); ++i) {
        const CString row = pWnd->GetItemText(nId, i);
        // With bPrefix only as many characters of the row are compared as text has: "ann" finds
        // "Anna" because Left(3) is "Ann". Without it "ann" finds "Ann" but not "Anna".
        if ((bPrefix ? row.Left(text.GetLength()) : row).CompareNoCase(text) == 0) {
            return i;
        }
    }
    return -1;
}

// Rebuilds list or combo nId without row nRow (the window layer has no single-row delete).
void DeleteRow(platform::ui::Window* pWnd, int nId, int nRow) {
    // The texts are copied out first because ResetContent empties the control. Only texts come
    // back; item data would be lost, but the rows of this dialog carry none.
    std::vector<CString> rows;
    for (int i = 0; i < pWnd->GetCount(nId); ++i) {
        if (i != nRow) {
            rows.push_back(pWnd->GetItemText(nId, i));
        }
    }
    pWnd->SetRedraw(nId, FALSE);
    pWnd->ResetContent(nId);
    for (const CString& row : rows) {
        pWnd->AddString(nId, row);
    }
    pWnd->SetRedraw(nId, TRUE);
}

}  // namespace

// ---- the dialog ---------------------------------------------------------------------------

CGroupDialog::CGroupDialog(CRegStringMap* pUsers, CRegGroupMap* pGroups,
                           platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent), m_pUsers(pUsers), m_pGroups(pGroups) {}

BOOL CGroupDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    platform::ui::Window* pWnd = GetWindow();
    pWnd->LimitText(IDC_GROUP_USERS, admin::kUserNameLimit);
    pWnd->SetRedraw(IDC_GROUP_MEMBERS, FALSE);
    CString name;
    CString value;
    // Each user goes into exactly one of the two boxes: the member list when m_Members holds the
    // name, else the box of users on offer. Without a user map only the loop below fills anything.
    if (m_pUsers != nullptr) {
        for (POSITION pos = m_pUsers->GetStartPosition(); pos;) {
            m_pUsers->GetNextAssoc(pos, name, value);
            pWnd->AddString(
                m_Members.PLookup(name) != nullptr ? IDC_GROUP_MEMBERS : IDC_GROUP_USERS, name);
        }
    }
    // Members that are no users of this map follow, so that OK keeps them.
    for (POSITION pos = m_Members.GetStartPosition(); pos;) {
        m_Members.GetNextAssoc(pos, name, value);
        // Takes just the members the first loop could not have added, so no name is listed twice.
        if (m_pUsers == nullptr || m_pUsers->PLookup(name) == nullptr) {
            pWnd->AddString(IDC_GROUP_MEMBERS, name);
        }
    }
    pWnd->SetRedraw(IDC_GROUP_MEMBERS, TRUE);
    UpdateButtons();
    return TRUE;
}

void CGroupDialog::OnCommand(int nId) {
    if (nId == IDC_GROUP_ADD_MEMBER) {
        OnAddMember();
    } else if (nId == IDC_GROUP_REMOVE_MEMBER) {
        OnRemoveMember();
    } else {
        CDialog::OnCommand(nId);
    }
}

void CGroupDialog::OnControlNotify(int nId, UINT nCode) {
    platform::ui::Window* pWnd = GetWindow();
    if (nId == IDC_GROUP_USERS &&
        (nCode == platform::ui::CBN_SELCHANGE || nCode == platform::ui::CBN_EDITCHANGE)) {
        // Selections in the two boxes exclude each other: choosing or typing a user drops the
        // member selection, which turns Remove Member off.
        pWnd->SetCurSel(IDC_GROUP_MEMBERS, platform::ui::LB_ERR);
    } else if (nId == IDC_GROUP_MEMBERS && nCode == platform::ui::LBN_SELCHANGE) {
        pWnd->SetCurSel(IDC_GROUP_USERS, platform::ui::CB_ERR);
        // Clearing the selection alone is not enough, since text left in the box would keep Add
        // Member enabled.
        pWnd->SetDlgItemText(IDC_GROUP_USERS, "");
    } else if (nId == IDC_GROUP_MEMBERS && nCode == platform::ui::LBN_DBLCLK) {
        OnRemoveMember();
        // OnRemoveMember has already updated the buttons.
        return;
    }
    // Also runs for notifications that match no branch above, which lets the OK button follow the
    // name box.
    UpdateButtons();
}

// Derives all three button states from the controls as they are now, so it can be called after any
// change. OK needs a group name; a group without members is allowed.
void CGroupDialog::UpdateButtons() {
    platform::ui::Window* pWnd = GetWindow();
    pWnd->EnableDlgItem(IDOK, !pWnd->GetDlgItemText(IDC_GROUP_NAME).IsEmpty());
    pWnd->EnableDlgItem(IDC_GROUP_REMOVE_MEMBER,
                        pWnd->GetCurSel(IDC_GROUP_MEMBERS) != platform::ui::LB_ERR);
    pWnd->EnableDlgItem(IDC_GROUP_ADD_MEMBER,
                        pWnd->GetCurSel(IDC_GROUP_USERS) != platform::ui::CB_ERR ||
                            !pWnd->GetDlgItemText(IDC_GROUP_USERS).IsEmpty());
}

void CGroupDialog::OnAddMember() {
    platform::ui::Window* pWnd = GetWindow();
    // The text is read, not the selection, so a typed name that is no known user can become a
    // member too.
    const CString text = pWnd->GetDlgItemText(IDC_GROUP_USERS);
    if (text.IsEmpty()) {
        return;
    }
    // A member is saved as a registry value name and must load back.
    const LPCSTR pszFailure = text.GetLength() > admin::kUserNameLimit ? kMemberTooLong
                              : admin::HoldsReservedText(text)         ? admin::kReservedTextMessage
                                                                       : nullptr;
    if (pszFailure != nullptr) {
        // This exchange takes no field; it serves only for Fail, which shows the message and moves
        // the focus to the box. The refused text stays there to be corrected.
        CDataExchange refusal(pWnd, TRUE);
        refusal.Fail(IDC_GROUP_USERS, pszFailure);
        return;
    }
    // A name already listed is not added twice, also when its case differs: "BOB" is taken as
    // present when "bob" is there. The box is emptied either way.
    if (FindRow(pWnd, IDC_GROUP_MEMBERS, text, false) < 0) {
        pWnd->AddString(IDC_GROUP_MEMBERS, text);
    }
    const int nOffered = FindRow(pWnd, IDC_GROUP_USERS, text, true);
    if (nOffered >= 0) {
        DeleteRow(pWnd, IDC_GROUP_USERS, nOffered);
    }
    pWnd->SetDlgItemText(IDC_GROUP_USERS, "");
    UpdateButtons();
}

void CGroupDialog::OnRemoveMember() {
    platform::ui::Window* pWnd = GetWindow();
    const int nRow = pWnd->GetCurSel(IDC_GROUP_MEMBERS);
    if (nRow != platform::ui::LB_ERR) {
        // The text must be read before DeleteRow, which rebuilds the list without it. It is needed
        // to offer the name again in the users box.
        const CString text = pWnd->GetItemText(IDC_GROUP_MEMBERS, nRow);
        DeleteRow(pWnd, IDC_GROUP_MEMBERS, nRow);
        if (FindRow(pWnd, IDC_GROUP_USERS, text, true) < 0) {
            pWnd->AddString(IDC_GROUP_USERS, text);
        }
    }
    UpdateButtons();
}

void CGroupDialog::OnOK() {
    // The name is checked first: when it is refused, m_Members has not been touched and the dialog
    // stays open.
    if (!UpdateData(TRUE)) {
        return;
    }
    platform::ui::Window* pWnd = GetWindow();
    // Until now additions and removals lived only in the list box, so Cancel needs no undo. The
    // map is emptied and filled from the rows, which is how removed members disappear from it.
    m_Members.RemoveAll();
    for (int i = 0; i < pWnd->GetCount(IDC_GROUP_MEMBERS); ++i) {
        // Only the keys matter here, the map being used as a set of names. They pass through
        // StoredName, as the group's own name does in AddEntry.
        m_Members.SetAt(admin::StoredName(pWnd->GetItemText(IDC_GROUP_MEMBERS, i)), "");
    }
    EndDialog(IDOK);
}

void CGroupDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_GROUP_NAME, m_strName, admin::kUserNameLimit);
    // Runs only on a save whose length check has passed. DDX_Text has by then put the typed name
    // into m_strName, so the check sees the new name; if Fail is called, the all-or-nothing
    // exchange puts the old one back. m_pGroups must not be NULL here.
    if (pDX->m_bSaveAndValidate && pDX->Active()) {
        if (LPCSTR pszFailure = admin::NameCheckFailure(*m_pGroups, m_strName, kNameInUse)) {
            pDX->Fail(IDC_GROUP_NAME, pszFailure);
        }
    }
}

// ---- the page -----------------------------------------------------------------------------

CGroupListPage::CGroupListPage()
    : CPropertyPage(kPageTemplate),
      m_rows(*this, {IDC_GROUP_LIST, IDC_GROUP_ADD, IDC_GROUP_EDIT, IDC_GROUP_REMOVE}, kTabStop) {}

BOOL CGroupListPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_rows.Init(GetWindow());
    return TRUE;
}

void CGroupListPage::OnCommand(int nId) {
    if (nId == IDC_GROUP_CHECK_TEMPLATE) {
        // The template button is handled first because m_rows was given only the ids of the list
        // and its three buttons; what neither takes goes to the base page.
        OnCheckTemplate();
    } else if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CGroupListPage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CGroupListPage::OnCheckTemplate() {
    admin::EditCheckTemplate(GetWindow(), m_pGroups->m_strCheckTemplate);
}

void CGroupListPage::FillRows(std::vector<admin::ListRow>& rows) {
    // Each row shows the group's name alone; its members appear only in the dialog. The second
    // function answers the same for every group.
    admin::MapRows<CString, CRegStringMap>(
        *m_pGroups, rows, [](const CString& name, const CRegStringMap&) { return name; },
        [](const CString&, const CRegStringMap&) { return false; });
}

BOOL CGroupListPage::AddEntry() {
    CGroupDialog dialog(m_pUsers, m_pGroups, GetWindow());
    // The new group lives in the dialog's fields until OK, so a cancelled dialog leaves the map as
    // it was, and FALSE reports that nothing was added.
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    m_pGroups->SetAt(admin::StoredName(dialog.m_strName), dialog.m_Members);
    return TRUE;
}

void CGroupListPage::EditEntry(uintptr_t data) {
    CGroupDialog dialog(m_pUsers, m_pGroups, GetWindow());
    // The result of DoModal can be ignored: after Cancel the name and members still hold what they
    // held when the dialog opened, so the fields alone tell what to store. StoredName is passed
    // along so that a changed name is stored in the same form as an added one.
    admin::EditMapEntry(
        *m_pGroups, data, dialog.m_strName, dialog.m_Members, [&]() { dialog.DoModal(); },
        admin::StoredName);
}

void CGroupListPage::RemoveEntry(uintptr_t data) {
    admin::RemoveEntryAt<CString, CRegStringMap>(*m_pGroups, data);
}
