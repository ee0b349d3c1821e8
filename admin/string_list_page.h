// CStringListPage and CStringListDialog: one of the proxy's URL pattern lists (blocked, allowed,
// never cached), edited in place.
//
// The page class is one for the three lists; its creator passes the template (caption and
// explanation of the list), of which kBlockedUrlsTemplate, kAllowedUrlsTemplate and
// kNoCacheUrlsTemplate are the three. Rows are the texts in list order, each with its list
// position as item data. Add appends the typed text at the end; Edit takes the text out and
// always appends what the dialog holds, so an edited text moves to the end; Remove asks
// nothing. The dialog takes any text of at most 260 bytes (an empty one too), which the list's
// load (texts of up to 1,023 bytes) reads back. Nothing here marks the sheet.
//
// Ownership: the page points to its owner's list. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/string_list.h"
#include "platform/string.h"

constexpr int IDD_BLOCKED_URLS = 5300;
constexpr int IDD_ALLOWED_URLS = 5301;
constexpr int IDD_NO_CACHE_URLS = 5302;
constexpr int IDC_STRING_LIST = 5303;
constexpr int IDC_STRING_ADD = 5304;
constexpr int IDC_STRING_EDIT = 5305;
constexpr int IDC_STRING_REMOVE = 5306;
constexpr int IDD_STRING_ENTRY = 5310;
constexpr int IDC_STRING_TEXT = 5311;

extern const platform::ui::DialogTemplate kBlockedUrlsTemplate;
extern const platform::ui::DialogTemplate kAllowedUrlsTemplate;
extern const platform::ui::DialogTemplate kNoCacheUrlsTemplate;

class CStringListDialog : public CDialog {
  public:
    explicit CStringListDialog(platform::ui::Window* pParent);
    void DoDataExchange(CDataExchange* pDX) override;

    CString m_strText;
};

class CStringListPage : public CPropertyPage, private admin::ListPageTable {
  public:
    explicit CStringListPage(const platform::ui::DialogTemplate& dialogTemplate);

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    CRegStringList* m_pList = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};
