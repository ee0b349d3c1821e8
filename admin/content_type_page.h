// CContentTypePage and CContentTypeDialog: a content-type table (file-name extension -> content
// type) of the HTTP configuration or of one site, edited in place.
//
// The page lists every entry but the default one, whose key is the wildcard name
// (http::kWildcardName) and whose type is shown in an edit box of the page; OnOK (the sheet
// accepted, the page shown) writes that box back: empty removes the default entry, any other
// text replaces it. Add stores the type under the extension lower-cased ('A'..'Z'), replacing
// an entry of that key; Edit takes the entry out and always stores it back under its key
// lower-cased. The dialog's duplicate test looks the extension up as typed, byte for byte, so
// HTM passes while htm exists and then replaces it. Nothing here marks the sheet.
//
// What is saved must load back: the table loads keys and types of at most 63 bytes
// (CRegStringTable::Load), so the dialog and the page's default box (checked in the page's
// save exchange, before anything is written) refuse longer texts with the length message.
//
// Ownership: the page points to its owner's table. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/string_table.h"
#include "platform/string.h"

constexpr int IDD_CONTENT_TYPES = 5200;
constexpr int IDC_CONTENT_TYPE_LIST = 5201;
constexpr int IDC_CONTENT_TYPE_ADD = 5202;
constexpr int IDC_CONTENT_TYPE_EDIT = 5203;
constexpr int IDC_CONTENT_TYPE_REMOVE = 5204;
constexpr int IDC_CONTENT_TYPE_DEFAULT = 5205;
constexpr int IDD_CONTENT_TYPE_ENTRY = 5210;
constexpr int IDC_CONTENT_TYPE_KEY = 5211;
constexpr int IDC_CONTENT_TYPE_VALUE = 5212;

// The longest key and text that a CRegStringTable loads back.
constexpr int kStringTableTextLimit = 63;

class CContentTypeDialog : public CDialog {
  public:
    CContentTypeDialog(CRegStringTable* pTable, platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;

    CRegStringTable* m_pTable;
    CString m_strKey;
    CString m_strValue;

  private:
    void UpdateOK();
};

class CContentTypePage : public CPropertyPage, private admin::ListPageTable {
  public:
    CContentTypePage();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void OnOK() override;

    CRegStringTable* m_pTable = nullptr;
    // The default type as last taken from the page's box.
    CString m_strDefault;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};
