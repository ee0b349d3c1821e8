// CVirtualDirectoryPage and CVirtualDirectoryDialog: a virtual-directory table (alias ->
// directory, access rules, named records) of the HTTP configuration or of one site, edited in
// place.
//
// Rows are "alias<tab>directory" with the entry's position as item data; aliases are stored
// lower-cased ('A'..'Z'). Add stores the dialog's entry only after OK, so a cancelled Add stores
// nothing, whatever was edited through its buttons. Edit takes the entry out while the dialog
// runs and always puts it back: after OK with the new alias and directory, after Cancel with
// the alias and directory it opened with (a refused OK takes nothing, admin/dialog.h), while
// the rules and named records edited through the two buttons stay, since those editors have
// written into the dialog's entry. The dialog enables OK while both fields hold text and
// refuses an alias that the table itself holds in any case, or one holding the backslash.
//
// What is saved must load back: an alias is a registry key name, at most 255 characters; the
// directory takes 260. The access-rule button opens the rule editor (admin/rule_list_dialog.h)
// on the entry's rules; the named-record button a one-page sheet on a copy of the entry's
// records, which replaces them only when that sheet ends with OK. Nothing here marks the sheet.
//
// Ownership: the page points to its owner's table and maps. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/group_map.h"
#include "config/string_map.h"
#include "config/virtual_directory.h"
#include "platform/string.h"

constexpr int IDD_VIRTUAL_DIRECTORIES = 6500;
constexpr int IDC_VDIR_LIST = 6501;
constexpr int IDC_VDIR_ADD = 6502;
constexpr int IDC_VDIR_EDIT = 6503;
constexpr int IDC_VDIR_REMOVE = 6504;
constexpr int IDD_VIRTUAL_DIRECTORY = 6510;
constexpr int IDC_VDIR_ALIAS = 6511;
constexpr int IDC_VDIR_DIRECTORY = 6512;
constexpr int IDC_VDIR_RULES = 6513;
constexpr int IDC_VDIR_RECORDS = 6514;

class CVirtualDirectoryDialog : public CDialog {
  public:
    CVirtualDirectoryDialog(CRegVirtualDirectoryTable* pTable, platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;

    void OnAccessRules();
    void OnNamedRecords();

    CRegVirtualDirectoryTable* m_pTable;
    CRegStringMap* m_pUsers = nullptr;
    CRegGroupMap* m_pGroups = nullptr;
    CString m_strName;
    CVirtualDirectory m_Entry;

  private:
    void UpdateOK();
};

class CVirtualDirectoryPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CVirtualDirectoryPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    CRegVirtualDirectoryTable* m_pTable = nullptr;
    CRegStringMap* m_pUsers = nullptr;
    CRegGroupMap* m_pGroups = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};
