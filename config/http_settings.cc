// The HTTP site settings and the HTTP configuration in the registry.
#include "config/http_settings.h"

#include "base/address.h"
#include "base/counted_lock.h"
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
using Record = CSiteSettingsRecord;

// The HTTP values of a site key, in the order they are written.
const SettingsField<Record> kHttpFields[] = {
    TextField<Record, &Record::m_strDocumentRoot>(v::kDocumentRoot),
    TextField<Record, &Record::m_strSiteName>(v::kSiteName),
    NumberField<Record, &Record::m_bDirectoryListing>(v::kDirectoryListing),
    NumberField<Record, &Record::m_bDirectoryRules>(v::kDirectoryRules),
    TextField<Record, &Record::m_strDefaultDocuments>(v::kDefaultDocuments),
    NumberField<Record, &Record::m_nCgiTimeout>(v::kCgiTimeout),
    TextField<Record, &Record::m_strCompletionTemplate>(v::kCompletionTemplate),
    NumberField<Record, &Record::m_bLogExtraFields>(v::kLogExtraFields),
    NumberField<Record, &Record::m_nFileCacheSize>(v::kFileCacheSize),
    NumberField<Record, &Record::m_nFileCacheHoldTime>(v::kFileCacheHoldTime),
    NumberField<Record, &Record::m_bContentNegotiation>(v::kContentNegotiation),
    NumberField<Record, &Record::m_nKeepAliveTimeout>(v::kKeepAliveTimeout),
    NumberField<Record, &Record::m_nMaxFormBody>(v::kMaxFormBody),
};

// The six tables that an HTTP site and the HTTP configuration both keep.
struct HttpTables {
    // References, not copies: loading or assigning through this struct changes the site or
    // configuration it was made from, which must therefore outlive it.
    CRegVirtualDirectoryTable& virtualDirectories;
    CRegPathTable& pathTable;
    CRegStringTable& contentTypes;
    CRegStringTable& texts;
    CSiteNamedRecordTable& handlerRecords;
    CRegModuleList& modules;
};

HttpTables TablesOf(CSiteSettingsRecord& record) {
    // The initializers are matched by position. m_ContentTypes and m_Texts have the same type, so
    // swapping them would still compile and would exchange the two tables in load, save and copy.
    return {record.m_VirtualDirectories, record.m_PathTable, record.m_ContentTypes, record.m_Texts,
            record.m_HandlerRecords,     record.m_Modules};
}

HttpTables TablesOf(CHttpServerConfig& config) {
    return {config.m_VirtualDirectories, config.m_PathTable, config.m_ContentTypes, config.m_Texts,
            config.m_HandlerRecords,     config.m_Modules};
}

// Binds and loads the tables from their subkeys of hKey. The module list is replaced only when
// the stored list differs from the one held, so that modules loaded for an unchanged list stay.
void LoadTables(HKEY hKey, const HttpTables& tables) {
    config::BindUnderLock(tables.virtualDirectories, hKey, VirtualDirectoriesSubkey);
    config::BindUnderLock(tables.pathTable, hKey, PathTableSubkey);
    config::BindUnderLock(tables.contentTypes, hKey, ContentTypesSubkey);
    config::BindUnderLock(tables.texts, hKey, TextsSubkey);
    config::BindUnderLock(tables.handlerRecords, hKey, RecordsSubkey);
    CModuleEntryList stored;
    // Read into a local list first, so that the held list can be compared with it before anything
    // is discarded.
    stored.LoadFromRegistry(hKey, ModulesSubkey);
    if (!tables.modules.HasSameEntries(stored)) {
        // AddTail appends, so the old entries have to go first.
        tables.modules.RemoveAll();
        tables.modules.AddTail(stored);
    }
}

