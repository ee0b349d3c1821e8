// CExtensionDllCache: the extension modules loaded so far, by path.
//
// g_ExtensionDllCache lives for the whole process. The server start calls Init, each request
// for an extension calls GetEntryPoint, and the server stop calls UnloadAll. A module, once
// loaded, stays loaded for the life of the process: records do not own their modules, and
// UnloadAll only forgets them (a later request loads the path again and gets the module already
// in the process). The key is the path exactly as given: file names are case-sensitive, so two
// paths differing in case are two modules.
//
// Before loading, the file must pass platform::IsTrustedModulePath (platform/module_path.h). A path
// that fails it, a module that does not load and a module without HttpExtensionProc are not
// remembered: every later request tries again (and is refused again).
//
// Locks: m_Lock is held for the lookup and the loading, so a module that several first
// requests ask for is loaded once; UnloadAll takes no lock (every service has stopped). The
// table is allocated from the process heap.
#pragma once

#include "base/counted_lock.h"
#include "include/portolan/extension.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

struct CExtensionDll {
    HMODULE m_hModule = nullptr;  // not owned
    PFN_HTTP_EXTENSION_PROC m_pfnHttpExtensionProc = nullptr;
};

class CExtensionDllCache {
  public:
    CExtensionDllCache() : m_Dlls(10) {}
    CExtensionDllCache(const CExtensionDllCache&) = delete;
    CExtensionDllCache& operator=(const CExtensionDllCache&) = delete;

    // Makes the lock usable (the server start).
    void Init();
    // The module's entry point, loading it on first use; NULL when the path is refused, the
    // module does not load or lacks the export, and then *pReason says why.
    PFN_HTTP_EXTENSION_PROC GetEntryPoint(LPCSTR path, CString* pReason);
    // Forgets every record; the modules stay loaded (the server stop).
    void UnloadAll();
    // Records held (for tests).
    int GetCount();

    CCountedLock m_Lock;
    CMap<CString, LPCSTR, CExtensionDll, const CExtensionDll&> m_Dlls;
};

extern CExtensionDllCache g_ExtensionDllCache;
