// The errno to Win32 error table.
#include "platform/errno_codes.h"

#include <cerrno>

namespace platform {
namespace {

struct ErrnoMapping {
    int nErrno;
    DWORD dwError;
};

// Several errno values share one code (EMFILE and ENFILE, for example), so the table cannot be
// read backwards. The search takes the first match, so a second row for the same errno would have
// no effect.
constexpr ErrnoMapping kMappings[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {ELOOP, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EISDIR, ERROR_DIRECTORY},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {EIO, ERROR_READ_FAULT},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
};

}  // namespace

DWORD Win32ErrorFromErrno(int nErrno) {
    for (const ErrnoMapping& mapping : kMappings) {
        if (mapping.nErrno == nErrno) {
            return mapping.dwError;
        }
    }
    // Errno values without a row, such as EAGAIN, all end here and can no longer be told apart by
    // the last error.
    return ERROR_INVALID_FUNCTION;
}

// The caller passes errno itself and must read it before another call can overwrite it.
void SetLastErrorFromErrno(int nErrno) {
    SetLastError(Win32ErrorFromErrno(nErrno));
}

}  // namespace platform
