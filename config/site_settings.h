// CSiteSettings: the settings of one listening site, whatever service it runs.
//
// Where the site listens (port, secure port, address), how many connections it takes and for
// how long, the account its connections run as, its key and certificate, its template
// variables, its access-log template and the registry key it came from. Every service
// instance carries one: the settings classes of the services derive from it virtually, and so
// does CServerInstance (server/server_instance.h), so a service class that derives from both
// reaches one shared record.
//
// Ownership: the record owns its registry key (m_hKey, a config::RegKey), the logon token
// (m_hLogonToken, a CHandleHolder; opened only by a started instance), the decoded key and
// certificate bytes and the variables; the holders close what they hold. Copies (operator=)
// take every value, their own handle to the same key and never a token (the token held before
// is closed); the heap becomes the copying thread's current heap.
//
// Locks: m_Lock serialises a reload against the readers of the key material, the token, the
// logon texts and the log template (RunConnection, the access log): those are read, or copied,
// under it. The numbers are read without it: a reload stores each one atomically and a running
// instance's readers load it with core::LoadSetting (base/shared_setting.h), and so is
// m_dwLoadTick, which RefreshIfChanged compares before it takes the lock. The server-level
// numbers (port, address, limits, secure flags, completion-port use, pending accepts) never
// change while an instance runs. m_Lock is taken before the locks of the tables inside and
// before the change counter's.
#pragma once

#include "base/byte_string.h"
#include "base/counted_lock.h"
#include "base/holders.h"
#include "config/group_map.h"
#include "config/reg_rule_list.h"
#include "config/reg_table.h"
#include "config/string_map.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/variable_scope.h"

// The key and certificate texts that the administration pages write; the server reads the
// private key and the certificate through their decoded forms only.
class CSecureTexts {
  public:
    CString m_strPrivateKey;
    CString m_strPairedKeyText;
    CString m_strCertificateRequest;
    CString m_strCertificate;
};

class CSiteSettings {
  public:
    // The longest request or header line a connection may send, by default.
    static constexpr int DEFAULT_MAX_LINE_LENGTH = 16384;

    CSiteSettings();
    // A copy as operator= makes it: same values, own key handle, no token.
    CSiteSettings(const CSiteSettings& source);
    virtual ~CSiteSettings();
    CSiteSettings& operator=(const CSiteSettings& source);

    // ---- virtual operations -------------------------------------------------------------
    // Reads the members from m_hKey (inside one registry snapshot) and binds and loads the
    // tables. bMergeVariables keeps variables not in the registry; bKeepServerValues (a running
    // instance's refresh) skips the server-level values and the variables. A missing value
    // keeps its member. A key or certificate text that
    // does not decode keeps the decoded bytes held so far, sets m_bSecureTextsInvalid and logs
    // an event (config/site_settings_store.cc).
    virtual void Load(BOOL bMergeVariables, BOOL bKeepServerValues);
    // Writes the members into hKey and its subkeys (the secrets sealed). FALSE when a write
    // failed.
    virtual BOOL Save(HKEY hKey);
    // TRUE when the two differ in a value that only a restart of the server applies.
    virtual BOOL DiffersInListeners(const CSiteSettings& other) const;

    // ---- binding and refresh -------------------------------------------------------------
    // Binds the record to hParent\name (created when missing) and loads it. FALSE when the
    // key cannot be created or opened.
    BOOL LoadFromKey(HKEY hParent, LPCSTR name, BOOL bMergeVariables);
    // Writes the record as the whole content of hParent\name (its values deleted first), in one
    // registry transaction. FALSE when the key cannot be created or a write failed (nothing of
    // this record's save is then kept).
    BOOL SaveToKey(HKEY hParent, LPCSTR name);
    // Reloads (keeping the server-level values) when the configuration changed since the
    // last load. Called at the start of every connection.
    void RefreshIfChanged();
    // (Re)opens m_hLogonToken for the run-as account; NULL when there is none or the logon
    // fails.
    void OpenLogonToken();
    // TRUE when connections are to run as the run-as account. Reads the logon texts: a running
    // instance calls it under m_Lock.
    BOOL UsesLogonAccount() const { return m_bLogonAsUser && !m_strLogonUser.IsEmpty(); }
    // TRUE when a secure listener is to be opened: secure connections are on and the key and
    // certificate texts decoded at the last load.
    BOOL OpensSecureListener() const { return m_bSecure && !m_bSecureTextsInvalid; }

    // ---- members, in their registry order -------------------------------------------------
    CString m_strLogFileTemplate;  // access-log file-name template; empty: no access log
    DWORD m_nPort;                 // plain listener's port (80)
    DWORD m_dwAddress;             // bound IPv4 address, network order; 0: every address
    BOOL m_bEnabled;               // started by StartServer (TRUE)
    BOOL m_bLookupHostNames;       // reverse lookups allowed (FALSE)
    LONG m_nConnectionLimit;       // connections at once; 0 or less: no limit (15)
    DWORD m_nTimeout;              // seconds, applied x 1024 ms; 0: none
    BOOL m_bUseCompletionPort;     // serve in the completion-port model
    LONG m_nPendingAccepts;        // accepts kept posted per listener there (4)
    CRegRuleList m_Rules;          // the site's access rules
    CVariableScope m_Variables;    // the site's template variables
    CString m_strStartupTemplate;  // expanded once when the service starts
    CRegStringMap m_Users;         // the site's user map; parent set when the service starts
    CRegGroupMap m_Groups;         // the site's group map; parent set when the service starts
    BOOL m_bLogonAsUser;           // connections run as the account below
    CString m_strLogonDomain;
    CString m_strLogonUser;
    CString m_strLogonPassword;
    CHandleHolder m_hLogonToken;  // opened by a started instance only
    BOOL m_bSecure;               // a secure listener is opened
    BOOL m_bSecureOnly;           // with m_bSecure: no plain listener
    DWORD m_nSecurePort;          // secure listener's port (443)
    CSecureTexts m_SecureTexts;
    CString m_strServerAdmin;
    CByteString m_PrivateKey;   // m_SecureTexts.m_strPrivateKey decoded
    CByteString m_Certificate;  // m_SecureTexts.m_strCertificate decoded
    // A key or certificate text did not decode (or the key did not unseal) at the last load:
    // the site runs without its secure listener.
    BOOL m_bSecureTextsInvalid = FALSE;
    config::RegKey m_hKey;   // NULL while unbound
    ULONGLONG m_dwLoadTick;  // tick (GetTickCount64) of the last load; 0: never
    HANDLE m_hHeap;          // heap that reloads allocate from
    CCountedLock m_Lock;
    // The longest line ReadLineToBuffer accepts on this site's connections.
    LONG m_nMaxLineLength;
};
