// CSiteSettings: defaults, copies and the logon token.
#include "config/site_settings.h"

#include "base/change_counter.h"
#include "base/registry_values.h"
#include "base/thread_heap.h"
#include "base/thread_token.h"
#include "platform/handles.h"
#include "platform/identity.h"
#include "platform/registry/registry.h"
#include "platform/time.h"

CSiteSettings::CSiteSettings()
    : m_nPort(80),
      m_dwAddress(0),
      m_bEnabled(TRUE),
      m_bLookupHostNames(FALSE),
      m_nConnectionLimit(15),
      m_nTimeout(0),
      // Fibers are available on every platform this builds for, so a site is served by the
      // completion-port model unless it asks otherwise; Start falls back to accept threads
      // and pooled workers when the port or its threads are missing.
      m_bUseCompletionPort(TRUE),
      m_nPendingAccepts(4),
      m_bLogonAsUser(FALSE),
      m_bSecure(FALSE),
      m_bSecureOnly(FALSE),
      m_nSecurePort(443),
      m_dwLoadTick(0),
      m_hHeap(g_hThreadHeap),
      m_nMaxLineLength(DEFAULT_MAX_LINE_LENGTH) {}

CSiteSettings::CSiteSettings(const CSiteSettings& source) : CSiteSettings() {
    *this = source;
}

CSiteSettings::~CSiteSettings() = default;

CSiteSettings& CSiteSettings::operator=(const CSiteSettings& source) {
    if (this == &source) {
        return *this;
    }
    m_strLogFileTemplate = source.m_strLogFileTemplate;
    m_nPort = source.m_nPort;
    m_dwAddress = source.m_dwAddress;
    m_bEnabled = source.m_bEnabled;
    m_bLookupHostNames = source.m_bLookupHostNames;
    m_nConnectionLimit = source.m_nConnectionLimit;
    m_nTimeout = source.m_nTimeout;
    m_bUseCompletionPort = source.m_bUseCompletionPort;
    m_nPendingAccepts = source.m_nPendingAccepts;
    m_Rules = source.m_Rules;
    m_Variables.m_pParent = source.m_Variables.m_pParent;
    m_Variables.m_Table = source.m_Variables.m_Table;
    m_strStartupTemplate = source.m_strStartupTemplate;
    m_Users = source.m_Users;
    m_Groups = source.m_Groups;
    m_bLogonAsUser = source.m_bLogonAsUser;
    m_strLogonDomain = source.m_strLogonDomain;
    m_strLogonUser = source.m_strLogonUser;
    m_strLogonPassword = source.m_strLogonPassword;
    m_bSecure = source.m_bSecure;
    m_bSecureOnly = source.m_bSecureOnly;
    m_nSecurePort = source.m_nSecurePort;
    m_SecureTexts = source.m_SecureTexts;
    m_strServerAdmin = source.m_strServerAdmin;
    // Tokens are opened only by a started instance, which is never copied: a copy holds none.
    m_hLogonToken.Close();
    m_PrivateKey = source.m_PrivateKey;
    m_Certificate = source.m_Certificate;
    m_bSecureTextsInvalid = source.m_bSecureTextsInvalid;
    m_hKey = source.m_hKey;  // its own handle to the same key
    m_hHeap = g_hThreadHeap;
    m_dwLoadTick = source.m_dwLoadTick;
    m_nMaxLineLength = source.m_nMaxLineLength;
    return *this;
}

// Load, Save, LoadFromKey, SaveToKey, RefreshIfChanged and DiffersInListeners are defined with
// the registry layout in config/site_settings_store.cc.

void CSiteSettings::OpenLogonToken() {
    m_hLogonToken.Close();
    if (UsesLogonAccount()) {
        HANDLE hToken = 0;
        if (LogonUserIfAvailable(m_strLogonUser, m_strLogonDomain, m_strLogonPassword,
                                 LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &hToken)) {
            m_hLogonToken.Reset(hToken);
        }
    }
}