BOOL SaveTables(HKEY hKey, const HttpTables& tables) {
    BOOL bOk = tables.virtualDirectories.SaveToRegistry(hKey, VirtualDirectoriesSubkey);
    // The save stands to the left of && so that it runs even after an earlier failure. One failing
    // table makes the result FALSE but does not keep the others from being written.
    bOk = tables.pathTable.SaveToRegistry(hKey, PathTableSubkey) && bOk;
    bOk = tables.contentTypes.SaveToRegistry(hKey, ContentTypesSubkey) && bOk;
    bOk = tables.texts.SaveToRegistry(hKey, TextsSubkey) && bOk;
    bOk = tables.handlerRecords.SaveToRegistry(hKey, RecordsSubkey) && bOk;
    bOk = tables.modules.SaveToRegistry(hKey, ModulesSubkey) && bOk;
    return bOk;
}

// Copies of the tables' entries and bindings, each by its own assignment.
void AssignTables(const HttpTables& target, const HttpTables& source) {
    target.virtualDirectories = source.virtualDirectories;
    target.pathTable = source.pathTable;
    target.contentTypes = source.contentTypes;
    target.texts = source.texts;
    target.handlerRecords = source.handlerRecords;
    target.modules = source.modules;
}

// A shared hold: the settings change only under the lock alone (a reload).
CString CopyUnderLock(CCountedLock& lock, const CString& text) {
    CCountedSharedHolder holder(&lock);
    // The returned copy is built before the holder is destroyed, so the text is still protected
    // while it is read.
    return text;
}

}  // namespace

// ---- CSiteSettingsRecord
// ---------------------------------------------------------------------------

CSiteSettingsRecord::CSiteSettingsRecord() {
    SetRecordDefaults();
}

// Delegates to the default constructor first, so the assignment works on fully built tables and
// set values. The virtual base is also filled by that assignment, not by a base initializer.
CSiteSettingsRecord::CSiteSettingsRecord(const CSiteSettingsRecord& source)
    : CSiteSettingsRecord() {
    *this = source;
}

CSiteSettingsRecord::~CSiteSettingsRecord() = default;

// Does not touch the completion template, the tables or the CSiteSettings part. A new number in
// the record needs its default here, since the constructor sets numbers only through this method.
void CSiteSettingsRecord::SetRecordDefaults() {
    m_strDocumentRoot = config::defaults::kDocumentRoot;
    m_strSiteName.Empty();
    m_bDirectoryListing = FALSE;
    m_bDirectoryRules = FALSE;
    m_strDefaultDocuments = config::defaults::kDefaultDocuments;
    m_nCgiTimeout = 0;
    m_bLogExtraFields = FALSE;
    m_nFileCacheSize = 128;
    m_nFileCacheHoldTime = 15;
    m_bContentNegotiation = TRUE;
    m_nKeepAliveTimeout = 30;
    m_nMaxFormBody = config::defaults::kMaxFormBody;
}

CSiteSettingsRecord& CSiteSettingsRecord::operator=(const CSiteSettingsRecord& source) {
    if (this == &source) {
        return *this;
    }
    CSiteSettings::operator=(source);
    config::CopyFields(*this, source, kHttpFields);
    // TablesOf needs a non-const record because HttpTables holds plain references. The source's
    // tables appear only on the right-hand side of the assignments in AssignTables.
    AssignTables(TablesOf(*this), TablesOf(const_cast<CSiteSettingsRecord&>(source)));
    return *this;
}

// ---- CHttpSiteSettings
// -----------------------------------------------------------------------------

CHttpSiteSettings::CHttpSiteSettings() = default;

CHttpSiteSettings::CHttpSiteSettings(const CHttpSiteSettings& source) : CHttpSiteSettings() {
    *this = source;
}

CHttpSiteSettings::~CHttpSiteSettings() = default;

CHttpSiteSettings& CHttpSiteSettings::operator=(const CHttpSiteSettings& source) {
    CSiteSettingsRecord::operator=(source);
    return *this;
}

