/*
 * Finds a client's name by a reverse lookup, then looks that name up again and keeps it only if
 * the starting address is listed. Both steps go through replaceable function pointers shared by
 * all callers. Each failure yields an empty string, so callers cannot tell the reasons apart.
 */
#include "http/host_names.h"

#include <string>

#include "fibers/fiber_overlapped.h"
#include "fibers/reverse_lookup.h"
#include "platform/socket.h"
#include "templates/text_utilities.h"

namespace http {
namespace {

BOOL PlatformForward(LPCSTR pszName, DWORD dwTimeoutMs, std::vector<DWORD>* pAddresses) {
    platform::HostEntry entry;
    if (platform::LookupHostByName(pszName, dwTimeoutMs, &entry, &core::WaitForLookup) != 0) {
        return FALSE;
    }
    *pAddresses = entry.addresses;
    return TRUE;
}

ReverseResolver g_pfnReverse = &core::LookUpAddressName;
ForwardResolver g_pfnForward = &PlatformForward;

}  // namespace

CString ConfirmedHostName(LPCSTR clientAddress) {
    if (clientAddress == nullptr || *clientAddress == '\0') {
        return CString();
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, clientAddress, &parsed) != 1) {
        return CString();
    }
    // s_addr is already in network order, as the resolvers expect, so no byte swap is needed here
    // or in the comparison below.
    const DWORD dwAddress = parsed.s_addr;
    CString name;
    if (!g_pfnReverse(dwAddress, kRuleLookupTimeoutMs, &name) || name.IsEmpty()) {
        return CString();
    }
    std::vector<DWORD> addresses;
    // This lookup gets its own full time-out, so both together may take about 20 seconds.
    if (!g_pfnForward(name, kRuleLookupTimeoutMs, &addresses)) {
        return CString();
    }
    for (DWORD a : addresses) {
        if (a == dwAddress) {
            return name.MakeLower();
        }
    }
    return CString();
}

void SetHostResolvers(ReverseResolver pfnReverse, ForwardResolver pfnForward) {
    g_pfnReverse = pfnReverse ? pfnReverse : &core::LookUpAddressName;
    g_pfnForward = pfnForward ? pfnForward : &PlatformForward;
}

}  // namespace http
