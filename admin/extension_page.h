// CExtensionPage: the tag-module page of the server-properties sheet: the modules the server
// loads at its start (the values of TagDllsKey under the edited root: name = the module's
// path, data = its description), and Add, Remove and Configure for them.
//
// Unlike the other pages it writes the registry at once: an addition or removal stays when the
// sheet is cancelled, and marks the sheet modified, since the server reads the list only when
// it starts. Every module is looked into by a helper process (admin/tag_module_probe), also
// when the sheet edits another machine's root: the file is probed here. A path the loader
// would refuse (platform::IsTrustedModulePath) is refused with the loader's reason; a path
// over 255 characters is refused; a description is stored cut to 255 bytes, so that the
// loader's listing never stops at it.
//
// The list shows every value, whatever its length; each row is the description, a tab and
// the path, and the row's item data indexes m_paths. Ownership: the page holds the root handle
// given by its owner, never closes it. The window thread only.
#pragma once

#include <vector>

#include "admin/property_page.h"
#include "admin/tag_module_probe.h"
#include "platform/string.h"

constexpr int IDD_TAG_MODULES = 4100;
constexpr int IDC_TAG_MODULE_LIST = 4101;
constexpr int IDC_TAG_MODULE_ADD = 4102;
constexpr int IDC_TAG_MODULE_REMOVE = 4103;
constexpr int IDC_TAG_MODULE_CONFIGURE = 4104;

// The longest path and the longest description stored.
constexpr size_t kMaxTagModulePath = 255;
constexpr size_t kMaxTagModuleDescription = 255;

class CExtensionPage : public CPropertyPage {
  public:
    CExtensionPage();

    BOOL OnInitDialog() override;
    void OnCommand(int nId) override;
    void OnControlNotify(int nId, UINT nCode) override;
    void OnDestroy() override;

    void FillList();
    void OnSelChange();
    void OnAdd();
    void OnRemove();
    void OnConfigure();

    HKEY m_hRoot = nullptr;
    platform::ui::DialogControl m_btnRemove;
    platform::ui::DialogControl m_btnConfigure;
    // The program re-run to look into modules, and the probe's time limit.
    admin::TagModuleHelper m_helper;

  private:
    // Checks, probes and lists one module; the message when it is refused.
    void AddModule(const CString& strPath);
    // The path of the selected row, or empty.
    CString SelectedPath() const;
    void ShowMessage(LPCSTR pszText, UINT nType) const;
    // The loader's check of the path; FALSE after the message with its reason.
    BOOL IsTrusted(LPCSTR pszPath) const;
    void MarkModified();

    std::vector<CString> m_paths;
};