void CHttpSiteSettings::SetDefaults() {
    // Put aside and restored, so that the template survives whatever SetRecordDefaults resets.
    const CString strCompletionTemplate = m_strCompletionTemplate;
    SetRecordDefaults();
    m_strCompletionTemplate = strCompletionTemplate;
}

void CHttpSiteSettings::Load(BOOL bMergeVariables, BOOL bKeepServerValues) {
    // Held until the method returns, so the base settings, the HTTP values and the tables all come
    // from one state of the registry, even when a reload runs while a save is under way.
    config::LoadSnapshot snapshot;
    CSiteSettings::Load(bMergeVariables, bKeepServerValues);
    config::ReadFields(m_hKey, static_cast<CSiteSettingsRecord&>(*this), kHttpFields, false);
    LoadTables(m_hKey, TablesOf(*this));
    // Must follow ReadFields, which may have just replaced the text with the stored one.
    m_strDocumentRoot = config::WithoutTrailingSeparator(m_strDocumentRoot);
}

BOOL CHttpSiteSettings::Save(HKEY hKey) {
    BOOL bOk = CSiteSettings::Save(hKey);
    // The cast selects the record type for which kHttpFields is declared. As in SaveTables, each
    // step runs whatever the result of the one before.
    bOk = config::WriteFields(hKey, static_cast<const CSiteSettingsRecord&>(*this), kHttpFields) &&
          bOk;
    return SaveTables(hKey, TablesOf(*this)) && bOk;
}

CString CHttpSiteSettings::SubkeyName() const {
    CString strAddress;
    FormatIpAddressString(strAddress, m_dwAddress);
    CString name;
    // Format takes variable arguments, which convert nothing by themselves, so the string object
    // is cast to a plain text pointer.
    name.Format("%u-%s", m_nPort, static_cast<LPCSTR>(strAddress));
    return name;
}

// Returns a copy, as do the getters below: a reload may replace the member as soon as the lock is
// released, so a reference to it would not stay valid.
CString CHttpSiteSettings::GetDocumentRoot() {
    return CopyUnderLock(m_Lock, m_strDocumentRoot);
}
CString CHttpSiteSettings::GetSiteName() {
    return CopyUnderLock(m_Lock, m_strSiteName);
}
CString CHttpSiteSettings::GetDefaultDocuments() {
    return CopyUnderLock(m_Lock, m_strDefaultDocuments);
}
CString CHttpSiteSettings::GetCompletionTemplate() {
    return CopyUnderLock(m_Lock, m_strCompletionTemplate);
}
CString CHttpSiteSettings::GetLogonDomain() {
    return CopyUnderLock(m_Lock, m_strLogonDomain);
}

// ---- CHttpServerConfig
// -----------------------------------------------------------------------------

CHttpServerConfig::CHttpServerConfig() : CList(10) {
    m_Modules.SetParent(nullptr);
}

CHttpServerConfig::~CHttpServerConfig() = default;

