// CModuleListPage: the page that edits one free text, a start-up template: the template the
// server expands once when it starts (in the server-properties sheet), or that a service or
// site expands when its instance starts (in their sheets).
//
// m_pText points at the text being edited (set by the owner before the page is added; NULL:
// the page exchanges nothing). The text is a multi-line edit with no length limit; line breaks
// survive. Saving compares the text exactly (case counts) with the text the page last showed
// and marks the sheet modified when they differ: the template runs only at a start.
//
// Ownership: the text belongs to the owner of the sheet. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "platform/string.h"

constexpr int IDD_MODULE_LIST = 3300;
constexpr int IDC_STARTUP_TEMPLATE = 3301;

class CModuleListPage : public CPropertyPage {
  public:
    CModuleListPage();

    void DoDataExchange(CDataExchange* pDX) override;

    CString* m_pText = nullptr;
    CString m_strOriginal;
};
