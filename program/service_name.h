// The installed service that the service panel and the remote administration page control.
//
// SERVER_SERVICE_NAME is the fixed name under which the server is installed as a service; on
// this platform the service is the systemd unit of that name. Where the unit was installed
// under another name, the REG_SZ value ServiceUnitValue of the configuration root key names it
// (GetServiceUnitName); without that value the fixed name holds.
//
// No state; the registry is read on every call.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

inline constexpr char SERVER_SERVICE_NAME[] = "portolan";

// The value of ConfigurationKey that names the service's unit, when it is not the fixed name.
inline constexpr char ServiceUnitValue[] = "ServiceUnit";

namespace core {

// The unit name from hRoot's configuration root key, else SERVER_SERVICE_NAME.
CString GetServiceUnitName(HKEY hRoot);

}  // namespace core
