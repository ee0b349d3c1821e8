// CRuleListDialog and CRuleDialog: the access-rule editor, the one place where rule lines are
// written, for a site's list, a virtual directory's list and the lines of a rule file.
//
// CRuleListDialog edits the ordered lines of one CRuleList in a working copy: Add (before the
// selected row, else at the end), Edit (also a double-click; no row selected afterwards),
// Remove (the row before is selected, or the new first row), Move up and Move down. OK replaces
// the list's lines by the rows; Cancel leaves the list as it was, whatever was done. The editor
// never saves and never marks a sheet.
//
// CRuleDialog edits one rule as its five words. The line is split exactly as the server's
// evaluation splits it (http::SplitRuleLine) and written back joined ("DENY-USER: *, alice, *",
// http::JoinRuleLine), so what the editor shows is what the server evaluates: an entry whose
// joined line would not split into the same five words (a verdict or kind holding a blank,
// hyphen, tab or colon; a resource, who or host holding a comma, blank, tab or line break; an
// empty word before a non-empty one) is refused with a message, as is a line longer than a rule
// file or list loads (http::kMaxRuleLineLength). The boxes offer the format's keywords and also
// take typed text; the who box offers the user names when the kind is exactly the user keyword,
// else the group names, the wildcard first and selected.
//
// Ownership: the opener owns the list and the maps and keeps them alive while the dialog runs.
// The window thread only.
#pragma once

#include <vector>

#include "admin/dialog.h"
#include "config/group_map.h"
#include "config/rule_list.h"
#include "config/string_map.h"
#include "http/access_rules.h"
#include "platform/string.h"

constexpr int IDD_RULE_LIST = 6300;
constexpr int IDC_RULE_LIST = 6301;
constexpr int IDC_RULE_ADD = 6302;
constexpr int IDC_RULE_EDIT = 6303;
constexpr int IDC_RULE_REMOVE = 6304;
constexpr int IDC_RULE_UP = 6305;
constexpr int IDC_RULE_DOWN = 6306;
constexpr int IDD_RULE = 6310;
constexpr int IDC_RULE_ACTION = 6311;
constexpr int IDC_RULE_KIND = 6312;
constexpr int IDC_RULE_RESOURCE = 6313;
constexpr int IDC_RULE_WHO = 6314;
constexpr int IDC_RULE_HOST = 6315;

class CRuleDialog : public CDialog {
  public:
    explicit CRuleDialog(platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;

    void OnKindChange();
    void FillWhoList();

    // The fields as a rule, and back.
    http::RuleFields Fields() const;
    void SetFields(const http::RuleFields& fields);

    CRegStringMap* m_pUsers = nullptr;
    CRegGroupMap* m_pGroups = nullptr;
    CString m_strAction;
    CString m_strHost;
    CString m_strResource;
    CString m_strKind;
    CString m_strWho;
};

class CRuleListDialog : public CDialog {
  public:
    explicit CRuleListDialog(platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void OnOK() override;

    void OnAdd();
    void OnEdit();
    void OnRemove();
    void OnMoveUp() { Move(-1); }
    void OnMoveDown() { Move(+1); }

    CRuleList* m_pRules = nullptr;
    CRegStringMap* m_pUsers = nullptr;
    CRegGroupMap* m_pGroups = nullptr;

  private:
    // Rebuilds the list box from m_rows with row nSelect selected (-1: none), then the buttons.
    void ShowRows(int nSelect);
    void UpdateButtons();
    void Move(int nDelta);
    // Runs a rule dialog (pFields: the rule it opens with, NULL for the initial values); the
    // joined line after OK.
    BOOL RunRuleDialog(const http::RuleFields* pFields, CString& line);

    std::vector<CString> m_rows;
};
