// Pictures of the sheets as the person sees them: the server-properties sheet and a new site's
// sheet, on the tabs below.
//
// Each runs only when its variable names the PNG file to write; on a real display (for
// example under xvfb-run with PORTOLAN_TEST_ON_DISPLAY=1) the picture shows the desktop's own
// style and fonts:
//   PORTOLAN_TEST_ON_DISPLAY=1 PORTOLAN_SHEET_PICTURE=/tmp/sheet.png
//       xvfb-run -a build/tests/test_admin --gtest_filter='SheetPicture*'
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <initializer_list>

#include "admin/config_sheet.h"
#include "admin/global_values_page.h"
#include "admin/remote_admin_page.h"
#include "admin/server_properties_sheet.h"
#include "admin/site_list_page.h"
#include "admin/site_main_page.h"
#include "admin/ssl_property_page.h"
#include "tests/admin/ui_backends.h"
#include "tests/support/temp_registry.h"

namespace {

namespace automation = platform::ui::automation;

// A picture to take: the variable naming its PNG file, and an item of the tab it shows.
struct Picture {
    const char* pszVariable;
    int nShowsItem;
};

// Runs take(path, item) for every picture whose variable names a file; FALSE when none does.
bool TakePictures(std::initializer_list<Picture> pictures,
                  const std::function<void(const char* pszPath, int nShowsItem)>& take) {
    bool bAny = false;
    for (const Picture& picture : pictures) {
        if (const char* pszPath = getenv(picture.pszVariable)) {
            SCOPED_TRACE(picture.pszVariable);
            take(pszPath, picture.nShowsItem);
            bAny = true;
        }
    }
    return bAny;
}

// Clicks through the sheet's tabs to the one holding nShowsItem, writes the sheet's picture to
// pszPath and closes the sheet with Escape. TRUE when the picture was written.
bool GrabTab(platform::ui::Window* pSheet, int nShowsItem, const char* pszPath) {
    for (int nTab = 0; automation::ClickTab(pSheet, IDC_SHEET_TABS, nTab); ++nTab) {
        if (automation::WindowOfItem(pSheet, nShowsItem) != nullptr) {
            break;
        }
    }
    automation::ProcessEvents(300);
    const bool bSaved = automation::GrabWindowImage(pSheet, pszPath) != FALSE;
    automation::PressEscape(pSheet);
    return bSaved;
}

// The server-properties sheet on its global-values tab, written where PORTOLAN_SHEET_PICTURE
// says, and on its remote-administration tab, where PORTOLAN_SHEET_REMOTE_PICTURE says.
TEST(SheetPicture, ServerPropertiesSheet) {
    const bool bAny = TakePictures(
        {{"PORTOLAN_SHEET_PICTURE", IDC_WORKER_THREADS},
         {"PORTOLAN_SHEET_REMOTE_PICTURE", IDC_REMOTE_MACHINE}},
        [](const char* pszPath, int nShowsItem) {
            test_support::TempRegistry registry;
            admin_test::QtBackend ui;
            config::Configuration configuration;
            configuration.m_nWorkerThreads = 1;
            configuration.m_nPortConcurrency = 0;
            const config::SheetContext context{"Server Properties", HKEY_LOCAL_MACHINE, nullptr,
                                               TRUE};
            bool bSaved = false;
            ui.Later([&]() {
                platform::ui::Window* pSheet = ui.Windows().FindWindow("Server Properties");
                ASSERT_NE(nullptr, pSheet);
                bSaved = GrabTab(pSheet, nShowsItem, pszPath);
            });
            BOOL bRestart = FALSE;
            EXPECT_FALSE(admin::EditConfiguration(ui.Parent(), configuration, context, &bRestart));
            EXPECT_TRUE(bSaved);
        });
    if (!bAny) {
        GTEST_SKIP() << "neither PORTOLAN_SHEET_PICTURE nor PORTOLAN_SHEET_REMOTE_PICTURE names a "
                        "file";
    }
}

// The site sheet of a new site (HTTP sheet, Sites, Add): on its main tab, written where
// PORTOLAN_SITE_SHEET_PICTURE says, and on its secure-connection tab, where
// PORTOLAN_SITE_SECURE_PICTURE says.
TEST(SheetPicture, SiteSheet) {
    const bool bAny = TakePictures(
        {{"PORTOLAN_SITE_SHEET_PICTURE", IDC_SITE_PORT},
         {"PORTOLAN_SITE_SECURE_PICTURE", IDC_SSL_GENERATE}},
        [](const char* pszPath, int nShowsItem) {
            admin_test::QtBackend ui;
            CHttpServerConfig http;
            CSiteListPage sites;
            sites.m_pConfig = &http;
            CConfigSheet sheet("HTTP Services", ui.Parent(), 0);
            sheet.AddPage(&sites);
            bool bSaved = false;
            ui.Later([&]() {
                ui.Later([&]() {
                    platform::ui::Window* pSite = ui.Windows().FindWindow(kSiteSheetCaption);
                    ASSERT_NE(nullptr, pSite);
                    platform::ui::Window* pMain = automation::WindowOfItem(pSite, IDC_SITE_PORT);
                    ASSERT_NE(nullptr, pMain);
                    automation::TypeText(pMain, IDC_SITE_NAME, "Intranet");
                    bSaved = GrabTab(pSite, nShowsItem, pszPath);
                });
                ASSERT_TRUE(ui.Click(sites.GetWindow(), IDC_SITE_ADD));
                automation::PressEscape(sheet.GetWindow());
            });
            sheet.DoModal();
            EXPECT_TRUE(bSaved);
        });
    if (!bAny) {
        GTEST_SKIP() << "neither PORTOLAN_SITE_SHEET_PICTURE nor PORTOLAN_SITE_SECURE_PICTURE "
                        "names a file";
    }
}

}  // namespace
