/*
 * Finds a module's entry point by path, loading the module on a miss; lookup, path check, loading
 * and export search run under one hold of m_Lock, and only a full success is recorded. Init must
 * come first, since it creates the lock that GetEntryPoint and GetCount take.
 */
#include "http/extension_dll_cache.h"

#include <string>

#include "base/thread_heap.h"
#include "platform/module.h"
#include "platform/module_path.h"

CExtensionDllCache g_ExtensionDllCache;

namespace {

constexpr char kEntryPointName[] = "HttpExtensionProc";

}  // namespace

void CExtensionDllCache::Init() {
    CThreadHeapScope heap(0);
    m_Lock.Create();
}

PFN_HTTP_EXTENSION_PROC CExtensionDllCache::GetEntryPoint(LPCSTR path, CString* pReason) {
    CThreadHeapScope heap(0);
    CCountedLockHolder holder(&m_Lock);
    CExtensionDll record;
    // A hit leaves *pReason untouched and skips the path check, which runs only ahead of a load.
    if (m_Dlls.Lookup(path, record)) {
        return record.m_pfnHttpExtensionProc;
    }
    if (!platform::IsTrustedModulePath(path, pReason)) {
        return nullptr;
    }
    std::string message;
    HMODULE hModule = platform::LoadModule(path, &message);
    if (hModule == nullptr) {
        *pReason = ("not loaded: " + message).c_str();
        return nullptr;
    }
    auto pfn = reinterpret_cast<PFN_HTTP_EXTENSION_PROC>(GetProcAddress(hModule, kEntryPointName));
    if (pfn == nullptr) {
        // Gives the handle back, since no record will hold it.
        FreeLibrary(hModule);
        *pReason = "no HttpExtensionProc export";
        return nullptr;
    }
    record.m_hModule = hModule;
    record.m_pfnHttpExtensionProc = pfn;
    m_Dlls.SetAt(path, record);
    return pfn;
}

void CExtensionDllCache::UnloadAll() {
    CThreadHeapScope heap(0);
    m_Dlls.RemoveAll();
    m_Lock.Create();
}

int CExtensionDllCache::GetCount() {
    CCountedLockHolder holder(&m_Lock);
    return m_Dlls.GetCount();
}
