// The process environment, read through the original platform's call.
//
// The server reads its environment and never changes it while it runs, so the call takes no
// lock of its own (the C library's getenv reads the table as it stands). Stateless.
#pragma once

#include "platform/types.h"

constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;

// The value of the variable lpName. When it fits into nSize bytes with its NUL, it is copied
// into lpBuffer and its length without the NUL is returned; otherwise the size it needs, NUL
// included, is returned and lpBuffer is left alone. 0 (last error ERROR_ENVVAR_NOT_FOUND) when
// the variable is not set; 0 also for a value that is set but empty.
DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
