// The dotted text of an IPv4 address.
//
// Addresses travel as 32-bit values in network byte order, so the lowest byte of the value is
// the first part of the dotted form. Stateless; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace core {

// Room for the longest dotted address, "255.255.255.255", and its NUL.
inline constexpr int kIpAddressBufferSize = 16;

}  // namespace core

// Writes the dotted form and a NUL into buf (kIpAddressBufferSize bytes); returns its length.
int FormatIpAddress(char* buf, DWORD addr);
void FormatIpAddressString(CString& out, DWORD addr);
