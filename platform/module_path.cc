/*
 * Checks a path in two stages, first its text and then the file's type, mode bits and owner, and
 * stops at the first test that fails, giving that test's reason.
 */
#include "platform/module_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform {

BOOL IsTrustedModulePath(LPCSTR path, CString* pReason) {
    auto refuse = [pReason](LPCSTR reason) {
        if (pReason != nullptr) {
            *pReason = reason;
        }
        return FALSE;
    };
    if (path == nullptr || path[0] != '/') {
        return refuse("the path is not absolute");
    }
    for (LPCSTR p = path; *p != '\0';) {
        // The empty component before the leading slash has n 0 and passes; "..x" has n 3 and
        // passes too, since only a whole component of one or two dots is refused.
        const size_t n = std::strcspn(p, "/");
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) {
            return refuse("the path holds a . or .. component");
        }
        p += n;
        while (*p == '/') {
            ++p;
        }
    }
    struct stat info;
    if (::stat(path, &info) != 0) {
        return refuse("the file cannot be found");
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse("the path does not name a regular file");
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return refuse("the file is writable by its group or by others");
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return refuse("the file is owned by neither root nor the server's account");
    }
    return TRUE;
}

}  // namespace platform
