// The chat settings and the chat configuration in the registry.
#include "config/chat_settings.h"

#include "base/registry_tree.h"
#include "config/default_variables.h"
#include "config/load_snapshot.h"
#include "config/reg_table.h"
#include "config/registry_keys.h"
#include "config/settings_fields.h"
#include "config/settings_names.h"
#include "platform/registry/registry.h"

namespace {

namespace v = config::values;
using config::NumberField;
using config::SettingsField;
using config::TextField;
using Record = CChatSettingsRecord;

// The chat values of a service key, in the order they are read and written.
const SettingsField<Record> kChatFields[] = {
    NumberField<Record, &Record::m_nMessageLimit>(v::kMessageLimit),
    NumberField<Record, &Record::m_nPushDuration>(v::kPushDuration),
    NumberField<Record, &Record::m_bUnlisted>(v::kUnlisted),
    NumberField<Record, &Record::m_bLowerCaseShouting>(v::kLowerCaseShouting),
    TextField<Record, &Record::m_strServiceName>(v::kServiceName),
    TextField<Record, &Record::m_strDisplayName>(v::kDisplayName),
};

// A name that can be a subkey name of its own.
bool IsKeyName(const CString& name) {
    // A backslash separates key levels in a registry path, so a service named "a\b" would land in
    // a subkey b below a instead of a subkey of its own.
    return !name.IsEmpty() && name.Find('\\') < 0;
}

}  // namespace

// ---- CChatSettingsRecord and CChatSettings
// ---------------------------------------------------------

CChatSettingsRecord& CChatSettingsRecord::operator=(const CChatSettingsRecord& source) {
    if (this == &source) {
        return *this;
    }
    // The copy constructor also goes through this assignment, so a field added to the record must
    // be added to the list below or copies will carry its default.
    CSiteSettings::operator=(source);
    m_strServiceName = source.m_strServiceName;
    m_strDisplayName = source.m_strDisplayName;
    m_nMessageLimit = source.m_nMessageLimit;
    m_nPushDuration = source.m_nPushDuration;
    m_bUnlisted = source.m_bUnlisted;
    m_bLowerCaseShouting = source.m_bLowerCaseShouting;
    return *this;
}

CChatSettings::CChatSettings() {
    SetDefaults();
}

CChatSettings& CChatSettings::operator=(const CChatSettings& source) {
    // CChatSettings has no data members of its own, so the record's assignment copies everything.
    CChatSettingsRecord::operator=(source);
    return *this;
}

void CChatSettings::SetDefaults() {
    m_strServiceName = config::defaults::kChatServiceName;
    // These numbers and switches repeat the member initialisers in CChatSettingsRecord; a changed
    // default has to be changed in both places.
    m_nMessageLimit = 50;
    m_nPushDuration = 300;
    m_bUnlisted = FALSE;
    m_bLowerCaseShouting = FALSE;
}

void CChatSettings::Load(BOOL bMergeVariables, BOOL bKeepServerValues) {
    config::LoadSnapshot snapshot;
    CSiteSettings::Load(bMergeVariables, bKeepServerValues);
    // The values come from m_hKey, whereas Save writes to the key it is given. The cast picks the
    // record type that kChatFields is declared for.
    config::ReadFields(m_hKey, static_cast<CChatSettingsRecord&>(*this), kChatFields, false);
}

BOOL CChatSettings::Save(HKEY hKey) {
    const BOOL bOk = CSiteSettings::Save(hKey);
    // WriteFields stands left of bOk so that the chat values are written even when the site part
    // failed.
    return config::WriteFields(hKey, static_cast<const CChatSettingsRecord&>(*this), kChatFields) &&
           bOk;
}

// ---- CChatServerConfig
// -----------------------------------------------------------------------------

