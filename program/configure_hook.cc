// The configuration editor's hook.
#include "program/configure_hook.h"

namespace core {

namespace {

// Keeps one replaceable function pointer and forwards calls to it. It starts out null, and
// RunPropertiesSheet tests for that on each call, so installing NULL again is allowed.
PropertiesSheetFn g_pfnPropertiesSheet = nullptr;

}  // namespace

void SetPropertiesSheet(PropertiesSheetFn pfnSheet) {
    g_pfnPropertiesSheet = pfnSheet;
}

PropertiesSheetFn GetPropertiesSheet() {
    return g_pfnPropertiesSheet;
}

BOOL RunPropertiesSheet(HWND hParent, HKEY hRoot, LPCSTR pszMachine) {
    if (g_pfnPropertiesSheet == nullptr) {
        return FALSE;
    }
    return g_pfnPropertiesSheet(hParent, hRoot, pszMachine);
}

}  // namespace core
