// The check a module file passes before the server loads it into its own process.
//
// A module runs with every right of the server, so only a file that nobody but root or the
// server's account can have changed is loaded: an absolute path without "." or ".." components,
// naming a regular file (after symbolic links) that neither its group nor others may write,
// owned by root or by the server's effective user. Stateless; no locks.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace platform {

// TRUE when path may be loaded; otherwise FALSE and *pReason (when given) says why.
BOOL IsTrustedModulePath(LPCSTR path, CString* pReason);

}  // namespace platform
