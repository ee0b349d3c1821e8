// CDialog: an entry dialog of the administration interface (a form with OK and Cancel opened
// from a page or another dialog).
//
// The dialog is made from its template as a child of the window that opens it, so that it is
// modal to that window and ends with it; a dialog without a parent window does not open.
// OnInitDialog loads the controls; OK runs the save exchange, which is all-or-nothing: the
// fields take the typed values only when every check passed, else the message is shown, the
// focus goes to the field and the dialog stays open. Cancel, Escape and the close box end it
// with IDCANCEL and leave the fields as they were.
//
// Ownership: the dialog owns its window during DoModal. The window thread only.
#pragma once

#include <memory>

#include "admin/data_exchange.h"
#include "platform/types.h"
#include "platform/ui/window.h"

class CDialog : public platform::ui::WindowEvents {
  public:
    CDialog(const platform::ui::DialogTemplate& dialogTemplate, platform::ui::Window* pParent);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // IDOK after OK with every check passed; IDCANCEL otherwise.
    int DoModal();
    void EndDialog(int nResult);
    platform::ui::Window* GetWindow() const { return m_pWnd.get(); }

    BOOL UpdateData(BOOL bSaveAndValidate);
    virtual void DoDataExchange(CDataExchange* pDX) { (void)pDX; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

  private:
    const platform::ui::DialogTemplate& m_template;
    platform::ui::Window* m_pParent;
    std::unique_ptr<platform::ui::Window> m_pWnd;
};
