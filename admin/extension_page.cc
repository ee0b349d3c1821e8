// CExtensionPage: the tag-module list and its three buttons.
#include "admin/extension_page.h"

#include <cstring>
#include <string>

#include "admin/config_sheet.h"
#include "config/reg_table.h"
#include "config/registry_keys.h"
#include "platform/module_path.h"
#include "platform/registry/registry.h"

namespace {

using platform::ui::DialogItem;
using platform::ui::ItemKind;

const DialogItem kItems[] = {
    {ItemKind::Text, 0, "The tag &modules the server loads when it starts:", 0, 0},
    {ItemKind::ListBox, IDC_TAG_MODULE_LIST, nullptr, 1, 0},
    {ItemKind::Text, 0,
     "Additions and removals are saved at once and take effect when the server starts again.", 2,
     0},
    {ItemKind::Button, IDC_TAG_MODULE_ADD, "&Add..."},
    {ItemKind::Button, IDC_TAG_MODULE_REMOVE, "&Remove"},
    {ItemKind::Button, IDC_TAG_MODULE_CONFIGURE, "&Configure..."},
};

const platform::ui::DialogTemplate kTemplate = {IDD_TAG_MODULES, "Tag Modules", kItems,
                                                static_cast<int>(sizeof kItems / sizeof kItems[0])};

constexpr char kCaption[] = "Tag Modules";
constexpr char kNotATagModule[] =
    "The file is not a tag module: it does not load, has no complete descriptor or no "
    "description.";

// The description cut to the stored length, at a character boundary of UTF-8 text.
CString CutDescription(const CString& strDescription) {
    std::string text(strDescription);
    if (text.size() > kMaxTagModuleDescription) {
        size_t n = kMaxTagModuleDescription;
        // text[n] is the first byte to be cut off. While it is a UTF-8 continuation byte
        // (10xxxxxx) the cut would split a character, so n moves back to that character's first
        // byte. With a two-byte character at 254 and 255, text[255] is a continuation byte, n
        // becomes 254 and the whole character is dropped.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
        text.resize(n);
    }
    return CString(text.c_str());
}

}  // namespace

CExtensionPage::CExtensionPage() : CPropertyPage(kTemplate) {}

BOOL CExtensionPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_btnRemove.Attach(GetWindow(), IDC_TAG_MODULE_REMOVE);
    m_btnConfigure.Attach(GetWindow(), IDC_TAG_MODULE_CONFIGURE);
    // Only the description shows; the path sits far to the right.
    const int nStops[] = {1024};
    GetWindow()->SetTabStops(IDC_TAG_MODULE_LIST, nStops, 1);
    FillList();
    return TRUE;
}

// The button members live as long as the page object, longer than its window, so they let go of
// the controls here.
void CExtensionPage::OnDestroy() {
    m_btnRemove.Detach();
    m_btnConfigure.Detach();
}

void CExtensionPage::OnCommand(int nId) {
    switch (nId) {
        case IDC_TAG_MODULE_ADD:
            OnAdd();
            break;
        case IDC_TAG_MODULE_REMOVE:
            OnRemove();
            break;
        case IDC_TAG_MODULE_CONFIGURE:
            OnConfigure();
            break;
        default:
            CPropertyPage::OnCommand(nId);
    }
}

void CExtensionPage::OnControlNotify(int nId, UINT nCode) {
    if (nId == IDC_TAG_MODULE_LIST && nCode == platform::ui::LBN_SELCHANGE) {
        OnSelChange();
    }
}

// Rebuilds the list from the registry rather than from memory, so after an addition or removal it
// shows what is really stored. If the key cannot be opened the list stays empty.
void CExtensionPage::FillList() {
    platform::ui::Window* pWnd = GetWindow();
    pWnd->SetRedraw(IDC_TAG_MODULE_LIST, FALSE);
    pWnd->ResetContent(IDC_TAG_MODULE_LIST);
    // The row data index this vector, so it is emptied together with the rows.
    m_paths.clear();
    config::RegKey key;
    DWORD cValues = 0;
    DWORD cchMaxName = 0;
    DWORD cbMaxData = 0;
    if (key.Open(m_hRoot, TagDllsKey) == ERROR_SUCCESS &&
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cValues,
                         &cchMaxName, &cbMaxData, nullptr, nullptr) == ERROR_SUCCESS) {
        // Buffers for the longest name and data, so every value is listed.
        std::string name(cchMaxName + 1, '\0');
        // The longest name length reported leaves out the terminating null, hence the extra
        // character for names; the data buffer gets a spare byte as well.
        std::string data(cbMaxData + 1, '\0');
        for (DWORD dwIndex = 0; dwIndex < cValues; ++dwIndex) {
            // Both sizes go in as the room available and come back as the length read, so they are
            // set anew for each value; otherwise a short value would leave too little room for a
            // longer one after it.
            DWORD cchName = static_cast<DWORD>(name.size());
            DWORD cbData = static_cast<DWORD>(data.size());
            DWORD dwType = 0;
            if (RegEnumValueA(key, dwIndex, name.data(), &cchName, nullptr, &dwType,
                              reinterpret_cast<BYTE*>(data.data()), &cbData) != ERROR_SUCCESS) {
                break;
            }
            // Registry text may be stored without its terminating null, and the buffer still holds
            // the rest of the value read before, so cbData bounds the length. When "Chat" is
            // stored in 4 bytes and read after "Counter module", the buffer holds "Chater module"
            // and the result is "Chat".
            std::string description =
                dwType == REG_SZ ? std::string(data.c_str(), strnlen(data.c_str(), cbData)) : "";
            for (char& c : description) {
                c = c == '\t' ? ' ' : c;  // the tab separates the path
            }
            const CString strPath(name.c_str());
            const int nRow =
                pWnd->AddString(IDC_TAG_MODULE_LIST, CString(description.c_str()) + '\t' + strPath);
            // The size before push_back is the index the path is about to take: 0 for the first
            // row, 1 for the second. Keep this order. The link does not depend on the row number
            // AddString gives.
            pWnd->SetItemData(IDC_TAG_MODULE_LIST, nRow, m_paths.size());
            m_paths.push_back(strPath);
        }
    }
    pWnd->SetRedraw(IDC_TAG_MODULE_LIST, TRUE);
    // The refill has dropped the selection, so the two buttons are brought in line here.
    OnSelChange();
}

