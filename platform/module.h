// Modules: the loading of shared libraries (the original platform's DLLs), over dlopen.
//
// LoadLibraryA opens a shared library by file name or path and returns its handle (NULL on
// failure, with the last error set: ERROR_MOD_NOT_FOUND); loading the same library again gives
// the same handle and counts one more reference. FreeLibrary drops one reference; the library
// is unloaded when the last one goes. GetProcAddress finds an exported symbol by name. Handles
// are the dynamic loader's and may be used from any thread; the loader takes its own lock.
#pragma once

#include <string>

#include "platform/types.h"

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126u
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127u
#endif

typedef void* FARPROC;

HMODULE LoadLibraryA(LPCSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

namespace platform {

// LoadLibraryA that also gives the loader's own message for a failure in *pMessage (a
// missing file, an undefined symbol, a wrong format).
HMODULE LoadModule(LPCSTR path, std::string* pMessage);

}  // namespace platform
