// Confirmed host names of client addresses, for the host patterns of access rules.
//
// A host pattern that holds a name is matched against the client's name. A reverse lookup
// alone would let whoever controls the address's reverse zone claim any name, so the name
// counts only when it is forward-confirmed: its own lookup must list the client's address
// again. Both lookups run under a time-out (kRuleLookupTimeoutMs each) on the lookups' helper
// threads, a connection fiber parking meanwhile; a lookup that fails, times out, is ended by
// the connection's stop or does not confirm gives no name, and the rule then sees the address
// text.
//
// The lookups go through two resolver functions, the platform's by default; tests install
// their own. The pointers are set before any request runs and read without a lock.
#pragma once

#include <vector>

#include "platform/string.h"
#include "platform/types.h"

namespace http {

inline constexpr DWORD kRuleLookupTimeoutMs = 10000;

// addr in network order. TRUE with the name when the reverse lookup found one.
typedef BOOL (*ReverseResolver)(DWORD dwAddress, DWORD dwTimeoutMs, CString* pName);
// TRUE with the addresses (network order) of the name.
typedef BOOL (*ForwardResolver)(LPCSTR pszName, DWORD dwTimeoutMs, std::vector<DWORD>* pAddresses);

// The forward-confirmed name of the dotted IPv4 address, lower-cased; empty when there is none
// (or the text is no address).
CString ConfirmedHostName(LPCSTR clientAddress);

// Installs resolvers (NULL: the platform's). For tests.
void SetHostResolvers(ReverseResolver pfnReverse, ForwardResolver pfnForward);

}  // namespace http
