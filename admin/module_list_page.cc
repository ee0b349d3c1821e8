// CModuleListPage: the start-up template.
#include "admin/module_list_page.h"

#include "admin/config_sheet.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

const DialogItem kItems[] = {
    {ItemKind::Text, 0,
     "A template expanded once when the server starts, for what its tags do (its output is not "
     "used). A change takes effect when the server starts again.",
     0, 0},
    {ItemKind::MultiLineEdit, IDC_STARTUP_TEMPLATE, nullptr, 1, 0},
};

const platform::ui::DialogTemplate kTemplate = {IDD_MODULE_LIST, "Start-up Template", kItems,
                                                static_cast<int>(sizeof kItems / sizeof kItems[0])};

}  // namespace

CModuleListPage::CModuleListPage() : CPropertyPage(kTemplate) {}

void CModuleListPage::DoDataExchange(CDataExchange* pDX) {
    // Until the owner has set m_pText there is no text to load or save, and the lines below would
    // dereference a null pointer.
    if (m_pText == nullptr) {
        return;
    }
    DDX_Text(pDX, IDC_STARTUP_TEMPLATE, *m_pText, platform::ui::EDIT_NO_LIMIT);
    // Each load renews m_strOriginal, so a save is compared with the text last loaded: after A
    // becomes B and the page is shown again, going back to A also counts as a change. The flag is
    // only set here, never cleared.
    if (!pDX->m_bSaveAndValidate) {
        m_strOriginal = *m_pText;
    } else if (pDX->Active() && *m_pText != m_strOriginal && GetSheet() != nullptr) {
        GetSheet()->m_bModified = TRUE;
    }
}
