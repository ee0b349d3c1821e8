// CPropertyPage: one tab of a property sheet (admin/config_sheet), as its code sees it.
//
// A page is made from its dialog template when its tab is first shown: its window is then
// created inside the tab, OnInitDialog runs and loads the controls (UpdateData(FALSE)). Shown
// again later, OnSetActive loads them again. Leaving it, for another tab or for OK, runs
// OnKillActive, the save exchange (UpdateData(TRUE)); when that fails the sheet stays on the
// page. OK then calls OnOK of every page that was shown, in tab order; Cancel, Escape and the
// close box call nothing and commit nothing. The page's title is its template's caption.
//
// A page keeps pointers to the objects it edits (set by the code that builds the sheet before
// it adds the page) and edits them in place. Its sheet is GetSheet(); a page that reports a
// change that needs a restart sets GetSheet()->m_bModified. Messages go through the installed
// prompter with the page's window as parent.
//
// Ownership: the page belongs to the code that runs the sheet; it owns its window while the
// sheet runs. The window thread only.
#pragma once

#include <memory>

#include "admin/data_exchange.h"
#include "platform/types.h"
#include "platform/ui/window.h"

class CConfigSheet;

class CPropertyPage : public platform::ui::WindowEvents {
  public:
    explicit CPropertyPage(const platform::ui::DialogTemplate& dialogTemplate);
    virtual ~CPropertyPage();
    CPropertyPage(const CPropertyPage&) = delete;
    CPropertyPage& operator=(const CPropertyPage&) = delete;

    const platform::ui::DialogTemplate& GetTemplate() const { return m_template; }
    LPCSTR GetTitle() const { return m_template.pszCaption; }
    // The page's window while its sheet runs and after it was first shown, else NULL.
    platform::ui::Window* GetWindow() const { return m_pWnd.get(); }
    // The sheet the page was added to (NULL before).
    CConfigSheet* GetSheet() const { return m_pSheet; }
    // TRUE once the page was shown in the current run of its sheet.
    BOOL WasShown() const { return m_pWnd != nullptr; }

    // Loads the controls (FALSE) or saves them into the fields (TRUE); FALSE when a check
    // failed (then the message was shown and the focus is on the field).
    BOOL UpdateData(BOOL bSaveAndValidate);
    virtual void DoDataExchange(CDataExchange* pDX) { (void)pDX; }

    // The first show: the controls are loaded. TRUE.
    BOOL OnInitDialog() override;
    // A later show: the controls are loaded again. TRUE.
    virtual BOOL OnSetActive();
    // Leaving the page: the save exchange. FALSE keeps the sheet on the page.
    virtual BOOL OnKillActive();
    // The sheet's OK, after the active page's exchange passed.
    void OnOK() override {}
    void OnCancel() override {}

  private:
    friend class CConfigSheet;
    const platform::ui::DialogTemplate& m_template;
    CConfigSheet* m_pSheet = nullptr;
    std::unique_ptr<platform::ui::Window> m_pWnd;
};
