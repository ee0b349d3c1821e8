// The site name page on the headless windows: a host name another site holds, in any letter
// case, refused with the sheet kept open; empty names never refused; the completion template
// and the extra-fields switch taken into the site.
#include <gtest/gtest.h>

#include <string>

#include "admin/site_name_page.h"
#include "tests/admin/table_fixture.h"

namespace {

using admin_test::HeadlessWindow;
using admin_test::TablePageTest;

// m_config holds the other sites and m_site is not among them, so any clash is with a different
// site. The host name field of the page reads and writes m_strLogFileTemplate, which is why the
// names are set there.
class SiteNamePageTest : public TablePageTest {
  protected:
    SiteNamePageTest() {
        // The second site has an empty name, so the empty case below would clash if empty names
        // were compared.
        for (const char* pszName : {"Main.log", ""}) {
            CHttpSiteSettings other;
            other.m_strLogFileTemplate = pszName;
            m_config.AddTail(other);
        }
        m_site.m_strLogFileTemplate = "mine.log";
        m_page.m_pSettings = &m_site;
        m_page.m_pConfig = &m_config;
    }
    CHttpServerConfig m_config;
    CHttpSiteSettings m_site;
    CSiteNamePage m_page;
};

// m_site is carried from case to case: the two refused names leave it at mine.log, the empty name
// is then stored, and Other.log replaces that.
TEST_F(SiteNamePageTest, ANameOfAnotherSiteInAnyCaseIsRefusedAndAnEmptyOneNever) {
    const struct {
        const char* pszName;
        bool bAccepted;
    } kCases[] = {{"MAIN.LOG", false}, {"main.log", false}, {"", true}, {"Other.log", true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const int nResult = RunSheet(m_page, [&](HeadlessWindow* pPage) {
            // The template must be a multi-line field to take the line breaks that the next test
            // types.
            EXPECT_EQ(platform::ui::ItemKind::MultiLineEdit,
                      pPage->Kind(IDC_SITE_COMPLETION_TEMPLATE));
            ASSERT_TRUE(pPage->Type(IDC_SITE_HOST_NAME, c.pszName));
        });
        EXPECT_EQ(c.bAccepted ? IDOK : IDCANCEL, nResult);
        EXPECT_EQ(c.bAccepted ? 0u : 1u, TakeMessages().size());
        if (c.bAccepted) {
            EXPECT_EQ(c.pszName, std::string(m_site.m_strLogFileTemplate));
        }
        // A new host name does not mark the sheet, whether it was taken or refused.
        EXPECT_FALSE(m_pSheet->m_bModified);
    }
}

TEST_F(SiteNamePageTest, TheTemplateAndTheSwitchGoIntoTheSite) {
    EXPECT_EQ(IDOK, RunSheet(m_page, [&](HeadlessWindow* pPage) {
                  EXPECT_EQ("mine.log", std::string(pPage->GetDlgItemText(IDC_SITE_HOST_NAME)));
                  EXPECT_FALSE(pPage->IsDlgButtonChecked(IDC_SITE_EXTRA_LOG_FIELDS));
                  // The line break must come back as the same two characters, with neither dropped
                  // or converted.
                  ASSERT_TRUE(pPage->Type(IDC_SITE_COMPLETION_TEMPLATE, "<x>\r\n<y>"));
                  ASSERT_TRUE(pPage->Click(IDC_SITE_EXTRA_LOG_FIELDS));
              }));
    EXPECT_EQ("<x>\r\n<y>", std::string(m_site.m_strCompletionTemplate));
    EXPECT_TRUE(m_site.m_bLogExtraFields);
    // The name was shown and left alone, so OK writes back the same text.
    EXPECT_EQ("mine.log", std::string(m_site.m_strLogFileTemplate));
}

}  // namespace
