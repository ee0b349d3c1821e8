// CProxySettings: the settings of the caching proxy, stored directly in ProxyKey.
//
// Derives virtually from CSiteSettings (its listener, limits, account, rules, users, groups and
// variables) and adds the cache (directory, size, expiry, the index-save and sweep intervals),
// the upstream proxies for forwarded and for tunnelled connections, and three string lists: URLs
// never cached, URLs refused, and the exceptions to the refused ones. The proxy listens on 8080
// on 127.0.0.1 and is disabled unless its key says otherwise. CProxyService derives from
// CServerInstance and CProxySettings.
//
// The proxy has no service-wide objects: when it starts its maps and variables fall back to the
// server-wide ones. Every load with bMergeVariables (the server start) fills its variables with
// the proxy's default variables first, so that the stored ones are merged over them.
//
// Registry layout: the values of a site key plus the proxy values (config/settings_names.h),
// and the subkeys NoCache, Block and BlockExceptions holding the three lists.
//
// Locks: a running proxy reloads under CSiteSettings::m_Lock; each list reloads under its own
// lock, so a search on another connection never sees one half reloaded.
#pragma once

#include "config/site_settings.h"
#include "config/string_list.h"
#include "platform/string.h"
#include "platform/types.h"

class CProxySettings : public virtual CSiteSettings {
  public:
    // The proxy's defaults, with port 8080 and not enabled.
    CProxySettings();
    CProxySettings(const CProxySettings& source) : CProxySettings() { *this = source; }
    ~CProxySettings() override;
    // CSiteSettings' assignment, then the texts, the numbers and the three lists.
    CProxySettings& operator=(const CProxySettings& source);

    // The cache directory, the six numbers and the base's port and enabled flag back to their
    // defaults; the upstream host texts and the lists stay.
    void SetDefaults();

    // (With bMergeVariables and not a running refresh, the default variables first.)
    // CSiteSettings::Load, the proxy values and the three lists, inside one registry snapshot;
    // the cache directory then ends with a separator ('/' appended when it does not).
    void Load(BOOL bMergeVariables, BOOL bKeepServerValues) override;
    // CSiteSettings::Save, the proxy values and the three lists. FALSE when a write failed.
    BOOL Save(HKEY hKey) override;

    // TRUE when a restart is needed to apply other's values: the listeners differ
    // (DiffersInListeners), or the cache directory (byte for byte), the expiry, the cache size
    // or one of the two intervals, which the proxy reads only when it starts.
    virtual BOOL NeedsRestart(const CProxySettings& other) const;

    CString m_strCacheDirectory;  // the cache and its index file
    DWORD m_nCacheExpiryDays;     // cached objects older than this are stale (7)
    DWORD m_nCacheSizeMB;         // the cache limit (30); 0: no cache
    CString m_strUpstreamProxy;   // forward through this host; empty: directly
    DWORD m_nUpstreamPort;        // (8080)
    CString m_strTunnelProxy;     // tunnel through this host; empty: directly
    DWORD m_nTunnelProxyPort;     // (8080)
    CRegStringList m_NoCacheList;
    CRegStringList m_BlockList;
    CRegStringList m_BlockExceptionList;
    DWORD m_nIndexSaveInterval;  // minutes between writes of the cache index (15)
    DWORD m_nExpiryInterval;     // minutes between sweeps of the cache (60)
    CString m_strConnectPorts;   // ports a CONNECT may reach, separated by commas ("443")
};
