// The proxy sheet's own pages, on the sheet's working copy of the proxy settings:
// CProxyMainPage (tab 1: the listener and connection values), CProxyCachePage (tab 4: the
// cache) and CProxyUpstreamPage (tab 8: the proxies forwarded and tunnelled connections go
// through).
//
// Only the main page marks the sheet: loading takes a snapshot, saving compares with
// CProxySettings::NeedsRestart, which covers the listeners and the cache values the proxy reads
// when it starts; a cache change counts when it lies between a load and a save of this page.
// The cache and upstream pages exchange their fields with no range beyond the number syntax.
// The CONNECT ports have no page; they stay as stored and go with the copies.
//
// Ownership: m_pSettings is the sheet owner's. The window thread only.
#pragma once

#include "admin/property_page.h"
#include "config/proxy_settings.h"

constexpr int IDD_PROXY_MAIN = 6800;
constexpr int IDC_PROXY_PORT = 6801;
constexpr int IDC_PROXY_PORT_SPIN = 6802;
constexpr int IDC_PROXY_LOG_TEMPLATE = 6803;
constexpr int IDC_PROXY_ENABLED = 6804;
constexpr int IDC_PROXY_LOOKUP = 6805;
constexpr int IDC_PROXY_CONNECTION_LIMIT = 6806;
constexpr int IDC_PROXY_CONNECTION_LIMIT_SPIN = 6807;
constexpr int IDC_PROXY_COMPLETION_PORT = 6808;
constexpr int IDC_PROXY_TIMEOUT = 6809;
constexpr int IDC_PROXY_TIMEOUT_SPIN = 6810;

constexpr int IDD_PROXY_CACHE = 6820;
constexpr int IDC_PROXY_CACHE_SIZE = 6821;
constexpr int IDC_PROXY_CACHE_SIZE_SPIN = 6822;
constexpr int IDC_PROXY_CACHE_DIRECTORY = 6823;
constexpr int IDC_PROXY_CACHE_EXPIRY = 6824;
constexpr int IDC_PROXY_CACHE_EXPIRY_SPIN = 6825;
constexpr int IDC_PROXY_SWEEP = 6826;
constexpr int IDC_PROXY_SWEEP_SPIN = 6827;
constexpr int IDC_PROXY_INDEX_SAVE = 6828;
constexpr int IDC_PROXY_INDEX_SAVE_SPIN = 6829;

constexpr int IDD_PROXY_UPSTREAM = 6840;
constexpr int IDC_PROXY_UPSTREAM = 6841;
constexpr int IDC_PROXY_UPSTREAM_PORT = 6842;
constexpr int IDC_PROXY_UPSTREAM_PORT_SPIN = 6843;
constexpr int IDC_PROXY_TUNNEL = 6844;
constexpr int IDC_PROXY_TUNNEL_PORT = 6845;
constexpr int IDC_PROXY_TUNNEL_PORT_SPIN = 6846;

class CProxyMainPage : public CPropertyPage {
  public:
    CProxyMainPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CProxySettings* m_pSettings = nullptr;
    CProxySettings m_Snapshot;
};

class CProxyCachePage : public CPropertyPage {
  public:
    CProxyCachePage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CProxySettings* m_pSettings = nullptr;
};

class CProxyUpstreamPage : public CPropertyPage {
  public:
    CProxyUpstreamPage();
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;

    CProxySettings* m_pSettings = nullptr;
};
