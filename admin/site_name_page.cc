// CSiteNamePage.
#include "admin/site_name_page.h"

#include <iterator>

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Lets one form edit a site's name, completion template and log switch. A table of controls feeds
// the base page's template, and a single exchange method moves the values both ways between the
// controls and the settings, which the owner must have set by then.
constexpr char kNameInUse[] = "Another site already uses this host name.";

const DialogItem kItems[] = {
    {ItemKind::Text, 0, "&Host name:", 0, 0},
    {ItemKind::Edit, IDC_SITE_HOST_NAME, nullptr, 0, 1},
    {ItemKind::Text, 0, "Request &completion template:", 1, 0},
    {ItemKind::MultiLineEdit, IDC_SITE_COMPLETION_TEMPLATE, nullptr, 1, 1},
    {ItemKind::CheckBox, IDC_SITE_EXTRA_LOG_FIELDS, "&Log the two extra fields", 2, 1},
};
const platform::ui::DialogTemplate kTemplate = {IDD_SITE_NAME, "Host Name", kItems,
                                                static_cast<int>(std::size(kItems))};

}  // namespace

CSiteNamePage::CSiteNamePage() : CPropertyPage(kTemplate) {}

void CSiteNamePage::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_SITE_HOST_NAME, m_pSettings->m_strLogFileTemplate, kTextLimit);
    DDX_Text(pDX, IDC_SITE_COMPLETION_TEMPLATE, m_pSettings->m_strCompletionTemplate,
             platform::ui::EDIT_NO_LIMIT);
    DDX_Check(pDX, IDC_SITE_EXTRA_LOG_FIELDS, m_pSettings->m_bLogExtraFields);
    // The name is already in the settings here, so the lookup searches for the value just
    // exchanged. Without a configuration the duplicate test is left out.
    if (pDX->m_bSaveAndValidate && pDX->Active() && m_pConfig != nullptr &&
        !m_pSettings->m_strLogFileTemplate.IsEmpty() &&
        m_pConfig->FindByLogFileTemplate(m_pSettings->m_strLogFileTemplate) != nullptr) {
        pDX->Fail(IDC_SITE_HOST_NAME, kNameInUse);
    }
}
