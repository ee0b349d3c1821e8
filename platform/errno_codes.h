// The Win32 error code for an errno value.
//
// The platform files that wrap system calls report their failures through SetLastError in the
// vocabulary the server tests (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED ...). This is the one
// table that turns errno values into those codes. No state; no locks.
#pragma once

#include "platform/types.h"

namespace platform {

// ERROR_SUCCESS for 0; ERROR_INVALID_FUNCTION for a value with no closer match.
DWORD Win32ErrorFromErrno(int nErrno);

// SetLastError(Win32ErrorFromErrno(nErrno)).
void SetLastErrorFromErrno(int nErrno);

}  // namespace platform