void CExtensionPage::OnSelChange() {
    const BOOL bSelected = GetWindow()->GetCurSel(IDC_TAG_MODULE_LIST) != platform::ui::LB_ERR;
    m_btnRemove.EnableWindow(bSelected);
    m_btnConfigure.EnableWindow(bSelected);
}

// Takes the path from m_paths through the row's data instead of cutting it out of the row text.
// Empty means that no row is selected or the index is out of range; OnRemove and OnConfigure then
// do nothing.
CString CExtensionPage::SelectedPath() const {
    const int nRow = GetWindow()->GetCurSel(IDC_TAG_MODULE_LIST);
    if (nRow == platform::ui::LB_ERR) {
        return CString();
    }
    const uintptr_t nIndex = GetWindow()->GetItemData(IDC_TAG_MODULE_LIST, nRow);
    return nIndex < m_paths.size() ? m_paths[nIndex] : CString();
}

void CExtensionPage::ShowMessage(LPCSTR pszText, UINT nType) const {
    if (platform::Prompter* pPrompter = platform::GetPrompter()) {
        pPrompter->MessageBox(GetWindow(), pszText, kCaption, nType);
    }
}

// Shows the reason itself, so callers simply return on FALSE without a message of their own.
BOOL CExtensionPage::IsTrusted(LPCSTR pszPath) const {
    CString strReason;
    if (platform::IsTrustedModulePath(pszPath, &strReason)) {
        return TRUE;
    }
    ShowMessage(CString("The server would not load this module: ") + strReason + ".",
                MB_OK | MB_ICONEXCLAMATION);
    return FALSE;
}

void CExtensionPage::MarkModified() {
    if (GetSheet() != nullptr) {
        GetSheet()->m_bModified = TRUE;
    }
}

void CExtensionPage::OnAdd() {
    platform::Prompter* pPrompter = platform::GetPrompter();
    CString strPath;
    if (pPrompter != nullptr &&
        pPrompter->GetFileName(GetWindow(), TRUE, "Add Tag Module",
                               "Tag modules (*.so);;All files (*)", strPath)) {
        AddModule(strPath);
    }
    // Reached after a cancelled file dialog or a refused module as well; the list is then just
    // read again.
    FillList();
}

// The checks run from cheap to costly: the length, the loader's path check, then the probe, which
// starts a helper process. Each refusal shows its own message and returns before anything is
// written.
void CExtensionPage::AddModule(const CString& strPath) {
    if (static_cast<size_t>(strPath.GetLength()) > kMaxTagModulePath) {
        ShowMessage(
            "The path of the module is longer than 255 characters; the server could not "
            "load it.",
            MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CString strDescription;
    if (!IsTrusted(strPath)) {
        return;
    }
    // Fills strDescription on success; that text becomes the stored data.
    if (!admin::ProbeTagModule(m_helper, strPath, &strDescription)) {
        ShowMessage(kNotATagModule, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const CString strStored = CutDescription(strDescription);
    config::RegKey key;
    if (key.Create(m_hRoot, TagDllsKey) == ERROR_SUCCESS) {
        // The path is the value's name, so adding a listed module again replaces its description
        // instead of making a second row. The size counts the terminating null, as REG_SZ expects:
        // "abc" is written as 4 bytes.
        RegSetValueExA(key, strPath, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(static_cast<LPCSTR>(strStored)),
                       static_cast<DWORD>(strStored.GetLength() + 1));
    }
    MarkModified();
}

void CExtensionPage::OnRemove() {
    const CString strPath = SelectedPath();
    if (strPath.IsEmpty()) {
        return;
    }
    platform::Prompter* pPrompter = platform::GetPrompter();
    // Without a prompter nobody can agree, so nothing is removed. MB_DEFBUTTON2 makes No the
    // default, so a stray Enter key keeps the module.
    if (pPrompter == nullptr ||
        pPrompter->MessageBox(GetWindow(), "Remove the selected tag module from the list?",
                              kCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return;
    }
    config::RegKey key;
    if (key.Open(m_hRoot, TagDllsKey) == ERROR_SUCCESS) {
        // Only the registry value goes; the module file stays on disk.
        RegDeleteValueA(key, strPath);
    }
    FillList();
    MarkModified();
}

void CExtensionPage::OnConfigure() {
    const CString strPath = SelectedPath();
    if (strPath.IsEmpty()) {
        return;
    }
    // Checked again although AddModule did so: the list shows every value of the key, including
    // those written by other means, and a file may have changed since it was added.
    if (!IsTrusted(strPath)) {
        return;
    }
    // The module's dialog opens over the sheet (0 where the desktop gives no window id).
    const unsigned long window = GetWindow() != nullptr ? GetWindow()->GetNativeWindowId() : 0;
    if (admin::ConfigureTagModule(m_helper, strPath, window)) {
        MarkModified();
    }
}
