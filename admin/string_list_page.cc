// CStringListPage and CStringListDialog.
#include "admin/string_list_page.h"

#include <array>
#include <iterator>

namespace {

using platform::ui::DialogItem;
using platform::ui::DialogTemplate;
using platform::ui::ItemKind;

// The items of a list page with its explanation above the list.
constexpr std::array<DialogItem, 5> ListItems(LPCSTR pszExplanation) {
    // The outer braces are the std::array and the inner ones its built-in array. Only the pointer
    // to the explanation is stored, so the text must outlive the items, as the string literals
    // below do.
    return {{
        {ItemKind::Text, 0, pszExplanation, 0, 0},
        {ItemKind::ListBox, IDC_STRING_LIST, nullptr, 1, 0},
        {ItemKind::Button, IDC_STRING_ADD, "&Add..."},
        {ItemKind::Button, IDC_STRING_EDIT, "&Edit..."},
        {ItemKind::Button, IDC_STRING_REMOVE, "&Remove"},
    }};
}

// A named object with static lifetime, because kBlockedUrlsTemplate keeps a pointer into it
// through data().
constexpr auto kBlockedItems = ListItems(
    "The proxy refuses URLs that match one of these patterns ('*' any text, '?' one character):");
constexpr auto kAllowedItems =
    ListItems("URLs that match one of these patterns are let through although blocked:");
constexpr auto kNoCacheItems =
    ListItems("The proxy never keeps copies of URLs that match one of these patterns:");

const DialogItem kDialogItems[] = {
    {ItemKind::Text, 0, "&Pattern:", 0, 0},
    {ItemKind::Edit, IDC_STRING_TEXT, nullptr, 0, 1},
    {ItemKind::DefaultButton, IDOK, "OK"},
    {ItemKind::Button, IDCANCEL, "Cancel"},
};
const DialogTemplate kDialogTemplate = {IDD_STRING_ENTRY, "URL Pattern", kDialogItems,
                                        static_cast<int>(std::size(kDialogItems))};

}  // namespace

// The three templates stand outside the unnamed namespace since the creators of the pages refer to
// them through the header's extern declarations.
const DialogTemplate kBlockedUrlsTemplate = {IDD_BLOCKED_URLS, "Blocked", kBlockedItems.data(),
                                             static_cast<int>(kBlockedItems.size())};
const DialogTemplate kAllowedUrlsTemplate = {IDD_ALLOWED_URLS, "Allowed", kAllowedItems.data(),
                                             static_cast<int>(kAllowedItems.size())};
const DialogTemplate kNoCacheUrlsTemplate = {IDD_NO_CACHE_URLS, "Not Cached", kNoCacheItems.data(),
                                             static_cast<int>(kNoCacheItems.size())};

// ---- the dialog ---------------------------------------------------------------------------

CStringListDialog::CStringListDialog(platform::ui::Window* pParent)
    : CDialog(kDialogTemplate, pParent) {}

void CStringListDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_STRING_TEXT, m_strText, kTextLimit);
}

// ---- the page -----------------------------------------------------------------------------

CStringListPage::CStringListPage(const DialogTemplate& dialogTemplate)
    : CPropertyPage(dialogTemplate),
      m_rows(*this, {IDC_STRING_LIST, IDC_STRING_ADD, IDC_STRING_EDIT, IDC_STRING_REMOVE}, 0) {}

BOOL CStringListPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_rows.Init(GetWindow());
    return TRUE;
}

void CStringListPage::OnCommand(int nId) {
    // The row table gets each command first; one it does not take goes on to the base page.
    if (!m_rows.OnCommand(nId)) {
        CPropertyPage::OnCommand(nId);
    }
}

void CStringListPage::OnControlNotify(int nId, UINT nCode) {
    m_rows.OnControlNotify(nId, nCode);
}

void CStringListPage::FillRows(std::vector<admin::ListRow>& rows) {
    for (POSITION pos = m_pList->GetHeadPosition(); pos;) {
        // GetNext moves pos on while returning the text, so the position is saved first. In a list
        // A, B the first row must pair A with A's position, but pos already stands at B after the
        // call.
        const POSITION at = pos;
        rows.push_back({m_pList->GetNext(pos), reinterpret_cast<uintptr_t>(at)});
    }
}

// Cancel returns before the list is touched.
BOOL CStringListPage::AddEntry() {
    CStringListDialog dialog(GetWindow());
    if (dialog.DoModal() != IDOK) {
        return FALSE;
    }
    m_pList->AddTail(dialog.m_strText);
    return TRUE;
}

void CStringListPage::EditEntry(uintptr_t data) {
    const POSITION pos = reinterpret_cast<POSITION>(data);
    CStringListDialog dialog(GetWindow());
    // The text is copied into the dialog before RemoveAt discards the entry; afterwards pos must
    // not be used again.
    dialog.m_strText = m_pList->GetAt(pos);
    // The result of DoModal is ignored, so Cancel puts the text back at the end too. With A, B, C,
    // changing A to X gives B, C, X, and cancelling gives B, C, A if the dialog's text is
    // unchanged. The entry has a new position either way, so the old row data no longer fits it.
    admin::EditTakenOut([&]() { m_pList->RemoveAt(pos); }, [&]() { dialog.DoModal(); },
                        [&]() { m_pList->AddTail(dialog.m_strText); });
}

// The data must be a position that FillRows took from the list as it stands now; one whose entry
// has since been removed is no longer valid.
void CStringListPage::RemoveEntry(uintptr_t data) {
    m_pList->RemoveAt(reinterpret_cast<POSITION>(data));
}
