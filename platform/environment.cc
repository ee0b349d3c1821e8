// The process environment.
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    const char* pszValue = lpName != nullptr ? std::getenv(lpName) : nullptr;
    if (pszValue == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const size_t nLength = std::strlen(pszValue);
    // The NUL needs room too: "abc" fits from nSize 4 on, while nSize 3 copies nothing and returns
    // 4.
    if (lpBuffer == nullptr || nLength + 1 > nSize) {
        return static_cast<DWORD>(nLength + 1);
    }
    std::memcpy(lpBuffer, pszValue, nLength + 1);
    return static_cast<DWORD>(nLength);
}
