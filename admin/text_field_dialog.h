// CTextFieldDialog: a small entry dialog with one text field, for the check templates of the
// user and group maps.
//
// The caller sets m_strText, runs DoModal and reads m_strText back after IDOK; after any other
// result the caller's text stays as it was. The field is a multi-line edit: line breaks
// survive, and no length limit or check applies.
//
// Ownership and threads: as CDialog (admin/dialog.h).
#pragma once

#include "admin/dialog.h"
#include "platform/string.h"

constexpr int IDD_TEXT_FIELD = 3100;
constexpr int IDC_TEXT_FIELD = 3101;

class CTextFieldDialog : public CDialog {
  public:
    explicit CTextFieldDialog(platform::ui::Window* pParent);
    ~CTextFieldDialog() override;

    void DoDataExchange(CDataExchange* pDX) override;

    CString m_strText;
};
