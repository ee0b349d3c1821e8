// CSiteSettings in the registry: the values of a site key, its load and save, the running
// refresh and the comparison of the values that only a restart applies.
#include <cstring>

#include "base/change_counter.h"
#include "base/event_log.h"
#include "base/registry_tree.h"
#include "base/shared_setting.h"
#include "base/thread_heap.h"
#include "config/load_snapshot.h"
#include "config/reg_table.h"
#include "config/registry_keys.h"
#include "config/settings_fields.h"
#include "config/settings_names.h"
#include "config/site_settings.h"
#include "crypto/cert_operations.h"
#include "crypto/crypto_holders.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"
#include "crypto/printable.h"
#include "platform/registry/registry.h"

namespace {

namespace v = config::values;
using config::NestedTextField;
using config::NumberField;
using config::SecretField;
using config::SettingsField;
using config::TextField;
using Site = CSiteSettings;

constexpr bool kServerLevel = true;

// The values of a site key, in the order they are written. The server-level ones are those a
// running instance keeps (listeners, limits, completion-port use, pending accepts).
const SettingsField<Site> kSiteFields[] = {
    NumberField<Site, &Site::m_nPort>(v::kPort, kServerLevel),
    TextField<Site, &Site::m_strLogFileTemplate>(v::kLogFileTemplate),
    NumberField<Site, &Site::m_dwAddress>(v::kAddress, kServerLevel),
    NumberField<Site, &Site::m_bEnabled>(v::kEnabled, kServerLevel),
    NumberField<Site, &Site::m_bLookupHostNames>(v::kLookupHostNames),
    NumberField<Site, &Site::m_nConnectionLimit>(v::kConnectionLimit, kServerLevel),
    NumberField<Site, &Site::m_nTimeout>(v::kTimeout),
    NumberField<Site, &Site::m_bUseCompletionPort>(v::kUseCompletionPort, kServerLevel),
    NumberField<Site, &Site::m_nPendingAccepts>(v::kPendingAccepts, kServerLevel),
    NumberField<Site, &Site::m_bLogonAsUser>(v::kLogonAsUser),
    TextField<Site, &Site::m_strLogonDomain>(v::kLogonDomain),
    TextField<Site, &Site::m_strLogonUser>(v::kLogonUser),
    SecretField<Site, &Site::m_strLogonPassword>(v::kLogonPassword),
    NestedTextField<Site, &Site::m_SecureTexts, &CSecureTexts::m_strPrivateKey>(
        v::kPrivateKey, config::FieldKind::kSecret),
    NestedTextField<Site, &Site::m_SecureTexts, &CSecureTexts::m_strPairedKeyText>(
        v::kPairedKeyText),
    NestedTextField<Site, &Site::m_SecureTexts, &CSecureTexts::m_strCertificateRequest>(
        v::kCertificateRequest),
    NestedTextField<Site, &Site::m_SecureTexts, &CSecureTexts::m_strCertificate>(v::kCertificate),
    NumberField<Site, &Site::m_bSecure>(v::kSecure, kServerLevel),
    NumberField<Site, &Site::m_bSecureOnly>(v::kSecureOnly, kServerLevel),
    NumberField<Site, &Site::m_nSecurePort>(v::kSecurePort, kServerLevel),
    TextField<Site, &Site::m_strServerAdmin>(v::kServerAdmin),
    TextField<Site, &Site::m_strStartupTemplate>(StartupTemplateValue),
};

// Events name the site by its key's own name, cut short enough for an event line.
CString SiteName(HKEY hKey) {
    CString name = config::KeyDisplayName(hKey);
    return name.GetLength() > 40 ? name.Left(40) : name;
}

void LogSecureTextFailure(HKEY hKey, LPCSTR what, int nStatus) {
    CString text;
    text.Format("site %s: the %s does not decode (%d); no secure listener",
                static_cast<LPCSTR>(SiteName(hKey)), what, nStatus);
    LogEvent(1, platform::kEventFailure, text);
}

// Decodes text into *pBytes; on failure logs, leaves *pBytes as it was and returns FALSE.
BOOL DecodeSecureText(HKEY hKey, const CString& text, LPCSTR what, CByteString* pBytes) {
    CByteString decoded;
    try {
        DecodePrintableToBytes(text, &decoded);
    } catch (security::CryptoStatus status) {
        LogSecureTextFailure(hKey, what, static_cast<int>(status));
        return FALSE;
    }
    *pBytes = std::move(decoded);
    return TRUE;
}

// The bits of the RSA private key in key (a PKCS #8 encoding), or 0 when it does not load as one.
unsigned int RsaKeyBits(const CByteString& key) {
    CCryptoKey holder;
    holder.m_bThrowOnError = FALSE;
    CryptoItem item{key.m_pData, static_cast<unsigned int>(key.m_nLength)};
    unsigned int nBits = 0;
    if (holder.Check(CreateKeyObject(holder.Slot())) != 0 ||
        holder.Check(SetKeyInfo(holder.Object(), RsaPrivateKeyInfo, &item)) != 0 ||
        GetPrivateKeySize(&nBits, holder.Object(), nullptr) != 0) {
        return 0;
    }
    return nBits;
}

// A secure site needs a certificate to send and a key the handshake can use (RSA, at most 1024
// bits); without them it gets no secure listener rather than one whose every handshake fails.
BOOL CheckSecureKeys(HKEY hKey, const CByteString& certificate, const CByteString& key) {
    LPCSTR problem = nullptr;
    if (certificate.IsEmpty()) {
        problem = "has no certificate";
    } else {
        const unsigned int nBits = RsaKeyBits(key);
        if (nBits == 0) {
            problem = "has no RSA private key";
        } else if (nBits > 1024) {
            problem = "has an RSA key above 1024 bits";
        }
    }
    if (problem == nullptr) {
        return TRUE;
    }
    CString text;
    text.Format("site %s %s; no secure listener", static_cast<LPCSTR>(SiteName(hKey)), problem);
    LogEvent(1, platform::kEventFailure, text);
    return FALSE;
}

}  // namespace

