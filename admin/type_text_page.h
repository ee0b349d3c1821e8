// CTypeTextPage and CTypeTextDialog: a type-text table (content type -> text) of the HTTP
// configuration or of one site, edited in place.
//
// Two entries are reserved and shown in fields of their own: the default entry under the
// wildcard name (http::kWildcardName) and the directory entry (http::kDirectoryTypeName). Every
// refill of the list puts the stored texts of the entries the table holds into them; OnOK (the
// sheet accepted, the page shown) writes both back, an empty field removing its entry. Every
// other entry is a row; names are stored lower-cased ('A'..'Z'). The dialog offers the content
// types of the content-type table (each once) in a combo that also takes a typed name, enables
// OK while the name and the text hold text, and refuses a name that the table itself holds.
//
// What is saved must load back: the table loads names and texts of at most 63 bytes
// (CRegStringTable::Load), so the dialog and the page's two fields (checked in the page's save
// exchange, before anything is written) refuse longer ones with the length message. Nothing
// here marks the sheet.
//
// Ownership: the page points to its owner's tables. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/string_table.h"
#include "platform/string.h"

constexpr int IDD_TYPE_TEXTS = 5400;
constexpr int IDC_TYPE_TEXT_LIST = 5401;
constexpr int IDC_TYPE_TEXT_ADD = 5402;
constexpr int IDC_TYPE_TEXT_EDIT = 5403;
constexpr int IDC_TYPE_TEXT_REMOVE = 5404;
constexpr int IDC_TYPE_TEXT_DIRECTORY = 5405;
constexpr int IDC_TYPE_TEXT_DEFAULT = 5406;
constexpr int IDD_TYPE_TEXT_ENTRY = 5410;
constexpr int IDC_TYPE_TEXT_NAME = 5411;
constexpr int IDC_TYPE_TEXT_TEXT = 5412;

class CTypeTextDialog : public CDialog {
  public:
    CTypeTextDialog(CRegStringTable* pTable, CRegStringTable* pContentTypes,
                    platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;

    CRegStringTable* m_pTable;
    CRegStringTable* m_pContentTypes;
    CString m_strName;
    CString m_strText;

  private:
    void UpdateOK();
};

class CTypeTextPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CTypeTextPage();

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void OnOK() override;

    CRegStringTable* m_pTable = nullptr;
    CRegStringTable* m_pContentTypes = nullptr;
    // The two reserved texts as last taken from their fields.
    CString m_strDirectory;
    CString m_strDefault;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};
