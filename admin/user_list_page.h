// CUserListPage and CUserDialog: a user map (user name -> stored password credential) edited in
// place, and its check template.
//
// Rows are the user names alone (the credential is never shown), with the entry's position as
// item data. Add and Edit run CUserDialog; Edit takes the user out of the map while the dialog
// runs and always puts it back (the new name after OK, the old one after Cancel). Names are
// stored lower-cased ('A'..'Z').
//
// Passwords: the dialog's two fields are masked and start empty. At OK, after the name checks
// and the confirmation, the dialog makes the credential itself (config::SetUserPassword's
// crypt hash, the empty text for an empty password) into m_strCredential, so the page only
// ever stores a hash; a password that cannot be hashed is refused with a message and the dialog
// stays open. On Edit, leaving both fields empty keeps the stored credential byte for byte
// (m_bNewCredential FALSE). The typed texts are wiped when the dialog goes.
//
// What is saved must load back: user names are at most 63 bytes (a user map loads 63) and may
// not hold the backslash, which no registry name can hold (admin::kReservedNameText, shared with
// the group dialog). Nothing here marks the sheet.
//
// Ownership: the page points to its owner's map. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/string_map.h"
#include "platform/string.h"

constexpr int IDD_USERS = 6100;
constexpr int IDC_USER_LIST = 6101;
constexpr int IDC_USER_ADD = 6102;
constexpr int IDC_USER_EDIT = 6103;
constexpr int IDC_USER_REMOVE = 6104;
constexpr int IDC_USER_CHECK_TEMPLATE = 6105;
constexpr int IDD_USER_ENTRY = 6110;
constexpr int IDC_USER_NAME = 6111;
constexpr int IDC_USER_PASSWORD = 6112;
constexpr int IDC_USER_CONFIRM = 6113;

namespace admin {

// The longest user, member and group name a map loads back.
constexpr int kUserNameLimit = 63;
// The longest password the dialog takes.
constexpr int kPasswordLimit = 32;
// The text no user or group name may hold, and the message that refuses it.
constexpr char kReservedNameText[] = "\\";
constexpr char kReservedTextMessage[] = "The name holds a character that is not allowed (\\).";

inline BOOL HoldsReservedText(const CString& name) {
    return name.Find(kReservedNameText) >= 0;
}

// The first failure of the name checks the user and group dialogs share (the lower-cased name
// is a key of map, the name holds the reserved text), as a message; NULL when both pass.
template <class Map>
LPCSTR NameCheckFailure(const Map& map, const CString& name, LPCSTR pszInUse);

// Runs the check-template dialog on text (parent pParent); the text changes only after OK.
void EditCheckTemplate(platform::ui::Window* pParent, CString& text);

}  // namespace admin

class CUserDialog : public CDialog {
  public:
    CUserDialog(CRegStringMap* pUsers, platform::ui::Window* pParent);
    ~CUserDialog() override;

    BOOL OnInitDialog() override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;

    CRegStringMap* m_pUsers;
    CString m_strName;
    CString m_strPassword;
    CString m_strConfirm;
    // After OK: TRUE when a password was typed, and then its credential.
    BOOL m_bNewCredential = FALSE;
    CString m_strCredential;

  private:
    void UpdateOK();
};

class CUserListPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CUserListPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    void OnCheckTemplate();

    CRegStringMap* m_pUsers = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};

// ---- the shared name checks ---------------------------------------------------------------

template <class Map>
LPCSTR admin::NameCheckFailure(const Map& map, const CString& name, LPCSTR pszInUse) {
    if (map.PLookup(StoredName(name)) != nullptr) {
        return pszInUse;
    }
    if (HoldsReservedText(name)) {
        return kReservedTextMessage;
    }
    return nullptr;
}
