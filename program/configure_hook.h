// The configuration editor as the main window reaches it.
//
// The main window's Configure command runs the server-properties sheet (RunServerPropertiesSheet
// of the configuration layer) on the local registry. That sheet lives above the server core, so
// the main window calls it through this hook: the layer that has the sheet installs its
// function with SetPropertiesSheet at start-up. Until one is installed the sheet has no pages,
// nothing can be edited, and running it returns FALSE (no restart needed).
//
// The function takes the parent window (a platform::ui::Window handle), the registry root to
// edit and the machine name (NULL for this machine), and returns TRUE when the administrator
// saved a change that takes effect only when the server starts again.
//
// The hook is process-wide; it is set and called on the window thread only.
#pragma once

#include "platform/types.h"

namespace core {

typedef BOOL (*PropertiesSheetFn)(HWND hParent, HKEY hRoot, LPCSTR pszMachine);

// Installs the sheet; NULL removes it.
void SetPropertiesSheet(PropertiesSheetFn pfnSheet);
PropertiesSheetFn GetPropertiesSheet();

// Runs the installed sheet; FALSE without one.
BOOL RunPropertiesSheet(HWND hParent, HKEY hRoot, LPCSTR pszMachine);

}  // namespace core
