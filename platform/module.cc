#include "platform/module.h"

#include <dlfcn.h>

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* pHandle = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (!pHandle) {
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
