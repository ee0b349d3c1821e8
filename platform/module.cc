/*
 * Wraps the dynamic loader in module calls that report failure through the last error; both ways
 * of loading end in one dlopen call, whose handle is what the other two functions take.
 */
#include "platform/module.h"

#include <dlfcn.h>

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    return platform::LoadModule(lpLibFileName, nullptr);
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
    // A symbol whose address is null counts as not found too.
    if (!pSymbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return pSymbol;
}

namespace platform {

HMODULE LoadModule(LPCSTR path, std::string* pMessage) {
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        if (pMessage != nullptr) {
            *pMessage = "the module could not be loaded";
        }
        return nullptr;
    }
    dlerror();
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a
    // later call; RTLD_LOCAL keeps the module's symbols from resolving references in libraries
    // loaded afterwards.
    void* pHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr) {
        // Read even when unwanted, so that the loader's error does not linger for the thread.
        const char* message = dlerror();
        if (pMessage != nullptr) {
            *pMessage = message != nullptr ? message : "the module could not be loaded";
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return pHandle;
}

}  // namespace platform
