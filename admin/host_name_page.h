// CHostNamePage and CHostEntryDialog: the host-name table (IPv4 address -> client host name)
// of the server-properties sheet, edited in place on the owner's working copy.
//
// The page lists every entry as "name<tab>dotted address". The dialog edits one entry: the
// address as dotted text (inet_addr's rules, so 255.255.255.255 is refused with the other texts
// that are no address; a new entry's field starts empty), the name (at most 63 bytes, which is
// what the table's load reads back; empty is allowed: the server then looks the name up), and a
// button that fills the name field by a reverse lookup of the address: one query through
// platform::LookupHostByAddress, given up after LOOKUP_TIMEOUT ms, under the wait cursor. A
// name found that is too long goes into the field and is refused at OK like a typed one.
// Saving refuses an address the table already holds. Nothing here marks the sheet.
//
// Ownership: the page points to its owner's table. The window thread only (the lookup's helper
// thread is platform/socket's).
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/host_name_cache.h"
#include "platform/string.h"

constexpr int IDD_HOST_NAMES = 5600;
constexpr int IDC_HOST_NAME_LIST = 5601;
constexpr int IDC_HOST_NAME_ADD = 5602;
constexpr int IDC_HOST_NAME_EDIT = 5603;
constexpr int IDC_HOST_NAME_REMOVE = 5604;
constexpr int IDD_HOST_ENTRY = 5610;
constexpr int IDC_HOST_ENTRY_NAME = 5611;
constexpr int IDC_HOST_ENTRY_ADDRESS = 5612;
constexpr int IDC_HOST_ENTRY_LOOKUP = 5613;

class CHostEntryDialog : public CDialog {
  public:
    static constexpr int MAX_NAME = static_cast<int>(CHostNameCache::TEXT_BUFFER) - 1;
    static constexpr DWORD LOOKUP_TIMEOUT = 5000;

    CHostEntryDialog(CHostNameCache* pTable, platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnLookup();

    DWORD m_dwAddress = 0;
    // FALSE for a new entry: the address field starts empty.
    BOOL m_bHasAddress = FALSE;
    CHostNameCache* m_pHostNames;
    CString m_strName;

  private:
    void OnAddressChange();
    // The address field's text, exchanged as a member: a failed exchange restores what it took.
    CString m_strAddressText;
};

class CHostNamePage : public CPropertyPage, private admin::ListPageTable {
  public:
    CHostNamePage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    CHostNameCache* m_pHostNames = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};
