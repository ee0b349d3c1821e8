// Runs a sheet that holds one page on the headless windows, for the tests of a page alone.
#pragma once

#include <functional>

#include "admin/config_sheet.h"
#include "tests/admin/ui_backends.h"

namespace admin_test {

// The script runs on the open sheet and the page's window; the sheet is closed with Escape
// when the script left it open. The sheet's m_bModified afterwards.
inline BOOL RunSinglePageSheet(
    HeadlessBackend& ui, CPropertyPage* pPage,
    const std::function<void(test_support::HeadlessWindow* pSheet,
                             test_support::HeadlessWindow* pPage)>& script) {
    constexpr char kCaption[] = "Single Page Test";
    CConfigSheet sheet(kCaption, ui.Parent(), 0);
    sheet.AddPage(pPage);
    ui.Later([&]() {
        auto* pSheet =
            static_cast<test_support::HeadlessWindow*>(ui.Windows().FindWindow(kCaption));
        ASSERT_NE(nullptr, pSheet);
        script(pSheet, pSheet->TabPage(IDC_SHEET_TABS, 0));
        if (pSheet->IsWindowVisible()) {
            pSheet->PressEscape();
        }
    });
    sheet.DoModal();
    return sheet.m_bModified;
}

}  // namespace admin_test
