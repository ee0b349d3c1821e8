// The whole configuration as the server-properties command edits it: load everything from one
// registry root, let the administrator edit it, rotate the two backups, save everything back,
// signal the change counter.
//
// config::Configuration holds every part that the sheet edits: the HTTP configuration, the chat
// configuration, the proxy settings, the server-wide user map, group map and variables, the
// server-wide start-up template, the worker-thread count and the completion-port concurrency,
// and the host-name table (kept as stored: nothing is resolved, empty names stay). Load reads
// every part inside one registry snapshot, so it sees one saved state; a part whose key is
// missing keeps its defaults. A key or certificate text that does not decode does not stop the
// load (the site's settings log it), so a broken configuration can still be opened and fixed.
//
// RunServerPropertiesSheet (hRoot, machine, edit step) is the command without its windows: it
// loads, runs the caller's edit step (the property sheet, or a test), and when the step
// confirms, rotates the backups and saves every part in ONE registry transaction: a running
// server sees the old configuration or the new one, never half of each, and a save that fails
// anywhere changes nothing. Only after the commit is the change counter signalled (the local
// one, also when another machine's root was edited); a save to another machine's root also
// raises that machine's own counter value, inside the save's transaction. A failed save is logged
// and told to the person through the installed prompter (platform/prompter.h), and the command
// returns FALSE.
//
// Backups: BackupKey1 holds the configuration as it was before the last save, BackupKey2 the
// one before the save before. Both lie outside ConfigurationKey.
//
// Threads: everything here runs on the window thread, on objects of its own; no lock of the
// server's is held while the edit step runs.
#pragma once

#include <functional>

#include "config/chat_settings.h"
#include "config/group_map.h"
#include "config/host_name_cache.h"
#include "config/http_settings.h"
#include "config/proxy_settings.h"
#include "config/registry_keys.h"
#include "config/string_map.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/variable_scope.h"

namespace config {

class Configuration {
  public:
    Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    // Loads every part from hRoot, in one registry snapshot: the HTTP and chat configurations
    // and the proxy as stored (no default variables), the server-wide variables, the start-up
    // template and the two numbers of ConfigurationKey (0 when missing), the user and group
    // maps, the host-name table.
    void Load(HKEY hRoot);
    // Saves every part under hRoot in one registry transaction (nested in the caller's when
    // there is one). ERROR_SUCCESS, or the error of the first part that failed; then nothing
    // of this save is kept.
    LONG Save(HKEY hRoot);

    CHttpServerConfig m_Http;
    CChatServerConfig m_Chat;
    CProxySettings m_Proxy;
    CRegStringMap m_Users;
    CRegGroupMap m_Groups;
    CVariableScope m_Variables;
    CString m_strStartupTemplate;
    // A missing value reads as what the server would start with, so that a save of other
    // changes never writes 0 (the completion-port model off) in its place.
    DWORD m_nWorkerThreads = kDefaultWorkerThreads;
    DWORD m_nPortConcurrency = 0;
    CHostNameCache m_HostNames;
};

// Turns the backups one step: BackupKey2 deleted, BackupKey1 copied to BackupKey2, BackupKey1
// deleted, ConfigurationKey copied to BackupKey1. A step that fails is passed over.
void RotateBackups(HKEY hRoot);

// What the edit step is told about the sheet it shows.
struct SheetContext {
    CString strCaption;          // "Server Properties", or the remote form with the machine name
    HKEY hRoot;                  // the edited root
    LPCSTR pszMachine;           // NULL for this machine
    BOOL bRemoteAdministration;  // the remote-administration page belongs in the sheet
};

// The edit step: runs the sheet on the loaded configuration. Returns TRUE when the
// administrator confirmed (OK); *pbRestartNeeded (FALSE on entry) is set for a confirmed change
// that takes effect only when the server starts again.
using EditStep = std::function<BOOL(Configuration& configuration, const SheetContext& context,
                                    BOOL* pbRestartNeeded)>;

}  // namespace config

// Loads the configuration under hRoot (HKEY_LOCAL_MACHINE, or another machine's root; pszMachine
// NULL locally, else its name), runs edit, and when it confirms rotates the backups, saves
// everything in one transaction and signals g_ConfigChangeCounter. Returns the restart flag of
// a confirmed and saved edit; FALSE after a cancel (nothing written) or a failed save (nothing
// changed, logged and told through the prompter).
BOOL RunServerPropertiesSheet(HKEY hRoot, LPCSTR pszMachine, const config::EditStep& edit);
