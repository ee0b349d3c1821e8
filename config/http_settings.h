// The HTTP configuration: CHttpSiteSettings (one HTTP site) and CHttpServerConfig (every site
// and the HTTP-wide tables, as stored under HttpKey).
//
// CSiteSettingsRecord derives virtually from CSiteSettings and holds the HTTP members: the
// document root and default documents, the site name (its status block, its events, the realm
// of its challenges), the directory switches, the CGI time-out, the completion template, the
// access-log and cache settings, keep-alive, and the site's own tables (virtual directories,
// path table, content types, named texts, handler records, module list). CHttpSiteSettings adds
// the registry load and save; CHttpService derives from CServerInstance and CHttpSiteSettings.
// Each table falls back to the HTTP-wide table of its kind once the service links it.
//
// CHttpServerConfig is the class library's list of CHttpSiteSettings (one element per site, in
// the order the registry enumerates their subkeys) plus the HTTP-wide tables and the HTTP
// start-up template. The server start loads one and copies its sites into the services and its
// tables into the program-wide objects (config/global_config.h); the configuration editor loads
// one, edits it and saves it back (config/configuration.h).
//
// Registry layout: config/settings_names.h (values) and config/registry_keys.h (subkeys). A
// site's subkey under HttpKey\Sites is named SubkeyName(): "<port>-<dotted address>".
//
// Ownership: a site owns its tables (each with its own key handle, so a copy refreshes itself
// from the same keys); the configuration owns its sites and tables.
//
// Locks: a running site reloads under CSiteSettings::m_Lock, each table under its own lock
// inside it; the texts are read under m_Lock (the Get* copies), the numbers without. The module
// list has no lock of its own: it is replaced only under m_Lock, and only when the stored list
// differs, so the loaded modules of an unchanged list stay; whoever uses an entry holds m_Lock.
// A CHttpServerConfig belongs to the one thread that loads, edits or saves it.
#pragma once

#include "config/group_map.h"
#include "config/named_record.h"
#include "config/path_table.h"
#include "config/reg_module_list.h"
#include "config/service_wide.h"
#include "config/site_settings.h"
#include "config/string_map.h"
#include "config/string_table.h"
#include "config/virtual_directory.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/variable_scope.h"

class CSiteSettingsRecord : public virtual CSiteSettings {
  public:
    // The HTTP members with their defaults; the tables empty and unbound.
    CSiteSettingsRecord();
    CSiteSettingsRecord(const CSiteSettingsRecord& source);
    ~CSiteSettingsRecord() override;
    // CSiteSettings' assignment on the virtual base, then every text and number, then each
    // table by its own assignment (target's lock, then source's), then the module list.
    CSiteSettingsRecord& operator=(const CSiteSettingsRecord& source);

    CString m_strDocumentRoot;        // URLs map into it; stored without a trailing separator
    CString m_strSiteName;            // status block, events, realm of the challenges
    BOOL m_bDirectoryListing;         // a URL naming a directory may be answered (FALSE)
    BOOL m_bDirectoryRules;           // the hidden per-directory rule files count (FALSE)
    CString m_strDefaultDocuments;    // file names tried for a directory, in order
    DWORD m_nCgiTimeout;              // seconds, applied x 1000 ms; 0: none
    CString m_strCompletionTemplate;  // expanded after every request in place of the log line
    BOOL m_bLogExtraFields;           // access-log lines carry the two extra fields (FALSE)
    DWORD m_nFileCacheSize;           // most files in the site's file cache (128)
    DWORD m_nFileCacheHoldTime;       // seconds (15)
    BOOL m_bContentNegotiation;       // the Accept list is checked (TRUE)
    DWORD m_nKeepAliveTimeout;        // seconds (30); 0: no keep-alive
    CRegVirtualDirectoryTable m_VirtualDirectories;
    CRegPathTable m_PathTable;
    CRegStringTable m_ContentTypes;
    CRegStringTable m_Texts;
    CSiteNamedRecordTable m_HandlerRecords;
    CRegModuleList m_Modules;
    DWORD m_nMaxFormBody;  // the most bytes of a form body read for the form tag (1 MB)

