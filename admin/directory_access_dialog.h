// CDirectoryAccessDialog and CRootDirectoryDialog: the rule files of a site's document tree,
// read and written at once.
//
// The dialog lists every directory and file below its root (at first the site's document root;
// Change Root points it at another one for the rest of its run, the site's own root unchanged)
// as entries with '/' ("/a/b/", "/a/", "/f": a directory after everything below it, the names of
// one directory in byte order; platform/directory_tree.h). Symbolic links are listed, never
// entered; rule files and their backups (IsRuleFileOrBackupName) are never entries; the list
// stops at m_nMaxEntries entries with a note in the dialog that it is incomplete. The rules
// button (also the Enter key in the entry box) opens the access-rule editor
// (admin/rule_list_dialog.h) on the rules of the entry named in the box, read afresh from its
// rule file (root + entry + ".rules": the file inside a directory entry, beside a file entry;
// the rule-file cache is emptied first, so the editor never shows what it read before). OK in
// the editor writes the file (WriteRuleFile; no rules delete it) when the rules changed, and
// then signals the configuration change counter, so the server's rule-file cache lets go of
// what it read and the next request obeys the new file; Cancel writes nothing. A write that
// fails is told with a message. Nothing here touches the sheet it is opened from.
//
// The root is a path of this machine: the opener disables the button in a sheet on another
// machine's configuration.
//
// Ownership: the opener owns the site settings and the maps and keeps them alive while the
// dialog runs. The window thread only; the tree is read on it, under the wait cursor.
#pragma once

#include <cstddef>

#include "admin/dialog.h"
#include "config/group_map.h"
#include "config/http_settings.h"
#include "config/string_map.h"
#include "platform/string.h"

constexpr int IDD_DIRECTORY_ACCESS = 6620;
constexpr int IDC_DIRACCESS_ROOT = 6621;
constexpr int IDC_DIRACCESS_ENTRIES = 6622;
constexpr int IDC_DIRACCESS_RULES = 6623;
constexpr int IDC_DIRACCESS_CHANGE_ROOT = 6624;
constexpr int IDC_DIRACCESS_NOTE = 6625;
constexpr int IDD_ROOT_DIRECTORY = 6630;
constexpr int IDC_ROOT_DIRECTORY = 6631;

namespace admin {
// The most entries the dialog lists: a huge tree neither holds the window for ever nor fills
// the box without end.
inline constexpr size_t kMaxDirectoryEntries = 100000;
// The note shown when the list stopped there.
inline constexpr char kDirectoryListIncomplete[] =
    "The list is incomplete: it stops after 100,000 entries.";
}  // namespace admin

class CRootDirectoryDialog : public CDialog {
  public:
    explicit CRootDirectoryDialog(platform::ui::Window* pParent);

    void DoDataExchange(CDataExchange* pDX) override;

    CString m_strDirectory;
};

class CDirectoryAccessDialog : public CDialog {
  public:
    explicit CDirectoryAccessDialog(platform::ui::Window* pParent);

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;

    // Lists the entries below root into the box (emptied first) and sets the note.
    void AddEntries(const CString& root);
    void OnChangeRoot();
    void OnEditRules();

    CString m_strRoot;
    CHttpSiteSettings* m_pHttpSettings = nullptr;
    CRegStringMap* m_pUsers = nullptr;
    CRegGroupMap* m_pGroups = nullptr;
    platform::ui::DialogControl m_stRoot;
    platform::ui::DialogControl m_cbEntries;
    platform::ui::DialogControl m_btnRules;
    size_t m_nMaxEntries = admin::kMaxDirectoryEntries;

  private:
    // Shows m_strRoot and lists its entries.
    void Refill();
    void Tell(LPCSTR pszText);
};
