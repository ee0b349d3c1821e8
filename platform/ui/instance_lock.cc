// InstanceLock: flock on a lock file.
#include "platform/ui/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform::ui {

namespace {

// Tries once, in the constructor, to lock the file and sorts the outcome into held, held elsewhere
// or an error code made by ErrorOf from errno. The parent directories come first, because open
// creates only the file. The descriptor stays open as long as the object, since closing it gives
// up the lock.
DWORD ErrorOf(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        default:
            return ERROR_INVALID_FUNCTION;
    }
}

// Makes the missing directories above path (0700).
void MakeParentDirectories(const std::string& path) {
    // The search starts past the root slash and leaves out the last name: "/a/b/lock" makes "/a",
    // then "/a/b". A failure is left for open to report.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string directory = path.substr(0, pos);
        if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
}

}  // namespace

InstanceLock::InstanceLock(std::string path) : m_path(std::move(path)) {
    MakeParentDirectories(m_path);
    m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_dwError = ErrorOf(errno);
        return;
    }
    int rc;
    do {
        // LOCK_NB makes a taken lock return EWOULDBLOCK instead of waiting; a signal's
        // interruption is simply retried.
        rc = flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_bHeld = TRUE;
    } else if (errno == EWOULDBLOCK) {
        m_bHeldElsewhere = TRUE;
    } else {
        m_dwError = ErrorOf(errno);
    }
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) {
        close(m_fd);  // drops the lock
    }
}

}  // namespace platform::ui
