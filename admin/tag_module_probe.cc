// The tag-module helper: the child's side and the parent's.
#include "admin/tag_module_probe.h"

#include <cstdlib>

#include "platform/module.h"
#include "platform/run_child.h"
#include "templates/tag_module.h"

namespace admin {
namespace {

// The module's whole descriptor, or NULL.
const CTagDllDescriptor* FindDescriptor(HMODULE hModule) {
    const auto* pDescriptor = static_cast<const CTagDllDescriptor*>(
        GetProcAddress(hModule, TAG_MODULE_DESCRIPTOR_EXPORT));
    if (pDescriptor == nullptr || pDescriptor->m_cbSize < sizeof(CTagDllDescriptor)) {
        return nullptr;
    }
    return pDescriptor;
}

// The description of a whole descriptor ("" when there is none), or the configuration
// function's answer ("1" changed, "0" not), written to the set-aside standard output.
int Probe(const std::string& path, int nAnswer) {
    HMODULE hModule = LoadLibraryA(path.c_str());
    std::string description;
    if (hModule != nullptr) {
        const CTagDllDescriptor* pDescriptor = FindDescriptor(hModule);
        if (pDescriptor != nullptr && pDescriptor->m_pszDescription != nullptr) {
            description = pDescriptor->m_pszDescription;
        }
        FreeLibrary(hModule);
    }
    return platform::WriteAnswer(nAnswer, description) && !description.empty() ? 1 : 0;
}

int Configure(const std::string& path, unsigned long window, int nAnswer) {
    HMODULE hModule = LoadLibraryA(path.c_str());
    bool bChanged = false;
    if (hModule != nullptr) {
        const CTagDllDescriptor* pDescriptor = FindDescriptor(hModule);
        bChanged = pDescriptor != nullptr && pDescriptor->m_pfnConfigure != nullptr &&
                   pDescriptor->m_pfnConfigure(window) != 0;
        FreeLibrary(hModule);
    }
    return platform::WriteAnswer(nAnswer, bChanged ? "1" : "0") && bChanged ? 1 : 0;
}

}  // namespace

int RunTagModuleHelper(const std::vector<std::string>& args) {
    if (args.size() < 2 ||
        (args[1] != kTagModuleProbeOption && args[1] != kTagModuleConfigureOption)) {
        return -1;
    }
    // What the module prints goes to standard error; only the answer reaches the parent.
    const int nAnswer = platform::SetAsideStandardOutput();
    if (args.size() == 3 && args[1] == kTagModuleProbeOption) {
        return Probe(args[2], nAnswer);
    }
    if (args.size() == 4 && args[1] == kTagModuleConfigureOption) {
        return Configure(args[2], std::strtoul(args[3].c_str(), nullptr, 10), nAnswer);
    }
    platform::WriteAnswer(nAnswer, "");
    return 0;
}

BOOL ProbeTagModule(const TagModuleHelper& helper, LPCSTR pszPath, CString* pDescription) {
    const platform::ChildResult result = platform::RunChild(
        helper.program, {helper.program, kTagModuleProbeOption, pszPath}, helper.dwProbeTimeout);
    if (result.dwError != ERROR_SUCCESS || result.nExitStatus != 1 || result.output.empty()) {
        return FALSE;
    }
    *pDescription = result.output.c_str();
    return TRUE;
}

BOOL ConfigureTagModule(const TagModuleHelper& helper, LPCSTR pszPath, unsigned long window) {
    // The module's dialog stays open as long as the person needs it.
    constexpr DWORD kNoLimit = 0x7FFFFFFF;
    const platform::ChildResult result = platform::RunChild(
        helper.program,
        {helper.program, kTagModuleConfigureOption, pszPath, std::to_string(window)}, kNoLimit);
    // Both the status and the answer: a crash reported as an exit status never counts.
    return result.dwError == ERROR_SUCCESS && result.nExitStatus == 1 && result.output == "1";
}

}  // namespace admin