BOOL CHttpServerConfig::LoadSites(HKEY hParent, LPCSTR subkey, BOOL bMergeVariables) {
    // Comes before the key is opened, so a missing key leaves an empty list rather than the sites
    // of an earlier load.
    RemoveAll();
    config::RegKey key;
    if (key.Open(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    config::ForEachSubkeyName(key.Get(), [&](LPCSTR name) {
        CHttpSiteSettings site;
        // A site that does not load is left out without affecting the result: TRUE means only that
        // the parent key opened. The list keeps its own copy, since the local site ends with each
        // subkey.
        if (site.LoadFromKey(key.Get(), name, bMergeVariables)) {
            AddTail(site);
        }
    });
    return TRUE;
}

BOOL CHttpServerConfig::SaveSites(HKEY hParent, LPCSTR subkey) {
    config::RegKey key;
    if (key.Create(hParent, subkey) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL bOk = RegDeleteAllValues(key.Get());
    // Deletes the subkeys "0", "1", "2" and so on until a deletion fails, which is the expected
    // end and does not count as an error. With "0", "1" and "3" present it stops at "2"; "3" is
    // left to the next step, because no SubkeyName lacks a hyphen.
    for (int nNumber = 0;; ++nNumber) {
        CString name;
        name.Format("%d", nNumber);
        if (!RegDeleteKeyTree(key.Get(), name)) {
            break;
        }
    }
    // Subkeys that match a listed site stay and are written again below. When a site moves from
    // port 80 to 8080, its old "80-..." subkey matches no site any more and is removed here.
    bOk = config::RemoveStaleSubkeys(
              key.Get(), [&](const CString& name) { return FindBySubkeyName(name) != nullptr; }) &&
          bOk;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        CHttpSiteSettings& site = GetNext(pos);
        bOk = site.SaveToKey(key.Get(), site.SubkeyName()) && bOk;
    }
    return bOk;
}

BOOL CHttpServerConfig::Load(HKEY hRoot, LPCSTR key, BOOL bDefaults) {
    // Opened before any key is read and held to the end. The snapshots that each site's Load takes
    // therefore lie inside this one.
    config::LoadSnapshot snapshot;
    config::RegKey configKey;
    if (configKey.Open(hRoot, key) != ERROR_SUCCESS) {
        return FALSE;
    }
    const HKEY hKey = configKey.Get();
    // The result is ignored on purpose of the return value: without a Sites subkey the
    // configuration loads with an empty list, and the HTTP-wide settings are still read.
    LoadSites(hKey, SitesSubkey, bDefaults);
    config::LoadServiceWide(hKey, ServiceWide(), config::VariableLevel::kHttp, bDefaults);
    LoadTables(hKey, TablesOf(*this));
    return TRUE;
}

BOOL CHttpServerConfig::Save(HKEY hRoot, LPCSTR key) {
    platform::RegistryTransaction transaction;
    config::RegKey configKey;
    if (configKey.Create(hRoot, key) != ERROR_SUCCESS) {
        return FALSE;
    }
    const HKEY hKey = configKey.Get();
    // Has to precede the writes below, or it would delete values that they had just stored
    // directly under this key.
    BOOL bOk = RegDeleteAllValues(hKey);
    bOk = SaveSites(hKey, SitesSubkey) && bOk;
    bOk = config::SaveServiceWide(hKey, ServiceWide()) && bOk;
    bOk = SaveTables(hKey, TablesOf(*this)) && bOk;
    configKey.Close();
    // Commit is reached only when every step succeeded. After a failure the transaction object
    // goes out of scope uncommitted, although the later steps have still been tried.
    return bOk && transaction.Commit() == ERROR_SUCCESS;
}

// Load fills the members through this value and Save reads them through it, so both work on the
// same set. The initializers are matched by position.
config::ServiceWideTables CHttpServerConfig::ServiceWide() {
    return {m_Users, m_Groups, m_Variables, m_strStartupTemplate};
}

POSITION CHttpServerConfig::FindByAddress(DWORD port, DWORD address) const {
    return config::FindInList(*this, [&](const CHttpSiteSettings& site) {
        return site.m_nPort == port && site.m_dwAddress == address;
    });
}

POSITION CHttpServerConfig::FindByLogFileTemplate(LPCSTR text) const {
    // An empty text matches the first site that has no access-log template, so the caller should
    // rule that case out if it is not wanted.
    return config::FindInList(*this, [&](const CHttpSiteSettings& site) {
        return site.m_strLogFileTemplate.CompareNoCase(text) == 0;
    });
}

// The name is formatted anew for each site compared, so it follows the current port and address
// even if they were edited after loading. SaveSites relies on this to tell which subkeys are
// stale.
POSITION CHttpServerConfig::FindBySubkeyName(LPCSTR name) const {
    return config::FindInList(*this, [&](const CHttpSiteSettings& site) {
        return site.SubkeyName().CompareNoCase(name) == 0;
    });
}
