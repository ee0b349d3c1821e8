// CGroupListPage and CGroupDialog: a group map (group name -> member map) edited in place, with
// the members chosen among the users of the same configuration, and the group map's check
// template.
//
// Rows are the group names, with the entry's position as item data; Add, Edit and Remove work
// as on the user page (admin/user_list_page.h), Edit copying the group's member map into the
// dialog and always putting a group back. The dialog shows the members in a list and the users
// who are not members in a combo box that also takes a typed name; at most one of the two shows
// a selection. Every user of the user map appears once, in one of them. Members that are no
// users of that map (users of a parent map, names typed before) follow the others in the member
// list and stay members unless removed: accepting a group never drops a membership silently.
// OK rebuilds the member map from the list, lower-cased, values empty; the member map's
// registry key, parent and check template stay.
//
// What is saved must load back: group and member names at most 63 bytes and without the
// backslash (the same rules as user names); a member name that breaks them is refused with a
// message when it is added. Nothing here marks the sheet.
//
// Ownership: the page points to its owner's maps. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/group_map.h"
#include "config/string_map.h"
#include "platform/string.h"

constexpr int IDD_GROUPS = 6200;
constexpr int IDC_GROUP_LIST = 6201;
constexpr int IDC_GROUP_ADD = 6202;
constexpr int IDC_GROUP_EDIT = 6203;
constexpr int IDC_GROUP_REMOVE = 6204;
constexpr int IDC_GROUP_CHECK_TEMPLATE = 6205;
constexpr int IDD_GROUP_ENTRY = 6210;
constexpr int IDC_GROUP_NAME = 6211;
constexpr int IDC_GROUP_USERS = 6212;
constexpr int IDC_GROUP_ADD_MEMBER = 6213;
constexpr int IDC_GROUP_REMOVE_MEMBER = 6214;
constexpr int IDC_GROUP_MEMBERS = 6215;

class CGroupDialog : public CDialog {
  public:
    CGroupDialog(CRegStringMap* pUsers, CRegGroupMap* pGroups, platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void OnOK() override;
    void DoDataExchange(CDataExchange* pDX) override;

    void OnAddMember();
    void OnRemoveMember();

    CRegStringMap* m_pUsers;
    CRegGroupMap* m_pGroups;
    CRegStringMap m_Members;
    CString m_strName;

  private:
    void UpdateButtons();
};

class CGroupListPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CGroupListPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    void OnCheckTemplate();

    CRegStringMap* m_pUsers = nullptr;
    CRegGroupMap* m_pGroups = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};
