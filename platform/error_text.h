// Readable texts for the error codes the server reports: the system-error formatting of the
// original platform, for the codes it uses (Win32 error codes and WinSock codes).
//
// Used where a Part formats "the system error into a text" for the event log. The table is
// constant data; no state, no locks.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform {

// "<description> (<code>)", or "error <code>" for a code without a description.
std::string DescribeError(DWORD dwError);

}  // namespace platform
