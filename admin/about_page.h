// CAboutPage: the last tab of the server-properties sheet: the program's title with its
// version numbers, and a line about what the program is.
//
// The template's version text is a format text; OnInitDialog fills it with the application
// title and the numbers 1, 51, 32 and 3, in that order. The page edits nothing.
//
// The window thread only.
#pragma once

#include "admin/property_page.h"

constexpr int IDD_ABOUT = 3500;
constexpr int IDC_ABOUT_INFO = 3501;
constexpr int IDC_ABOUT_VERSION = 3502;

class CAboutPage : public CPropertyPage {
  public:
    CAboutPage();

    BOOL OnInitDialog() override;
    void OnDestroy() override;

    platform::ui::DialogControl m_stInfo;     // the informational text
    platform::ui::DialogControl m_stVersion;  // the title-and-version line
};
