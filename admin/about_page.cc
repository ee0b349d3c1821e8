// CAboutPage: title, version and what the program is.
#include "admin/about_page.h"

#include <string>

#include "base/resource_string.h"
#include "platform/messages.h"
#include "program/main_dialog.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

// Describes the page in a constant template, fills its two text controls when the page is first
// made, and lets go of them in OnDestroy. The heading starts as a pattern that is read back from
// its control and filled in at run time, while the information text starts empty.
const DialogItem kItems[] = {
    {ItemKind::Icon, static_cast<int>(IDI_MAIN_DIALOG), nullptr, 0, 0, 2, 1},
    {ItemKind::Heading, IDC_ABOUT_VERSION, "%1 version %2.%3 (build %4.%5)", 0, 1},
    {ItemKind::Text, IDC_ABOUT_INFO, "", 1, 1},
};

const platform::ui::DialogTemplate kTemplate = {IDD_ABOUT, "About", kItems,
                                                static_cast<int>(sizeof kItems / sizeof kItems[0])};

constexpr char kInfo[] =
    "An Internet server: HTTP with CGI, extension modules, image maps and page templates, "
    "secure connections, a chat service and a caching proxy, run and administered from this "
    "program.";

}  // namespace

CAboutPage::CAboutPage() : CPropertyPage(kTemplate) {}

BOOL CAboutPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_stInfo.Attach(GetWindow(), IDC_ABOUT_INFO);
    m_stVersion.Attach(GetWindow(), IDC_ABOUT_VERSION);
    const CString strFormat = m_stVersion.GetWindowText();
    const CString strTitle = core::LoadResourceString(IDS_APP_TITLE);
    // The inserts go in by position: the title replaces %1, and the rest reads "version 1.51
    // (build 32.3)". The first pointer is into strTitle, which must live until the text is
    // formatted.
    const char* const inserts[] = {strTitle, "1", "51", "32", "3"};
    std::string version;
    // When formatting fails, the heading keeps the raw pattern.
    if (platform::FormatInserts(strFormat, inserts, 5, &version)) {
        m_stVersion.SetWindowText(version.c_str());
    }
    m_stInfo.SetWindowText(kInfo);
    return TRUE;
}

void CAboutPage::OnDestroy() {
    m_stInfo.Detach();
    m_stVersion.Detach();
}
