// CUserEntriesPage: the data-source page of the local server-properties sheet. The installed
// service opens data sources by name from the system data sources (whatever account it runs
// as); the server inside this program runs as the person and also sees their own. The page
// lists the system sources, copies one of the person's user sources there (through
// CUserEntryAddDialog) and removes one.
//
// Both work on the files at once (platform/data_source_files.h): nothing goes through the
// sheet's save, and Cancel keeps what was done. A refused change (a password into a file
// others can read, a file that cannot be written) gives its message. Rows are name, tab,
// driver.
//
// Ownership: the page and the dialog keep only the two file paths. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/property_page.h"
#include "platform/string.h"

constexpr int IDD_USER_ENTRIES = 4200;
constexpr int IDC_USER_ENTRY_LIST = 4201;
constexpr int IDC_USER_ENTRY_ADD = 4202;
constexpr int IDC_USER_ENTRY_REMOVE = 4203;
constexpr int IDD_USER_ENTRY_ADD = 4210;
constexpr int IDC_USER_ENTRY_SOURCES = 4211;

// Refills list nId of pWnd with the sources of the file: name, tab, driver.
void FillEntryList(platform::ui::Window* pWnd, int nId, LPCSTR pszFile);

class CUserEntryAddDialog : public CDialog {
  public:
    CUserEntryAddDialog(platform::ui::Window* pParent, LPCSTR pszUserFile, LPCSTR pszSystemFile);
    ~CUserEntryAddDialog() override;

    BOOL OnInitDialog() override;
    // Nothing selected: the dialog stays open. Otherwise the copy; its message when refused.
    void OnOK() override;

    CString m_strUserFile;
    CString m_strSystemFile;
};

class CUserEntriesPage : public CPropertyPage {
  public:
    CUserEntriesPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void OnDestroy() override;

    void OnAdd();
    void OnRemove();
    void OnSelChange();

    platform::ui::DialogControl m_btnAdd;
    platform::ui::DialogControl m_btnRemove;
    // The person's user sources and the system sources.
    CString m_strUserFile;
    CString m_strSystemFile;

  private:
    void Refill();
};
