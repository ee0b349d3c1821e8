// The value names of the settings keys (a site key, an HTTP site key, a chat service key, the
// proxy key) and the built-in defaults of the settings texts.
//
// The key paths and the subkey names are in config/registry_keys.h. A site key holds the
// values of CSiteSettings (config/site_settings.h) and, for each kind, the values of its own
// settings class; the subkeys of its tables are those of registry_keys.h (Rules, Users, Groups,
// Variables, and for an HTTP site VirtualDirectories, Paths, ContentTypes, Texts, Records,
// Modules; for the proxy NoCache, Block, BlockExceptions). Numbers are REG_DWORD values, texts
// REG_SZ. The logon password and the private-key text are stored sealed (platform/secret_seal).
//
// The HTTP sites lie below HttpKey\Sites, one subkey per site named "<port>-<address>" (the
// address in dotted form, 0.0.0.0 for every local address); the chat services below
// ChatKey\Services, one subkey per service named by the service's name; the proxy's values are
// in ProxyKey itself.
#pragma once

namespace config::values {

// ---- every site (CSiteSettings) ----------------------------------------------------------------
inline constexpr char kPort[] = "Port";
inline constexpr char kAddress[] = "Address";  // IPv4 address as a DWORD in network order
inline constexpr char kEnabled[] = "Enabled";
inline constexpr char kConnectionLimit[] = "ConnectionLimit";
inline constexpr char kSecurePort[] = "SecurePort";
inline constexpr char kSecure[] = "Secure";
inline constexpr char kSecureOnly[] = "SecureOnly";
inline constexpr char kUseCompletionPort[] = "UseCompletionPort";
inline constexpr char kPendingAccepts[] = "PendingAccepts";
inline constexpr char kLookupHostNames[] = "LookupHostNames";
inline constexpr char kTimeout[] = "Timeout";
inline constexpr char kLogFileTemplate[] = "LogFile";
inline constexpr char kLogonAsUser[] = "LogonAsUser";
inline constexpr char kLogonDomain[] = "LogonDomain";
inline constexpr char kLogonUser[] = "LogonUser";
inline constexpr char kLogonPassword[] = "LogonPassword";  // sealed
inline constexpr char kPrivateKey[] = "PrivateKey";        // sealed
inline constexpr char kPairedKeyText[] = "PublicKey";
inline constexpr char kCertificateRequest[] = "CertificateRequest";
inline constexpr char kCertificate[] = "Certificate";
inline constexpr char kServerAdmin[] = "ServerAdmin";
// The start-up template: StartupTemplateValue of registry_keys.h.

// ---- an HTTP site (CHttpSiteSettings)
// -------------------------------------------------------------
inline constexpr char kDocumentRoot[] = "DocumentRoot";  // also the proxy's cache directory
inline constexpr char kSiteName[] = "SiteName";          // also a chat service's display name
inline constexpr char kDirectoryListing[] = "DirectoryListing";
inline constexpr char kDirectoryRules[] = "DirectoryRules";
inline constexpr char kDefaultDocuments[] = "DefaultDocuments";
inline constexpr char kCgiTimeout[] = "CgiTimeout";
inline constexpr char kCompletionTemplate[] = "CompletionTemplate";
inline constexpr char kLogExtraFields[] = "ExtendedLog";
inline constexpr char kFileCacheSize[] = "FileCacheSize";
inline constexpr char kFileCacheHoldTime[] = "FileCacheHoldTime";
inline constexpr char kContentNegotiation[] = "ContentNegotiation";
inline constexpr char kKeepAliveTimeout[] = "KeepAliveTimeout";
inline constexpr char kMaxFormBody[] = "MaxFormBody";

// ---- a chat service (CChatSettings)
// ---------------------------------------------------------------
inline constexpr char kMessageLimit[] = "MessageLimit";
inline constexpr char kPushDuration[] = "PushDuration";
inline constexpr char kUnlisted[] = "Unlisted";
inline constexpr char kLowerCaseShouting[] = "LowerCaseShouting";
inline constexpr char kServiceName[] = "ServiceName";
inline constexpr char kDisplayName[] = "SiteName";  // the value of an HTTP site's name

// ---- the proxy (CProxySettings)
// -----------------------------------------------------------------------
inline constexpr char kCacheDirectory[] = "DocumentRoot";  // the value of an HTTP document root
inline constexpr char kUpstreamProxy[] = "UpstreamProxy";
inline constexpr char kUpstreamPort[] = "UpstreamPort";
inline constexpr char kTunnelProxy[] = "TunnelProxy";
inline constexpr char kTunnelProxyPort[] = "TunnelProxyPort";
inline constexpr char kConnectPorts[] = "ConnectPorts";
inline constexpr char kCacheSizeMB[] = "CacheSizeMB";
inline constexpr char kCacheExpiryDays[] = "CacheExpiryDays";
inline constexpr char kIndexSaveInterval[] = "IndexSaveInterval";
inline constexpr char kExpiryInterval[] = "ExpiryInterval";

}  // namespace config::values

namespace config::defaults {

inline constexpr char kDocumentRoot[] = "htdocs";
inline constexpr char kDefaultDocuments[] = "index.html";
// The characters that separate the names of the default-document list.
inline constexpr char kDefaultDocumentSeparators[] = " ,;";
// The most bytes of a form body that the form tag reads into memory.
inline constexpr unsigned kMaxFormBody = 1u << 20;
inline constexpr char kChatServiceName[] = "chat";
inline constexpr char kCacheDirectory[] = "cache";
// The characters that count as directory separators at the end of a directory text.
inline constexpr char kDirectorySeparators[] = "/\\";
// The first port proposed for a new chat service.
inline constexpr unsigned kFirstChatPort = 8000;

}  // namespace config::defaults
