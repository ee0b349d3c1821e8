// CConfigSheet: the property sheet of the administration interface, in which every part of the
// configuration is edited, from the server-properties sheet down to the sheets of one service
// or one site.
//
// The sheet is a dialog with tabs, OK and Cancel (no Apply, no Help), modal to the window of
// what opens it, never parentless: a sheet without a parent window does not open. Its pages
// (admin/property_page) are added in tab order before DoModal; the page of iSelectPage opens
// first. The protocol, the same for every sheet:
// - a page is made and loaded when first shown, loaded again when shown again, and left (for
//   another tab or for OK) only after its save exchange passed: the person picks another tab,
//   the tabs stay on the page until its exchange passed, then the new page loads and shows;
// - OK runs the active page's exchange, then OnOK of every page that was shown, in tab order,
//   and ends the sheet with IDOK; Cancel, Escape and the close box end it with IDCANCEL and
//   call nothing, as does the end of the program while the sheet is open;
// - m_bModified becomes FALSE when the sheet's window is made (OnCreate), pages set it for a
//   change that needs a restart, and the owner reads it after DoModal. A nested sheet's flag
//   reaches the sheet of the page that opened it only when the owner passes it on after IDOK.
//
// Ownership: the sheet owns its window during DoModal; its pages and what they edit belong to
// the code that runs it. The window thread only.
#pragma once

#include <memory>
#include <vector>

#include "admin/property_page.h"
#include "platform/string.h"
#include "platform/types.h"
#include "platform/ui/window.h"

constexpr int IDD_CONFIG_SHEET = 3000;
constexpr int IDC_SHEET_TABS = 3001;

class CConfigSheet : public platform::ui::WindowEvents {
  public:
    CConfigSheet(LPCSTR pszCaption, platform::ui::Window* pParent, UINT iSelectPage = 0);
    ~CConfigSheet();
    CConfigSheet(const CConfigSheet&) = delete;
    CConfigSheet& operator=(const CConfigSheet&) = delete;

    // Adds a page; the order of the calls is the order of the tabs.
    void AddPage(CPropertyPage* pPage);
    // Runs the sheet; IDOK when it was closed with OK, IDCANCEL otherwise (also when it could
    // not be made).
    int DoModal();

    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int nPage) const { return m_pages[nPage]; }
    int GetActiveIndex() const { return m_nActive; }
    CPropertyPage* GetActivePage() const;
    // The sheet's window while DoModal runs, else NULL.
    platform::ui::Window* GetWindow() const { return m_pWnd.get(); }
    // Shows page nPage as leaving the active one by its tab would (its exchange first). FALSE
    // when the active page refused.
    BOOL SetActivePage(int nPage);

    // The window was made: the flag starts FALSE. 0; -1 would keep the sheet from opening.
    int OnCreate();
    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnTabSelect(int nId, int nTab) override;

    BOOL m_bModified = FALSE;

  private:
    // Makes page nPage when it was never shown, else loads it again; then shows its tab.
    void ShowPage(int nPage);
    void OnSheetOK();
    void OnSheetCancel();

    CString m_strCaption;
    platform::ui::Window* m_pParent;
    UINT m_iSelectPage;
    std::vector<CPropertyPage*> m_pages;
    std::unique_ptr<platform::ui::Window> m_pWnd;
    int m_nActive = -1;
};
