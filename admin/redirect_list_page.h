// CRedirectListPage and CRedirectEntryDialog: a redirect table (request path -> target) of the
// HTTP configuration or of one site, edited in place.
//
// The page lists the table's own entries (never its parent's) as "path<tab>target"; Add stores
// the target under the path lower-cased ('A'..'Z'), replacing the target of a path the table
// has, without a question; Edit takes the entry out and stores it back under its lower-cased
// path (after Cancel with the values it opened with). Nothing here marks the sheet: a saved
// table reaches the running server through the change counter.
//
// The dialog enables OK while both fields hold text. What is saved must load back: the path
// table loads names and texts of at most 255 bytes (config/path_table.cc), so longer ones are
// refused with the length message. A target holding a line break is refused as well, since
// the server sends no Location header with one (http::HasLineBreak) and such an entry could
// never redirect.
//
// Ownership: the page points to its owner's table. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/path_table.h"
#include "platform/string.h"

constexpr int IDD_REDIRECT_LIST = 5100;
constexpr int IDC_REDIRECT_LIST = 5101;
constexpr int IDC_REDIRECT_ADD = 5102;
constexpr int IDC_REDIRECT_EDIT = 5103;
constexpr int IDC_REDIRECT_REMOVE = 5104;
constexpr int IDD_REDIRECT_ENTRY = 5110;
constexpr int IDC_REDIRECT_PATH = 5111;
constexpr int IDC_REDIRECT_TARGET = 5112;

class CRedirectEntryDialog : public CDialog {
  public:
    static constexpr int MAX_PATH_TEXT = 255;
    static constexpr int MAX_TARGET = 255;

    explicit CRedirectEntryDialog(platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;

    CString m_strPath;
    CString m_strTarget;

  private:
    void UpdateOK();
};

class CRedirectListPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CRedirectListPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    CRegStringTable* m_pRedirects = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};