void CSiteSettings::Load(BOOL bMergeVariables, BOOL bKeepServerValues) {
    // Stamped with the change tick seen before the registry state it reads was fixed (by this
    // snapshot or the caller's): a save signalled since makes the next refresh load again.
    config::LoadSnapshot snapshot;
    const ULONGLONG dwChangeTick = snapshot.ChangeTick();

    const CString unreadable = config::ReadFields(m_hKey, *this, kSiteFields, bKeepServerValues);
    BOOL bInvalid = FALSE;
    if (!unreadable.IsEmpty()) {
        CString text;
        text.Format("site %s: a stored secret (%s) cannot be unsealed",
                    static_cast<LPCSTR>(SiteName(m_hKey)), static_cast<LPCSTR>(unreadable));
        LogEvent(1, platform::kEventFailure, text);
        bInvalid = std::strstr(unreadable, v::kPrivateKey) != nullptr;
    }
    if (!DecodeSecureText(m_hKey, m_SecureTexts.m_strCertificate, "certificate text",
                          &m_Certificate)) {
        bInvalid = TRUE;
    }
    if (!DecodeSecureText(m_hKey, m_SecureTexts.m_strPrivateKey, "private-key text",
                          &m_PrivateKey)) {
        bInvalid = TRUE;
    }
    if (!bInvalid && m_bSecure && !CheckSecureKeys(m_hKey, m_Certificate, m_PrivateKey)) {
        bInvalid = TRUE;
    }
    m_bSecureTextsInvalid = bInvalid;

    m_Rules.LoadFromRegistry(m_hKey, RulesSubkey);
    config::BindUnderLock(m_Users, m_hKey, UsersSubkey);
    config::BindUnderLock(m_Groups, m_hKey, GroupsSubkey);
    // A running instance (bKeepServerValues) keeps its variables: other connections may be
    // expanding templates in this scope, which has no lock, so its values are never replaced
    // under them. An edited variable list takes effect when the server starts again.
    if (!bKeepServerValues) {
        m_Variables.LoadFromRegistry(m_hKey, VariablesSubkey, bMergeVariables);
    }
    // Connections compare the tick without the lock (RefreshIfChanged).
    core::StoreSetting(m_dwLoadTick, dwChangeTick, std::memory_order_release);
}

BOOL CSiteSettings::Save(HKEY hKey) {
    BOOL bOk = config::WriteFields(hKey, *this, kSiteFields);
    bOk = m_Rules.SaveToRegistry(hKey, RulesSubkey) && bOk;
    bOk = m_Users.SaveToRegistry(hKey, UsersSubkey) && bOk;
    bOk = m_Groups.SaveToRegistry(hKey, GroupsSubkey) && bOk;
    bOk = m_Variables.SaveToRegistry(hKey, VariablesSubkey) && bOk;
    return bOk;
}

BOOL CSiteSettings::DiffersInListeners(const CSiteSettings& other) const {
    return m_nPort != other.m_nPort || m_nSecurePort != other.m_nSecurePort ||
           m_dwAddress != other.m_dwAddress || m_bSecure != other.m_bSecure ||
           m_bSecureOnly != other.m_bSecureOnly || m_nConnectionLimit != other.m_nConnectionLimit ||
           m_bUseCompletionPort != other.m_bUseCompletionPort;
}

BOOL CSiteSettings::LoadFromKey(HKEY hParent, LPCSTR name, BOOL bMergeVariables) {
    if (m_hKey.Create(hParent, name) != ERROR_SUCCESS) {
        return FALSE;
    }
    // One snapshot for the whole virtual load, the most derived class's values included.
    config::LoadSnapshot snapshot;
    Load(bMergeVariables, FALSE);
    return TRUE;
}

BOOL CSiteSettings::SaveToKey(HKEY hParent, LPCSTR name) {
    platform::RegistryTransaction transaction;
    HKEY hKey = nullptr;
    if (RegCreateKeyA(hParent, name, &hKey) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL bOk = RegDeleteAllValues(hKey);
    bOk = Save(hKey) && bOk;
    RegCloseKey(hKey);
    return bOk && transaction.Commit() == ERROR_SUCCESS;
}

void CSiteSettings::RefreshIfChanged() {
    if (core::LoadSetting(m_dwLoadTick, std::memory_order_acquire) >=
        g_ConfigChangeCounter.GetChangeTick()) {
        return;
    }
    CCountedLockHolder lock(&m_Lock);
    // Connections that noticed the same save queue here: the first one reloads, the others
    // find its load fresh enough.
    if (m_dwLoadTick >= g_ConfigChangeCounter.GetChangeTick()) {
        return;
    }
    CThreadHeapScope heap(m_hHeap);
    {
        config::LoadSnapshot snapshot;
        Load(TRUE, TRUE);
    }
    OpenLogonToken();
}
