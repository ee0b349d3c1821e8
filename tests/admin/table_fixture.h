// The fixture of the table-page tests: one page in a sheet of the test's own on the headless
// windows, and the person's steps on it (a click that opens an entry dialog, what is done in
// the dialog, and the dialog closed by Escape when the steps left it open).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/config_sheet.h"
#include "tests/support/headless_windows.h"

namespace admin_test {

using test_support::HeadlessWindow;

class TablePageTest : public ::testing::Test {
  protected:
    TablePageTest() {
        static const platform::ui::DialogItem kItems[] = {
            {platform::ui::ItemKind::Text, 0, "parent"}};
        static const platform::ui::DialogTemplate kTemplate = {1, "Parent", kItems, 1};
        m_pParent = m_windows.CreateDialogWindow(kTemplate, &m_parentEvents, nullptr);
    }

    // Runs a sheet holding page (and morePages after it); script acts on the page's window;
    // then the sheet's OK (bOK) or Cancel. The sheet's result.
    int RunSheet(CPropertyPage& page, const std::function<void(HeadlessWindow*)>& script,
                 bool bOK = true, const std::vector<CPropertyPage*>& morePages = {}) {
        m_pSheet = std::make_unique<CConfigSheet>("Tables", m_pParent.get(), 0);
        m_pSheet->AddPage(&page);
        for (CPropertyPage* pMore : morePages) {
            m_pSheet->AddPage(pMore);
        }
        m_windows.Later([&]() {
            script(static_cast<HeadlessWindow*>(page.GetWindow()));
            auto* pSheet = static_cast<HeadlessWindow*>(m_pSheet->GetWindow());
            if (pSheet->IsWindowVisible()) {
                if (!bOK || !pSheet->Click(IDOK)) {
                    pSheet->PressEscape();
                }
            }
        });
        return m_pSheet->DoModal();
    }

    // Clicks nButton of pWnd, which opens a dialog; inDialog acts on it; a dialog still open
    // afterwards is closed with Escape. TRUE when the click was taken.
    BOOL InDialog(HeadlessWindow* pWnd, int nButton,
                  const std::function<void(HeadlessWindow*)>& inDialog) {
        return Open([&]() { return pWnd->Click(nButton); }, inDialog);
    }
    // The same with a double-click on row nRow of list nList.
    BOOL InDialogByDoubleClick(HeadlessWindow* pWnd, int nList, int nRow,
                               const std::function<void(HeadlessWindow*)>& inDialog) {
        return Open([&]() { return pWnd->DoubleClick(nList, nRow); }, inDialog);
    }

    // The rows of list nList.
    static std::vector<std::string> Rows(HeadlessWindow* pWnd, int nList) {
        std::vector<std::string> rows;
        for (int i = 0; i < pWnd->GetCount(nList); ++i) {
            rows.emplace_back(pWnd->GetItemText(nList, i).GetString());
        }
        return rows;
    }

    // The messages shown so far, and forgets them.
    std::vector<std::string> TakeMessages() {
        std::vector<std::string> messages = m_windows.Prompter().m_questions;
        m_windows.Prompter().m_questions.clear();
        m_windows.Prompter().m_types.clear();
        return messages;
    }

    test_support::HeadlessWindowSystem m_windows;
    std::unique_ptr<CConfigSheet> m_pSheet;

  private:
    BOOL Open(const std::function<BOOL()>& action,
              const std::function<void(HeadlessWindow*)>& inDialog) {
        bool bOpened = false;
        m_windows.Later([&]() {
            HeadlessWindow* pDialog = m_windows.ActiveModalWindow();
            bOpened = true;
            inDialog(pDialog);
            if (pDialog != nullptr && pDialog->IsWindowVisible()) {
                pDialog->PressEscape();
            }
        });
        const BOOL bTaken = action();
        EXPECT_EQ(bTaken != FALSE, bOpened) << "the dialog's steps ran without the dialog";
        return bTaken;
    }

    class NoEvents : public platform::ui::WindowEvents {};
    NoEvents m_parentEvents;
    std::unique_ptr<platform::ui::Window> m_pParent;
};

}  // namespace admin_test
