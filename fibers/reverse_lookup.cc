// The reverse lookup that parks a connection fiber.
#include "fibers/reverse_lookup.h"

#include <string>

#include "fibers/fiber_overlapped.h"
#include "platform/socket.h"

namespace core {

BOOL LookUpAddressName(DWORD dwAddress, DWORD dwTimeoutMs, CString* pName) {
    std::string name;
    if (platform::LookupHostByAddress(dwAddress, dwTimeoutMs, &name, &WaitForLookup) != 0 ||
        name.empty()) {
        return FALSE;
    }
    *pName = CString(name.c_str());
    return TRUE;
}

}  // namespace core
