// The server-properties sheet: the sheet that the main window's Configure command opens on the
// whole configuration (and the remote administration page on another machine's).
//
// RunServerPropertiesSheet (parent window, root, machine) hands the configuration layer's
// command (config/configuration.h: load, edit, rotate the backups, save, signal the counter)
// an edit step that builds a CConfigSheet over the loaded configuration, modal to the parent
// window, with the caption the command gives ("Server Properties", or "Server Properties on "
// and the machine name), its pages in their fixed tab order, and runs it. On OK the numbers of
// the global-values page go back into the configuration and the sheet's m_bModified becomes the
// command's restart flag; any other end saves nothing. The user and group pages edit the
// server-wide user and group maps in place. The host-name page and the variable
// page (with the server level's built-in variables) edit the configuration's host-name table
// and server-wide variables in place. The result is TRUE when the person confirmed a change
// that takes effect only when the server starts again.
//
// InstallPropertiesSheet makes this the sheet of the Configure command (program/configure_hook);
// the program calls it before the main window runs.
//
// The window thread only; the configuration is the command's own, shared with nothing.
#pragma once

#include "config/configuration.h"
#include "platform/types.h"
#include "platform/ui/window.h"

namespace admin {

// The edit step on one loaded configuration: runs the sheet modal to pParent. TRUE after OK.
BOOL EditConfiguration(platform::ui::Window* pParent, config::Configuration& configuration,
                       const config::SheetContext& context, BOOL* pbRestartNeeded);

// Installs RunServerPropertiesSheet as the Configure command's sheet.
void InstallPropertiesSheet();

}  // namespace admin

// Runs the server-properties sheet on the configuration under hRoot (pszMachine NULL for this
// machine), modal to the window hParent; see above.
BOOL RunServerPropertiesSheet(HWND hParent, HKEY hRoot, LPCSTR pszMachine);
