// CVariableListPage and CVariableEntryDialog: the template variables of one scope (server-wide,
// per service kind, per service or per site), edited in place.
//
// The page lists the scope's own entries (never its parent's) as "name<tab>text" and adds,
// edits and removes them through the entry dialog; every change, and every Edit even when its
// dialog was cancelled, marks the sheet modified: running services read their variables only
// when they start. The dialog offers the built-in names of the level (m_pDefaults, a table
// ended by a NULL name, or NULL for none) in a combo box that also takes a typed name; for a
// built-in name it shows the default text (its string resources joined) and the description,
// for any other the fixed default text. OK is enabled while the name is not empty.
//
// What is saved must load back (templates/variable_scope_registry.cc reads names of at most
// 63 and texts of at most 8,191 bytes, and the first value that does not fit ends the load), so
// the dialog takes names of at most MAX_NAME and texts of at most MAX_TEXT bytes and refuses
// longer ones with the length message. The text is a multi-line edit: templates keep their
// line breaks. Saving lower-cases the name ('A'..'Z') and refuses a name the scope already
// holds.
//
// Ownership: both point to the scope and the table of their owner. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "platform/string.h"
#include "templates/variable_scope.h"

constexpr int IDD_VARIABLE_LIST = 5000;
constexpr int IDC_VARIABLE_LIST = 5001;
constexpr int IDC_VARIABLE_ADD = 5002;
constexpr int IDC_VARIABLE_EDIT = 5003;
constexpr int IDC_VARIABLE_REMOVE = 5004;
constexpr int IDD_VARIABLE_ENTRY = 5010;
constexpr int IDC_VARIABLE_NAME = 5011;
constexpr int IDC_VARIABLE_TEXT = 5012;
constexpr int IDC_VARIABLE_DEFAULT = 5013;
constexpr int IDC_VARIABLE_DESCRIPTION = 5014;

class CVariableEntryDialog : public CDialog {
  public:
    static constexpr int MAX_NAME = 63;
    static constexpr int MAX_TEXT = 8191;

    CVariableEntryDialog(CVariableScope* pScope, const CTemplateVariableDefault* pDefaults,
                         platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;
    // The default text and the description of the combo's name; OK while it is not empty.
    void UpdateDescription();
    void OnNameSelChange();

    CVariableScope* m_pScope;
    const CTemplateVariableDefault* m_pDefaults;
    CString m_strText;
    CString m_strName;
};

class CVariableListPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CVariableListPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    CVariableScope* m_pScope = nullptr;
    const CTemplateVariableDefault* m_pDefaults = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;
    void OnTableChanged() override;

    admin::CListPageRows m_rows;
};
