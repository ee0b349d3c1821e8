// CRuleListDialog and CRuleDialog.
#include "admin/rule_list_dialog.h"

#include <iterator>
#include <type_traits>
#include <utility>

#include "http/rule_file_cache.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

const DialogItem kListItems[] = {
    {ItemKind::Text, 0, "&Rules, the first that applies decides:", 0, 0},
    {ItemKind::ListBox, IDC_RULE_LIST, nullptr, 1, 0},
    {ItemKind::Button, IDC_RULE_ADD, "&Add..."},
    {ItemKind::Button, IDC_RULE_EDIT, "&Edit..."},
    {ItemKind::Button, IDC_RULE_REMOVE, "&Remove"},
    {ItemKind::Button, IDC_RULE_UP, "Move &Up"},
    {ItemKind::Button, IDC_RULE_DOWN, "Move &Down"},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kListTemplate = {IDD_RULE_LIST, "Access Rules", kListItems,
                                      static_cast<int>(std::size(kListItems))};

const DialogItem kRuleItems[] = {
    {ItemKind::Text, 0, "&Action:", 0, 0},   {ItemKind::ComboBox, IDC_RULE_ACTION, nullptr, 0, 1},
    {ItemKind::Text, 0, "&Kind:", 1, 0},     {ItemKind::ComboBox, IDC_RULE_KIND, nullptr, 1, 1},
    {ItemKind::Text, 0, "&Resource:", 2, 0}, {ItemKind::ComboBox, IDC_RULE_RESOURCE, nullptr, 2, 1},
    {ItemKind::Text, 0, "&Who:", 3, 0},      {ItemKind::ComboBox, IDC_RULE_WHO, nullptr, 3, 1},
    {ItemKind::Text, 0, "&Host:", 4, 0},     {ItemKind::Edit, IDC_RULE_HOST, nullptr, 4, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},   {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kRuleTemplate = {IDD_RULE, "Access Rule", kRuleItems,
                                      static_cast<int>(std::size(kRuleItems))};

const char* const kActions[] = {http::kRuleAllow, http::kRuleDeny};
const char* const kKinds[] = {http::kRuleUser, http::kRuleGroup};
// The wildcard and the two keywords stand beside the request methods because all of them are
// written in the same place of a rule line.
const char* const kResources[] = {
    http::kRuleAny,         "GET", "HEAD", "POST", "PUT", "DELETE", http::kResourceExecute,
    http::kResourceTraverse};

// The characters that would end a word of the part before the colon, and of the part after it.
constexpr char kFirstWordBreaks[] = " -\t:\r\n";
// Hyphen and colon are missing here, so "mary-ann" passes as a user name but is refused as a kind.
constexpr char kFieldBreaks[] = ", \t\r\n";

constexpr char kEmptyBeforeText[] =
    "A field can be empty only when every field after it is empty too.";
constexpr char kTooLong[] = "The rule is too long: a rule can be at most 1023 characters long.";

// Looks for any one character of pszBreaks, not for the whole string. An empty text holds none and
// passes; empty words are left to the round trip in DoDataExchange.
BOOL Holds(const CString& text, LPCSTR pszBreaks) {
    return text.View().find_first_of(pszBreaks) != std::string_view::npos;
}

template <size_t N>
void AddAll(platform::ui::Window* pWnd, int nId, const char* const (&items)[N]) {
    for (const char* pszItem : items) {
        pWnd->AddString(nId, pszItem);
    }
}

// Offers the keys of a user map or a group map, whose value types differ. A NULL map adds nothing,
// so the box then holds only the wildcard.
template <class Map>
void AddKeys(platform::ui::Window* pWnd, int nId, Map* pMap) {
    if (pMap == nullptr) {
        return;
    }
    CString key;
    // decltype does not evaluate its operand, so no lookup takes place. It only names the map's
    // value type, which GetNextAssoc needs for its output although the value is not used.
    typename std::remove_reference_t<decltype(*pMap->PLookup(""))> value;
    for (POSITION pos = pMap->GetStartPosition(); pos;) {
        pMap->GetNextAssoc(pos, key, value);
        pWnd->AddString(nId, key);
    }
}

}  // namespace

// ---- one rule -----------------------------------------------------------------------------

CRuleDialog::CRuleDialog(platform::ui::Window* pParent)
    : CDialog(kRuleTemplate, pParent),
      m_strAction(http::kRuleDeny),
      m_strHost(http::kRuleAny),
      m_strResource(http::kRuleAny),
      m_strKind(http::kRuleUser),
      m_strWho(http::kRuleAny) {}

// The order is that of the words in a line, not the order in which the members are declared. All
// five have the same type, so a swapped pair would still compile and would write a different rule.
http::RuleFields CRuleDialog::Fields() const {
    return {m_strAction, m_strKind, m_strResource, m_strWho, m_strHost};
}

void CRuleDialog::SetFields(const http::RuleFields& fields) {
    m_strAction = fields.verdict;
    m_strKind = fields.kind;
    m_strResource = fields.resource;
    m_strWho = fields.who;
    m_strHost = fields.host;
}

// The order of steps matters. The choices go into the boxes before the base call shows the
// members, and FillWhoList comes after it because it reads the kind from its box. FillWhoList also
// resets the who box to the wildcard, so the rule's own value is put back last. For "DENY-USER: *,
// alice, *" with alice no longer in the user map, leaving out that step would show "*", and OK
// would make the rule apply to everyone.
BOOL CRuleDialog::OnInitDialog() {
    platform::ui::Window* pWnd = GetWindow();
    AddAll(pWnd, IDC_RULE_ACTION, kActions);
    AddAll(pWnd, IDC_RULE_KIND, kKinds);
    AddAll(pWnd, IDC_RULE_RESOURCE, kResources);
    const CString who = m_strWho;
    CDialog::OnInitDialog();
    FillWhoList();
    pWnd->SetDlgItemText(IDC_RULE_WHO, who);  // the line's value, offered or not
    return TRUE;
}

// Only a kind picked from the list refills the who box. Typing one leaves the offered names and
// the who text as they are.
void CRuleDialog::OnControlNotify(int nId, UINT nCode) {
    if (nId == IDC_RULE_KIND && nCode == platform::ui::CBN_SELCHANGE) {
        OnKindChange();
    }
}

void CRuleDialog::OnKindChange() {
    FillWhoList();
}

// Depends on the kind box as it stands on the screen, not on m_strKind, which is updated only by
// an exchange. Whatever the who box held is lost, so a name chosen as a user does not stay behind
// as the name of a group.
void CRuleDialog::FillWhoList() {
    platform::ui::Window* pWnd = GetWindow();
    pWnd->SetRedraw(IDC_RULE_WHO, FALSE);
    pWnd->ResetContent(IDC_RULE_WHO);
    // Has to be added before the names, as SetCurSel below selects row 0.
    pWnd->AddString(IDC_RULE_WHO, http::kRuleAny);
    if (pWnd->GetDlgItemText(IDC_RULE_KIND) == http::kRuleUser) {
        AddKeys(pWnd, IDC_RULE_WHO, m_pUsers);
    } else {
        AddKeys(pWnd, IDC_RULE_WHO, m_pGroups);
    }
    pWnd->SetCurSel(IDC_RULE_WHO, 0);
    pWnd->SetDlgItemText(IDC_RULE_WHO, http::kRuleAny);
    pWnd->SetRedraw(IDC_RULE_WHO, TRUE);
}

// The single fields have no length limit; what counts is the length of the joined line, tested at
// the end. The checks run only when saving, and each relies on the ones before it.
void CRuleDialog::DoDataExchange(CDataExchange* pDX) {
    const int nNoLimit = platform::ui::EDIT_NO_LIMIT;
    DDX_CBString(pDX, IDC_RULE_ACTION, m_strAction, nNoLimit);
    DDX_CBString(pDX, IDC_RULE_KIND, m_strKind, nNoLimit);
    DDX_CBString(pDX, IDC_RULE_RESOURCE, m_strResource, nNoLimit);
    DDX_CBString(pDX, IDC_RULE_WHO, m_strWho, nNoLimit);
    DDX_Text(pDX, IDC_RULE_HOST, m_strHost, nNoLimit);
    if (!pDX->m_bSaveAndValidate || !pDX->Active()) {
        return;
    }
    // Each word, in the order of the line: what would split it refuses it.
    const struct {
        int nId;
        const CString& text;
        LPCSTR pszBreaks;
        LPCSTR pszMessage;
    } kWords[] = {
        {IDC_RULE_ACTION, m_strAction, kFirstWordBreaks,
         "The action cannot hold a blank, a hyphen, a tab, a colon or a line break."},
        {IDC_RULE_KIND, m_strKind, kFirstWordBreaks,
         "The kind cannot hold a blank, a hyphen, a tab, a colon or a line break."},
        {IDC_RULE_RESOURCE, m_strResource, kFieldBreaks,
         "The resource cannot hold a comma, a blank, a tab or a line break."},
        {IDC_RULE_WHO, m_strWho, kFieldBreaks,
         "The user or group cannot hold a comma, a blank, a tab or a line break."},
        {IDC_RULE_HOST, m_strHost, kFieldBreaks,
         "The host cannot hold a comma, a blank, a tab or a line break."},
    };
    // Stops at the first bad word, so the person gets one message at a time, for the field it
    // belongs to.
    for (const auto& word : kWords) {
        if (Holds(word.text, word.pszBreaks)) {
            pDX->Fail(word.nId, word.pszMessage);
            return;
        }
    }
    const http::RuleFields fields = Fields();
    const CString line = http::JoinRuleLine(fields);
    // Joins the words and splits them again. Breaking characters were refused above, so what can
    // still differ is an empty word before a filled one: an empty resource with who "alice" does
    // not come back as the same five words. Empty words at the end do come back, so they are
    // accepted.
    if (!(http::SplitRuleLine(line) == fields)) {
        pDX->Fail(IDC_RULE_ACTION, kEmptyBeforeText);
    } else if (line.GetLength() > http::kMaxRuleLineLength) {
        // The length is that of the whole line, separators included, so words that are each short
        // enough can still fail together. A line of exactly the limit passes.
        pDX->Fail(IDC_RULE_HOST, kTooLong);
    }
}

// ---- the list -----------------------------------------------------------------------------

CRuleListDialog::CRuleListDialog(platform::ui::Window* pParent) : CDialog(kListTemplate, pParent) {}

// Copies the lines into m_rows, which the other methods edit in place of the list. Clearing first
// keeps rows of an earlier run out, and a NULL m_pRules opens an empty editor.
BOOL CRuleListDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_rows.clear();
    if (m_pRules != nullptr) {
        // GetNext returns the line at pos and moves pos on; it becomes NULL after the last line,
        // which ends the loop.
        for (POSITION pos = m_pRules->m_Lines.GetHeadPosition(); pos;) {
            m_rows.push_back(m_pRules->m_Lines.GetNext(pos));
        }
    }
    ShowRows(-1);
    return TRUE;
}

void CRuleListDialog::OnCommand(int nId) {
    switch (nId) {
        case IDC_RULE_ADD:
            OnAdd();
            break;
        case IDC_RULE_EDIT:
            OnEdit();
            break;
        case IDC_RULE_REMOVE:
            OnRemove();
            break;
        case IDC_RULE_UP:
            OnMoveUp();
            break;
        case IDC_RULE_DOWN:
            OnMoveDown();
            break;
        default:
            // OK and Cancel have no case of their own and go to the base class here.
            CDialog::OnCommand(nId);
    }
}

void CRuleListDialog::OnControlNotify(int nId, UINT nCode) {
    if (nId != IDC_RULE_LIST) {
        return;
    }
    if (nCode == platform::ui::LBN_DBLCLK) {
        OnEdit();
    } else if (nCode == platform::ui::LBN_SELCHANGE) {
        UpdateButtons();
    }
}

// Keeps the rule that row n of the list box is m_rows[n]. Edit, Remove and Move use the selected
// index directly on the vector, so each change to m_rows has to be followed by this call. Filling
// the box sends no call to UpdateButtons by itself, hence the one at the end.
void CRuleListDialog::ShowRows(int nSelect) {
    platform::ui::Window* pWnd = GetWindow();
    pWnd->SetRedraw(IDC_RULE_LIST, FALSE);
    pWnd->ResetContent(IDC_RULE_LIST);
    for (const CString& row : m_rows) {
        pWnd->AddString(IDC_RULE_LIST, row);
    }
    pWnd->SetCurSel(IDC_RULE_LIST, nSelect);
    pWnd->SetRedraw(IDC_RULE_LIST, TRUE);
    UpdateButtons();
}

// With three rows, row 0 gives Down only (0 <= 1), row 1 gives both and row 2 gives Up only. A
// single row gives neither.
void CRuleListDialog::UpdateButtons() {
    platform::ui::Window* pWnd = GetWindow();
    const int nSel = pWnd->GetCurSel(IDC_RULE_LIST);
    const int nRows = static_cast<int>(m_rows.size());
    const BOOL bSelected = nSel != platform::ui::LB_ERR;
    pWnd->EnableDlgItem(IDC_RULE_ADD, TRUE);
    pWnd->EnableDlgItem(IDOK, TRUE);
    pWnd->EnableDlgItem(IDC_RULE_EDIT, bSelected);
    pWnd->EnableDlgItem(IDC_RULE_REMOVE, bSelected);
    pWnd->EnableDlgItem(IDC_RULE_UP, bSelected && nRows >= 2 && nSel >= 1);
    // bSelected is needed here: LB_ERR is -1 and would pass the comparison with nRows - 2 as soon
    // as there are rows.
    pWnd->EnableDlgItem(IDC_RULE_DOWN, bSelected && nRows >= 2 && nSel <= nRows - 2);
}

// The maps and fields are set before DoModal because the dialog reads them while it opens. With
// pFields NULL the constructor's values stand: deny, user, and the wildcard for the other three
// words. After anything but OK, line is left unchanged. After OK, the words have passed the checks
// in CRuleDialog::DoDataExchange.
BOOL CRuleListDialog::RunRuleDialog(const http::RuleFields* pFields, CString& line) {
    CRuleDialog dialog(GetWindow());
    dialog.m_pUsers = m_pUsers;
    dialog.m_pGroups = m_pGroups;
    if (pFields != nullptr) {
        dialog.SetFields(*pFields);
    }
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    line = http::JoinRuleLine(dialog.Fields());
    return TRUE;
}

// The position decides what the rule does, as the first that applies wins. With rows a, b, c and b
// selected (index 1), a new x gives a, x, b, c. No row is selected afterwards, so a second Add
// straight away appends at the end.
void CRuleListDialog::OnAdd() {
    const int nSel = GetWindow()->GetCurSel(IDC_RULE_LIST);
    CString line;
    if (RunRuleDialog(nullptr, line)) {
        m_rows.insert(nSel == platform::ui::LB_ERR ? m_rows.end() : m_rows.begin() + nSel, line);
        ShowRows(-1);
    }
    // ShowRows has already done this after OK; the call here serves the cancelled case.
    UpdateButtons();
}

// A double-click also leads here, without passing the Edit button's enabled state, so the
// selection is tested again.
void CRuleListDialog::OnEdit() {
    const int nSel = GetWindow()->GetCurSel(IDC_RULE_LIST);
    if (nSel == platform::ui::LB_ERR) {
        return;
    }
    const http::RuleFields fields = http::SplitRuleLine(m_rows[nSel]);
    CString line;
    if (RunRuleDialog(&fields, line)) {
        // The row becomes the joined form even when no word was changed, so its spacing can differ
        // from the line that was loaded.
        m_rows[nSel] = line;
        ShowRows(-1);
    }
    UpdateButtons();
}

void CRuleListDialog::OnRemove() {
    const int nSel = GetWindow()->GetCurSel(IDC_RULE_LIST);
    if (nSel == platform::ui::LB_ERR) {
        return;
    }
    m_rows.erase(m_rows.begin() + nSel);
    // Of three rows, removing row 2 selects row 1, and removing row 0 selects the new row 0.
    // Removing the only row leaves nothing to select.
    ShowRows(m_rows.empty() ? -1 : (nSel > 0 ? nSel - 1 : 0));
}

// Swaps the selected row with its neighbour and selects it at its new place, so repeated presses
// carry the same rule along. At either end nothing happens.
void CRuleListDialog::Move(int nDelta) {
    const int nSel = GetWindow()->GetCurSel(IDC_RULE_LIST);
    const int nTarget = nSel + nDelta;
    // The LB_ERR test is needed besides the range: with no selection, -1 + 1 gives target 0, which
    // is in range, and the swap would then index m_rows with -1.
    if (nSel == platform::ui::LB_ERR || nTarget < 0 || nTarget >= static_cast<int>(m_rows.size())) {
        return;
    }
    std::swap(m_rows[nSel], m_rows[nTarget]);
    ShowRows(nTarget);
}

// Empties the list before adding the rows, so their order and number carry over exactly. It closes
// through EndDialog without calling the base class, as there are no fields to exchange. With a
// NULL m_pRules it still ends with IDOK and stores nothing.
void CRuleListDialog::OnOK() {
    if (m_pRules != nullptr) {
        m_pRules->m_Lines.RemoveAll();
        for (const CString& row : m_rows) {
            m_pRules->m_Lines.AddTail(row);
        }
    }
    EndDialog(IDOK);
}
