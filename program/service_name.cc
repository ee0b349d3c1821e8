// The name of the installed service's unit.
#include "program/service_name.h"

#include "base/registry_values.h"
#include "config/registry_keys.h"
#include "platform/registry/registry.h"

namespace core {

CString GetServiceUnitName(HKEY hRoot) {
    CString strUnit;
    HKEY hKey = nullptr;
    if (RegOpenKeyA(hRoot, ConfigurationKey, &hKey) == ERROR_SUCCESS) {
        RegQueryString(hKey, ServiceUnitValue, strUnit);
        RegCloseKey(hKey);
    }
    // Trimming comes before the empty test, so a value of blanks alone counts as no value and
    // gives SERVER_SERVICE_NAME, while " web " is returned as "web".
    strUnit.TrimLeft();
    strUnit.TrimRight();
    return strUnit.IsEmpty() ? CString(SERVER_SERVICE_NAME) : strUnit;
}

}  // namespace core
