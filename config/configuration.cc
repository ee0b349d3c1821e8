// Loading, saving and backing up the whole configuration.
#include "config/configuration.h"

#include "base/change_counter.h"
#include "base/event_log.h"
#include "base/registry_tree.h"
#include "base/registry_values.h"
#include "config/load_snapshot.h"
#include "config/reg_table.h"
#include "config/registry_keys.h"
#include "config/settings_fields.h"
#include "platform/prompter.h"
#include "platform/registry/registry.h"
#include "platform/string_resources.h"

namespace config {
namespace {

constexpr UINT IDS_PROPERTIES_CAPTION = 2048;
constexpr UINT IDS_REMOTE_PROPERTIES_CAPTION = 2065;

// The numbers of ConfigurationKey, with their names.
struct GlobalNumber {
    LPCSTR pszName;
    // A pointer to member lets Load and Save walk one table, so a number added to kGlobalNumbers
    // is both read and written.
    DWORD Configuration::*pValue;
};
const GlobalNumber kGlobalNumbers[] = {
    {WorkerThreadsValue, &Configuration::m_nWorkerThreads},
    {PortConcurrencyValue, &Configuration::m_nPortConcurrency},
};

// The error of a saver that reports only success or failure.
LONG Result(BOOL bOk) {
    // The cause is lost here: a part that returns FALSE is reported as error 1012,
    // ERROR_CANTWRITE, whatever stopped it.
    return bOk ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

CString SheetCaption(LPCSTR pszMachine) {
    if (pszMachine == nullptr) {
        const LPCSTR pszCaption = platform::FindStringResource(IDS_PROPERTIES_CAPTION);
        return CString(pszCaption ? pszCaption : "");
    }
    const char* const inserts[] = {pszMachine};
    return CString(
        platform::FormatStringResource(IDS_REMOTE_PROPERTIES_CAPTION, inserts, 1).c_str());
}

void ReportFailedSave(const CString& caption, LONG rc) {
    CString text;
    text.Format("the configuration could not be saved (error %ld); nothing was changed",
                static_cast<long>(rc));
    LogEvent(1, platform::kEventFailure, text);
    text.Format("The configuration could not be saved (error %ld). Nothing was changed.",
                static_cast<long>(rc));
    platform::ShowMessage(text, caption, MB_OK | MB_ICONSTOP);
}

}  // namespace

Configuration::Configuration() {
    m_HostNames.SetResolveNames(FALSE);
}

void Configuration::Load(HKEY hRoot) {
    // Held until Load returns, so it must stay the first declaration: a part read above it would
    // fall outside the shared state.
    config::LoadSnapshot snapshot;
    m_Http.Load(hRoot, HttpKey, FALSE);
    m_Chat.Load(hRoot, ChatKey, FALSE);
    m_Proxy.LoadFromKey(hRoot, ProxyKey, FALSE);
    m_Variables.LoadFromRegistry(hRoot, VariablesKey, FALSE);
    RegKey configurationKey;
    // A root without this key leaves the start-up template and the two numbers as the constructor
    // set them; the parts below still load.
    if (configurationKey.Open(hRoot, ConfigurationKey) == ERROR_SUCCESS) {
        RegQueryString(configurationKey.Get(), StartupTemplateValue, m_strStartupTemplate);
        for (const GlobalNumber& number : kGlobalNumbers) {
            ReadField(configurationKey.Get(), number.pszName, FieldKind::kNumber,
                      &(this->*number.pValue));
        }
    }
    BindUnderLock(m_Users, hRoot, UsersKey);
    BindUnderLock(m_Groups, hRoot, GroupsKey);
    m_HostNames.Open(hRoot, HostNamesKey);
}

LONG Configuration::Save(HKEY hRoot) {
    // Each early return below leaves without Commit, so what the earlier savers wrote is dropped
    // along with the part that failed.
    platform::RegistryTransaction transaction;
    if (transaction.Status() != ERROR_SUCCESS) {
        return transaction.Status();
    }
    // The unary plus turns each lambda into a plain function pointer; lambdas have distinct types,
    // and the list type could not be deduced without it.
    const auto savers = {
        +[](Configuration& c, HKEY h) { return Result(c.m_Http.Save(h, HttpKey)); },
        +[](Configuration& c, HKEY h) { return Result(c.m_Chat.Save(h, ChatKey)); },
        +[](Configuration& c, HKEY h) { return Result(c.m_Proxy.SaveToKey(h, ProxyKey)); },
        +[](Configuration& c, HKEY h) { return Result(c.m_Users.SaveToRegistry(h, UsersKey)); },
        +[](Configuration& c, HKEY h) { return Result(c.m_Groups.SaveToRegistry(h, GroupsKey)); },
        +[](Configuration& c, HKEY h) {
            return Result(c.m_Variables.SaveToRegistry(h, VariablesKey));
        },
        +[](Configuration& c, HKEY h) {
            RegKey key;
            if (key.Open(h, ConfigurationKey) != ERROR_SUCCESS) {
                return LONG(
                    ERROR_SUCCESS);  // no configuration key: the three values are not written
            }
            LONG rc = RegSetString(key.Get(), StartupTemplateValue, c.m_strStartupTemplate);
            for (const GlobalNumber& number : kGlobalNumbers) {
                const LONG rcNumber =
                    WriteField(key.Get(), number.pszName, FieldKind::kNumber, &(c.*number.pValue));
                // Keeps the first error while the remaining numbers are still written: with 5 from
                // the template and 0 from a number, rc stays 5.
                rc = rc != ERROR_SUCCESS ? rc : rcNumber;
            }
            return rc;
        },
        +[](Configuration& c, HKEY h) {
            return Result(c.m_HostNames.SaveToRegistry(h, HostNamesKey));
        },
    };
    for (auto pfnSave : savers) {
        const LONG rc = pfnSave(*this, hRoot);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    return transaction.Commit();
}

// With Z in BackupKey2, A in BackupKey1 and B in ConfigurationKey, the three end as A, B and B.
// The oldest copy must go first: refilling BackupKey1 before it is copied would lose A.
void RotateBackups(HKEY hRoot) {
    platform::RegistryTransaction transaction;
    RegDeleteKeyTree(hRoot, BackupKey2);
    RegCopyKeyTree(hRoot, BackupKey1, hRoot, BackupKey2);
    RegDeleteKeyTree(hRoot, BackupKey1);
    RegCopyKeyTree(hRoot, ConfigurationKey, hRoot, BackupKey1);
    transaction.Commit();
}

}  // namespace config

BOOL RunServerPropertiesSheet(HKEY hRoot, LPCSTR pszMachine, const config::EditStep& edit) {
    config::Configuration configuration;
    configuration.Load(hRoot);

    const config::SheetContext context{config::SheetCaption(pszMachine), hRoot, pszMachine,
                                       hRoot == HKEY_LOCAL_MACHINE};
    BOOL bRestartNeeded = FALSE;
    // An empty edit function counts as a cancel; testing it first also avoids the exception that
    // calling it would throw.
    if (!edit || !edit(configuration, context, &bRestartNeeded)) {
        return FALSE;
    }

    LONG rc = ERROR_SUCCESS;
    {
        // The block ends the transaction before a failure is reported, so it is not left open
        // while the message is shown.
        platform::RegistryTransaction transaction;
        rc = transaction.Status();
        if (rc == ERROR_SUCCESS) {
            // The rotation copies the stored keys, so it has to run before Save overwrites them;
            // afterwards BackupKey1 would receive the new configuration.
            config::RotateBackups(hRoot);
            rc = configuration.Save(hRoot);
        }
        if (rc == ERROR_SUCCESS && pszMachine != nullptr) {
            // The remote server holds no counter of ours: its own rises with the save, in the
            // same transaction, so it reloads on its next check.
            rc = RaiseChangeCounterValue(hRoot, ConfigurationKey, ChangeCounterValue);
            // A remote root without the counter has nothing to raise, and that alone must not undo
            // the save.
            rc = rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
        }
        if (rc == ERROR_SUCCESS) {
            rc = transaction.Commit();
        }
    }
    if (rc != ERROR_SUCCESS) {
        config::ReportFailedSave(context.strCaption, rc);
        return FALSE;
    }
    // The commit is already done, so a counter that fails gives only a warning and the restart
    // flag is still returned.
    if (!g_ConfigChangeCounter.Signal()) {
        LogEvent(2, platform::kEventWarning,
                 "the configuration was saved, but the change counter could not be written");
    }
    return bRestartNeeded;
}
