// The tag-module helper: the child's side and the parent's.
#include "admin/tag_module_probe.h"

#include <cstdio>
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

int Probe(const std::string& path) {
    HMODULE hModule = LoadLibraryA(path.c_str());
    if (hModule == nullptr) {
        return 0;
    }
    const CTagDllDescriptor* pDescriptor = FindDescriptor(hModule);
    int nStatus = 0;
    if (pDescriptor != nullptr && pDescriptor->m_pszDescription != nullptr &&
        pDescriptor->m_pszDescription[0] != '\0') {
        std::fputs(pDescriptor->m_pszDescription, stdout);
        std::fflush(stdout);
        nStatus = 1;
    }
    FreeLibrary(hModule);
    return nStatus;
}

int Configure(const std::string& path, unsigned long window) {
    HMODULE hModule = LoadLibraryA(path.c_str());
    if (hModule == nullptr) {
        return 0;
    }
    const CTagDllDescriptor* pDescriptor = FindDescriptor(hModule);
    int nStatus = 0;
    if (pDescriptor != nullptr && pDescriptor->m_pfnConfigure != nullptr) {
        nStatus = pDescriptor->m_pfnConfigure(window) != 0 ? 1 : 0;
    }
    FreeLibrary(hModule);
    return nStatus;
}

}  // namespace

int RunTagModuleHelper(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[1] == kTagModuleProbeOption) {
        return Probe(args[2]);
    }
    if (args.size() == 4 && args[1] == kTagModuleConfigureOption) {
        return Configure(args[2], std::strtoul(args[3].c_str(), nullptr, 10));
    }
    if (args.size() > 1 &&
        (args[1] == kTagModuleProbeOption || args[1] == kTagModuleConfigureOption)) {
        return 0;
    }
    return -1;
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
    return result.dwError == ERROR_SUCCESS && result.nExitStatus == 1;
}

}  // namespace admin
