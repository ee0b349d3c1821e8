#include "platform/module.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

thread_local char t_szLoaderMessage[512];

}  // namespace

const char* LastLoaderMessage() {
    return t_szLoaderMessage;
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* pHandle = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (!pHandle) {
        const char* pszMessage = dlerror();
        std::snprintf(t_szLoaderMessage, sizeof t_szLoaderMessage, "%s",
                      pszMessage != nullptr ? pszMessage : "");
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return pHandle;
}

BOOL FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return dlclose(hLibModule) == 0;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!hModule || !lpProcName) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    dlerror();
    void* pSymbol = dlsym(hModule, lpProcName);
    if (!pSymbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return pSymbol;
}

namespace platform {

HMODULE LoadModule(LPCSTR path, std::string* pMessage) {
    dlerror();
    HMODULE hModule = LoadLibraryA(path);
    if (hModule == nullptr && pMessage != nullptr) {
        const char* message = dlerror();
        *pMessage = message != nullptr ? message : "the module could not be loaded";
    }
    return hModule;
}

}  // namespace platform
