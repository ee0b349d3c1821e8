// CNamedRecordPage and CNamedRecordDialog: a named-record table (file-name extension -> how its
// files run) of the HTTP configuration, of one site or of one virtual directory, edited in
// place.
//
// The page lists every record as "name<tab>command template"; names are stored lower-cased
// ('A'..'Z'). The dialog edits one record with the meaning config/named_record.h gives it: the
// option list chooses the runner (m_dwFlag: CGI, Windows CGI, extension DLL), the check box is
// the run flag (m_dwValue), the first text the command template (not needed by an extension
// DLL, the third option), the second the working directory. A new record shows the CGI runner
// with the flag set, as a record loaded without values. OK is enabled while an option is
// chosen, the name holds text and either the extension-DLL runner is chosen or the first text
// holds text. Saving refuses a name the table itself holds and a name with a backslash, which
// no registry key name can hold.
//
// What is saved must load back: a name is a registry key name of at most 255 characters; the
// texts take 260. Nothing here marks the sheet.
//
// Ownership: the page points to its owner's table. The window thread only.
#pragma once

#include "admin/dialog.h"
#include "admin/list_page.h"
#include "admin/property_page.h"
#include "config/named_record.h"
#include "platform/string.h"

constexpr int IDD_NAMED_RECORDS = 5500;
constexpr int IDC_NAMED_RECORD_LIST = 5501;
constexpr int IDC_NAMED_RECORD_ADD = 5502;
constexpr int IDC_NAMED_RECORD_EDIT = 5503;
constexpr int IDC_NAMED_RECORD_REMOVE = 5504;
constexpr int IDD_NAMED_RECORD_ENTRY = 5510;
constexpr int IDC_NAMED_RECORD_NAME = 5511;
constexpr int IDC_NAMED_RECORD_RUNNER = 5512;
constexpr int IDC_NAMED_RECORD_TEXT1 = 5513;
constexpr int IDC_NAMED_RECORD_TEXT2 = 5514;
constexpr int IDC_NAMED_RECORD_FLAG = 5515;

class CNamedRecordDialog : public CDialog {
  public:
    static constexpr int MAX_NAME = 255;
    // The text a name may not hold.
    static constexpr char RESERVED_TEXT[] = "\\";

    CNamedRecordDialog(CNamedRecordMap* pRecords, platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnControlNotify(int nId, UINT nCode) override;
    void DoDataExchange(CDataExchange* pDX) override;
    void UpdateOK();

    CNamedRecordMap* m_pRecords;
    CString m_strName;
    CNamedRecord m_Record;

  private:
    // The check box, exchanged as a member: a failed exchange restores what it took.
    BOOL m_bRun = TRUE;
};

class CNamedRecordPage : public CPropertyPage, private admin::ListPageTable {
  public:
    CNamedRecordPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;

    CNamedRecordMap* m_pRecords = nullptr;

  private:
    void FillRows(std::vector<admin::ListRow>& rows) override;
    BOOL AddEntry() override;
    void EditEntry(uintptr_t data) override;
    void RemoveEntry(uintptr_t data) override;

    admin::CListPageRows m_rows;
};