BOOL CChatServerConfig::Load(HKEY hRoot, LPCSTR key, BOOL bDefaults) {
    // Declared before the key holders, so it is destroyed after them and covers every read below.
    config::LoadSnapshot snapshot;
    config::RegKey configKey;
    if (configKey.Open(hRoot, key) != ERROR_SUCCESS) {
        return FALSE;
    }
    const HKEY hKey = configKey.Get();
    // The list is cleared only after the key has opened, which is what leaves the old services in
    // place on a FALSE return.
    RemoveAll();
    config::RegKey servicesKey;
    // Without a Services key the list stays empty and the load still succeeds; a service whose
    // LoadFromKey fails is left out in the same way.
    if (servicesKey.Open(hKey, ChatSitesSubkey) == ERROR_SUCCESS) {
        config::ForEachSubkeyName(servicesKey.Get(), [&](LPCSTR name) {
            CChatSettings service;
            if (service.LoadFromKey(servicesKey.Get(), name, bDefaults)) {
                AddTail(service);
            }
        });
    }
    config::LoadServiceWide(hKey, ServiceWide(), config::VariableLevel::kChat, bDefaults);
    return TRUE;
}

BOOL CChatServerConfig::Save(HKEY hRoot, LPCSTR key) {
    // All names are checked before the transaction starts, so an unusable name is refused before
    // anything is written.
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        if (!IsKeyName(GetNext(pos).m_strServiceName)) {
            return FALSE;
        }
    }
    platform::RegistryTransaction transaction;
    config::RegKey configKey;
    if (configKey.Create(hRoot, key) != ERROR_SUCCESS) {
        return FALSE;
    }
    const HKEY hKey = configKey.Get();
    // This must come before SaveServiceWide, which stores the start-up template as a value of this
    // same key.
    BOOL bOk = RegDeleteAllValues(hKey);
    config::RegKey servicesKey;
    if (servicesKey.Create(hKey, ChatSitesSubkey) == ERROR_SUCCESS) {
        // A subkey is kept when FindByName finds its name. That comparison ignores case, so a
        // subkey LOBBY stays for a service named Lobby.
        bOk = config::RemoveStaleSubkeys(
                  servicesKey.Get(),
                  [&](const CString& name) { return FindByName(name) != nullptr; }) &&
              bOk;
        for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
            CChatSettings& service = GetNext(pos);
            // A failed save does not stop the loop; it only turns bOk to FALSE, which later
            // prevents the commit.
            bOk = service.SaveToKey(servicesKey.Get(), service.m_strServiceName) && bOk;
        }
    } else {
        bOk = FALSE;
    }
    bOk = config::SaveServiceWide(hKey, ServiceWide()) && bOk;
    // Closed by hand because the holders would otherwise keep both keys open until after Commit.
    servicesKey.Close();
    configKey.Close();
    // Commit is reached only when every step succeeded; otherwise the transaction ends
    // uncommitted.
    return bOk && transaction.Commit() == ERROR_SUCCESS;
}

config::ServiceWideTables CChatServerConfig::ServiceWide() {
    return {m_Users, m_Groups, m_Variables, m_strStartupTemplate};
}

POSITION CChatServerConfig::FindByName(LPCSTR name) const {
    return config::FindInList(*this, [&](const CChatSettings& service) {
        return service.m_strServiceName.CompareNoCase(name) == 0;
    });
}

POSITION CChatServerConfig::FindByLogFileTemplate(LPCSTR text) const {
    return config::FindInList(*this, [&](const CChatSettings& service) {
        return service.m_strLogFileTemplate.CompareNoCase(text) == 0;
    });
}

POSITION CChatServerConfig::FindByAddress(DWORD port, DWORD address) const {
    return config::FindInList(*this, [&](const CChatSettings& service) {
        // A disabled service does not claim its port and address, so it is passed over even when
        // both are equal.
        return service.m_bEnabled && service.m_nPort == port && service.m_dwAddress == address;
    });
}

int CChatServerConfig::GetNextFreePort() const {
    int nPort = static_cast<int>(config::defaults::kFirstChatPort);
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        const int nServicePort = static_cast<int>(GetNext(pos).m_nPort);
        // Disabled services count too, and gaps are not reused: from a start of 8000, ports 8005,
        // 80 and 8001 give 8006, in whatever order they are listed, while port 80 alone leaves
        // 8000.
        if (nPort <= nServicePort) {
            nPort = nServicePort + 1;
        }
    }
    return nPort;
}
