// The chat configuration: CChatSettings (one chat service) and CChatServerConfig (every chat
// service and the chat-wide user map, group map, variables and start-up template, as stored
// under ChatKey).
//
// CChatSettingsRecord derives virtually from CSiteSettings and holds the chat members: the
// service's name (unique among chat services without regard to case; it names the service's
// subkey, its status block and its events), its display name, the message limit, the
// server-push duration and two switches. CChatSettings sets the defaults and adds the registry
// load and save; CChatService derives from CServerInstance and CChatSettings.
//
// Registry layout: ChatKey\Services holds one subkey per service, named by the service's name,
// with the values of a site key plus the chat values (config/settings_names.h); ChatKey itself
// holds the subkeys Users, ServiceGroups and Variables and the value StartupTemplate.
//
// Ownership and locks: as the HTTP configuration (config/http_settings.h): a running service
// reloads under CSiteSettings::m_Lock; a CChatServerConfig belongs to the thread that uses it.
#pragma once

#include "config/group_map.h"
#include "config/service_wide.h"
#include "config/site_settings.h"
#include "config/string_map.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/variable_scope.h"

class CChatSettingsRecord : public virtual CSiteSettings {
  public:
    CChatSettingsRecord() = default;
    CChatSettingsRecord(const CChatSettingsRecord& source) : CChatSettingsRecord() {
        *this = source;
    }
    ~CChatSettingsRecord() override = default;
    // CSiteSettings' assignment, then the two texts and the four numbers.
    CChatSettingsRecord& operator=(const CChatSettingsRecord& source);

    CString m_strServiceName;  // the service's name and subkey name
    CString m_strDisplayName;
    LONG m_nMessageLimit = 50;          // most messages kept; the heap starts at value x 2048 bytes
    DWORD m_nPushDuration = 300;        // seconds a server-push page keeps its connection
    BOOL m_bUnlisted = FALSE;           // left out of the list of chat services on the pages
    BOOL m_bLowerCaseShouting = FALSE;  // posted texts are softened
};

class CChatSettings : public CChatSettingsRecord {
  public:
    CChatSettings();
    CChatSettings(const CChatSettings& source) : CChatSettings() { *this = source; }
    ~CChatSettings() override = default;
    CChatSettings& operator=(const CChatSettings& source);

    // The name and the four numbers back to their defaults; the display name and the
    // CSiteSettings part stay.
    void SetDefaults();

    // CSiteSettings::Load, then the chat values, inside one registry snapshot.
    void Load(BOOL bMergeVariables, BOOL bKeepServerValues) override;
    // CSiteSettings::Save, then the chat values. FALSE when a write failed.
    BOOL Save(HKEY hKey) override;
};

class CChatServerConfig : public CList<CChatSettings, const CChatSettings&> {
  public:
    CChatServerConfig() : CList(10) {}
    CChatServerConfig(const CChatServerConfig&) = delete;
    CChatServerConfig& operator=(const CChatServerConfig&) = delete;

    // Loads hRoot\key inside one registry snapshot: one service per subkey of Services, the
    // user and group maps, the variables (with bDefaults the chat default variables first, the
    // stored ones over them) and the start-up template. FALSE, with nothing changed, when the
    // key does not open.
    BOOL Load(HKEY hRoot, LPCSTR key, BOOL bDefaults);
    // Writes the whole configuration as the content of hRoot\key, in one registry transaction:
    // the subkeys of services no longer listed removed, each service saved under its name.
    // FALSE (nothing kept) when a key cannot be created, a write fails or a service's name
    // cannot name a key (empty, or holding a backslash).
    BOOL Save(HKEY hRoot, LPCSTR key);

    // The first service whose name equals name without regard to case, else NULL.
    POSITION FindByName(LPCSTR name) const;
    // The first service whose access-log template equals text without regard to case, else NULL.
    POSITION FindByLogFileTemplate(LPCSTR text) const;
    // The first enabled service on port and address, else NULL.
    POSITION FindByAddress(DWORD port, DWORD address) const;
    // The port proposed for a new service: one above the largest port listed, at least 8000.
    int GetNextFreePort() const;

    CRegStringMap m_Users;
    CRegGroupMap m_Groups;
    CVariableScope m_Variables;
    CString m_strStartupTemplate;

  private:
    // The user and group maps, the variables and the start-up template, for their load and save.
    config::ServiceWideTables ServiceWide();
};
