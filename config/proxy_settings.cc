// The proxy settings in the registry.
#include "config/proxy_settings.h"

#include <cstring>

#include "config/default_variables.h"
#include "config/load_snapshot.h"
#include "config/registry_keys.h"
#include "config/settings_fields.h"
#include "config/settings_names.h"
#include "platform/registry/registry.h"
#include "platform/socket.h"

namespace {

namespace v = config::values;
using config::NumberField;
using config::SettingsField;
using config::TextField;
using Proxy = CProxySettings;

constexpr DWORD kDefaultPort = 8080;

// The proxy values of ProxyKey, in the order they are read and written.
const SettingsField<Proxy> kProxyFields[] = {
    TextField<Proxy, &Proxy::m_strCacheDirectory>(v::kCacheDirectory),
    TextField<Proxy, &Proxy::m_strUpstreamProxy>(v::kUpstreamProxy),
    NumberField<Proxy, &Proxy::m_nUpstreamPort>(v::kUpstreamPort),
    TextField<Proxy, &Proxy::m_strTunnelProxy>(v::kTunnelProxy),
    NumberField<Proxy, &Proxy::m_nTunnelProxyPort>(v::kTunnelProxyPort),
    NumberField<Proxy, &Proxy::m_nCacheSizeMB>(v::kCacheSizeMB),
    NumberField<Proxy, &Proxy::m_nCacheExpiryDays>(v::kCacheExpiryDays),
    NumberField<Proxy, &Proxy::m_nIndexSaveInterval>(v::kIndexSaveInterval),
    NumberField<Proxy, &Proxy::m_nExpiryInterval>(v::kExpiryInterval),
    TextField<Proxy, &Proxy::m_strConnectPorts>(v::kConnectPorts),
};

// The three lists and their subkeys, in the order they are loaded and saved.
struct ProxyList {
    CRegStringList Proxy::*pList;
    LPCSTR pszSubkey;
};
// Assignment, Load and Save all walk this table, so a list left out of it would be neither copied,
// read nor written by them.
const ProxyList kProxyLists[] = {
    {&Proxy::m_NoCacheList, NoCacheSubkey},
    {&Proxy::m_BlockList, BlockSubkey},
    {&Proxy::m_BlockExceptionList, BlockExceptionSubkey},
};

bool EndsWithSeparator(const CString& text) {
    const int n = text.GetLength();
    // strchr also finds the terminator of the separator set, so a trailing zero byte has to be
    // ruled out before the search. Empty text has no last character and gives false.
    return n > 0 && text[n - 1] != '\0' &&
           std::strchr(config::defaults::kDirectorySeparators, text[n - 1]) != nullptr;
}

bool SameBytes(const CString& a, const CString& b) {
    // Equal lengths are established first, so memcmp stays inside both texts. Case counts: "Cache"
    // and "cache" differ.
    return a.GetLength() == b.GetLength() &&
           std::memcmp(static_cast<LPCSTR>(a), static_cast<LPCSTR>(b),
                       static_cast<size_t>(a.GetLength())) == 0;
}

}  // namespace

CProxySettings::CProxySettings()
    : m_nCacheExpiryDays(0),
      m_nCacheSizeMB(0),
      m_nUpstreamPort(kDefaultPort),
      m_nTunnelProxyPort(kDefaultPort),
      m_nIndexSaveInterval(0),
      m_nExpiryInterval(0) {
    // Replaces the zeros above with working values, such as a 30 MB cache and a 7-day expiry. The
    // base is already constructed here, so its port, address and enabled flag can be overridden
    // too.
    SetDefaults();
}

CProxySettings::~CProxySettings() = default;

CProxySettings& CProxySettings::operator=(const CProxySettings& source) {
    if (this == &source) {
        return *this;
    }
    CSiteSettings::operator=(source);
    m_strCacheDirectory = source.m_strCacheDirectory;
    m_strUpstreamProxy = source.m_strUpstreamProxy;
    m_strTunnelProxy = source.m_strTunnelProxy;
    m_nCacheExpiryDays = source.m_nCacheExpiryDays;
    m_nCacheSizeMB = source.m_nCacheSizeMB;
    m_nUpstreamPort = source.m_nUpstreamPort;
    m_nTunnelProxyPort = source.m_nTunnelProxyPort;
    m_nIndexSaveInterval = source.m_nIndexSaveInterval;
    m_nExpiryInterval = source.m_nExpiryInterval;
    m_strConnectPorts = source.m_strConnectPorts;
    for (const ProxyList& list : kProxyLists) {
        this->*list.pList = source.*list.pList;
    }
    return *this;
}

void CProxySettings::SetDefaults() {
    m_strCacheDirectory = config::defaults::kCacheDirectory;
    m_nCacheExpiryDays = 7;
    m_nCacheSizeMB = 30;
    m_nUpstreamPort = kDefaultPort;
    m_nTunnelProxyPort = kDefaultPort;
    m_nIndexSaveInterval = 15;
    m_nExpiryInterval = 60;
    m_strConnectPorts = "443";
    m_nPort = kDefaultPort;
    // The address is kept in network byte order, so its bytes in memory are 127, 0, 0, 1.
    m_dwAddress = htonl(INADDR_LOOPBACK);
    m_bEnabled = FALSE;
}

void CProxySettings::Load(BOOL bMergeVariables, BOOL bKeepServerValues) {
    // Opened before anything is read, so snapshots opened inside the calls below share one
    // registry state and one change tick. A save committed in the meantime then shows up as a
    // higher tick.
    config::LoadSnapshot snapshot;
    if (bMergeVariables && !bKeepServerValues) {
        m_Variables.LoadDefaults(config::DefaultVariables(config::VariableLevel::kProxy), FALSE);
    }
    CSiteSettings::Load(bMergeVariables, bKeepServerValues);
    config::ReadFields(m_hKey, *this, kProxyFields, false);
    for (const ProxyList& list : kProxyLists) {
        (this->*list.pList).LoadFromKey(m_hKey, list.pszSubkey);
    }
    // Done after the reads, so that a stored directory and the default are both covered:
    // "/tmp/cache" becomes "/tmp/cache/", and an empty text becomes "/".
    if (!EndsWithSeparator(m_strCacheDirectory)) {
        m_strCacheDirectory += '/';
    }
}

BOOL CProxySettings::Save(HKEY hKey) {
    BOOL bOk = CSiteSettings::Save(hKey);
    // The write stands left of && so that it runs even after an earlier failure; with the operands
    // swapped, one failed part would keep the later ones from being saved.
    bOk = config::WriteFields(hKey, *this, kProxyFields) && bOk;
    for (const ProxyList& list : kProxyLists) {
        bOk = (this->*list.pList).SaveToKey(hKey, list.pszSubkey) && bOk;
    }
    return bOk;
}

// The upstream and tunnel hosts, their ports, the CONNECT ports and the three lists are not
// compared here. Directories are compared as they stand, so "/a" and "/a/" count as different;
// Load brings both to the second form.
BOOL CProxySettings::NeedsRestart(const CProxySettings& other) const {
    return DiffersInListeners(other) ||
           !SameBytes(m_strCacheDirectory, other.m_strCacheDirectory) ||
           m_nCacheExpiryDays != other.m_nCacheExpiryDays ||
           m_nCacheSizeMB != other.m_nCacheSizeMB ||
           m_nIndexSaveInterval != other.m_nIndexSaveInterval ||
           m_nExpiryInterval != other.m_nExpiryInterval;
}