  protected:
    // The texts and numbers back to their defaults (the tables and the base stay).
    void SetRecordDefaults();
};

class CHttpSiteSettings : public CSiteSettingsRecord {
  public:
    CHttpSiteSettings();
    CHttpSiteSettings(const CHttpSiteSettings& source);
    ~CHttpSiteSettings() override;
    CHttpSiteSettings& operator=(const CHttpSiteSettings& source);

    // The document root, site name, default documents and the numbers back to their defaults;
    // the completion template, the tables and the CSiteSettings part stay.
    void SetDefaults();

    // CSiteSettings::Load, then the HTTP values, then every table bound and loaded; the
    // document root loses one trailing separator. Inside one registry snapshot.
    void Load(BOOL bMergeVariables, BOOL bKeepServerValues) override;
    // CSiteSettings::Save, then the HTTP values and the tables into hKey. FALSE when a write
    // failed.
    BOOL Save(HKEY hKey) override;

    // The name of the site's subkey under Sites: "<port>-<dotted address>".
    CString SubkeyName() const;

    // Copies of the texts, taken under m_Lock.
    CString GetDocumentRoot();
    CString GetSiteName();
    CString GetDefaultDocuments();
    CString GetCompletionTemplate();
    CString GetLogonDomain();
};

class CHttpServerConfig : public CList<CHttpSiteSettings, const CHttpSiteSettings&> {
  public:
    // An empty site list and empty, unbound tables without parents. No registry access.
    CHttpServerConfig();
    ~CHttpServerConfig();
    CHttpServerConfig(const CHttpServerConfig&) = delete;
    CHttpServerConfig& operator=(const CHttpServerConfig&) = delete;

    // Loads hRoot\key inside one registry snapshot: the sites, the user and group maps, the
    // variables (with bDefaults, the HTTP default variables first, the stored ones over them),
    // the tables and the start-up template. FALSE, with nothing changed, when the key does not
    // open. bDefaults also merges each site's variables (the server start passes TRUE, the
    // editor FALSE).
    BOOL Load(HKEY hRoot, LPCSTR key, BOOL bDefaults);
    // Writes the whole configuration as the content of hRoot\key, in one registry transaction.
    // FALSE (nothing kept) when a key cannot be created or a write fails.
    BOOL Save(HKEY hRoot, LPCSTR key);

    // Empties the list and loads one site per subkey of hParent\subkey. FALSE (the list empty)
    // when that key does not open.
    BOOL LoadSites(HKEY hParent, LPCSTR subkey, BOOL bMergeVariables);
    // Rewrites hParent\subkey as the site list: its values and numbered subkeys deleted, the
    // subkeys of sites no longer listed removed, each site saved under its SubkeyName.
    BOOL SaveSites(HKEY hParent, LPCSTR subkey);

    // The first site on port and address (enabled or not), else NULL.
    POSITION FindByAddress(DWORD port, DWORD address) const;
    // The first site whose access-log template equals text without regard to case, else NULL.
    POSITION FindByLogFileTemplate(LPCSTR text) const;
    // The first site whose SubkeyName equals name without regard to case, else NULL.
    POSITION FindBySubkeyName(LPCSTR name) const;

    CRegStringMap m_Users;
    CRegGroupMap m_Groups;
    CVariableScope m_Variables;
    CRegVirtualDirectoryTable m_VirtualDirectories;
    CRegPathTable m_PathTable;
    CRegStringTable m_ContentTypes;
    CRegStringTable m_Texts;
    CSiteNamedRecordTable m_HandlerRecords;
    CRegModuleList m_Modules;
    CString m_strStartupTemplate;

  private:
    // The user and group maps, the variables and the start-up template, for their load and save.
    config::ServiceWideTables ServiceWide();
};
