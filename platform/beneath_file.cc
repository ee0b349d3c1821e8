// Files beneath a directory, by openat.
#include "platform/beneath_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Empty parts are kept so that IsRefused sees them: "a//b" gives "a", "", "b", and "a/" ends in
// "". Even an empty path yields one part, so the result is never empty.
std::vector<std::string> SplitComponents(const std::string& relative) {
    std::vector<std::string> parts;
    size_t nStart = 0;
    while (nStart <= relative.size()) {
        const size_t nSlash = relative.find('/', nStart);
        const size_t nEnd = nSlash == std::string::npos ? relative.size() : nSlash;
        parts.push_back(relative.substr(nStart, nEnd - nStart));
        if (nSlash == std::string::npos) {
            break;
        }
        nStart = nSlash + 1;
    }
    return parts;
}

// Refusing ".." keeps a path from climbing out of the root, and an embedded NUL would cut the name
// short in the system call.
bool IsRefused(const std::string& component) {
    return component.empty() || component == "." || component == ".." ||
           component.find('\0') != std::string::npos;
}

// Opens the directory that holds the last component; the leaf in *pLeaf. -1 when refused.
int OpenParent(const std::string& root, const std::string& relative, bool bMake,
               std::string* pLeaf) {
    std::vector<std::string> parts = SplitComponents(relative);
    // All parts are checked before anything is opened or made, so a refused path leaves no
    // directories behind.
    for (const std::string& part : parts) {
        if (IsRefused(part)) {
            return -1;
        }
    }
    // The root itself may be reached through a symbolic link; only the components below it may
    // not.
    int fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // Walks down one component at a time, holding just the current directory's descriptor. For
    // "a/b/c" it opens a, then b within a, and leaves c to the caller, who must close the returned
    // descriptor.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && bMake) {
            // EEXIST means another thread or process made it first; the second open still refuses
            // a link or a non-directory.
            if (::mkdirat(fd, parts[i].c_str(), 0700) == 0 || errno == EEXIST) {
                next =
                    ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        ::close(fd);
        if (next < 0) {
            return -1;
        }
        fd = next;
    }
    *pLeaf = parts.back();
    return fd;
}

}  // namespace

// The source is left with -1 in both descriptors, so closing it cannot close what now belongs to
// this object.
BeneathFile::BeneathFile(BeneathFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_dirFd(std::exchange(other.m_dirFd, -1)),
      m_leaf(std::move(other.m_leaf)) {}

BeneathFile& BeneathFile::operator=(BeneathFile&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_dirFd = std::exchange(other.m_dirFd, -1);
        m_leaf = std::move(other.m_leaf);
    }
    return *this;
}

// Closes whatever was open before, so a failed Open leaves the object closed. On success the
// parent's descriptor is kept along with the file's, because RenameTo and Unlink work relative to
// it.
BOOL BeneathFile::Open(const std::string& root, const std::string& relative, Mode mode,
                       BOOL bMakeDirectories) {
    Close();
    std::string leaf;
    const int dirFd = OpenParent(root, relative, bMakeDirectories != FALSE, &leaf);
    if (dirFd < 0) {
        return FALSE;
    }
    const int flags = mode == Mode::kRead ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    // O_NOFOLLOW makes the open fail when the leaf is a symbolic link; the mode 0600 counts only
    // for a newly created file.
    const int fd = ::openat(dirFd, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    // A directory can be opened for reading, so the type is checked on the descriptor itself,
    // which no later rename can change.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::close(dirFd);
        return FALSE;
    }
    m_fd = fd;
    m_dirFd = dirFd;
    m_leaf = leaf;
    return TRUE;
}

// Returns the bytes read, possibly fewer than asked, 0 at the end of the file and -1 on an error;
// only an interrupted call is repeated.
int BeneathFile::Read(void* pBuffer, int nLength) {
    for (;;) {
        const ssize_t n = ::read(m_fd, pBuffer, static_cast<size_t>(nLength));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<int>(n);
    }
}

BOOL BeneathFile::Write(const void* pData, int nLength) {
    const char* p = static_cast<const char*>(pData);
    // One write may take only part of the data, so the loop goes on from where it stopped. After
    // FALSE, some of the data may already be in the file.
    while (nLength > 0) {
        const ssize_t n = ::write(m_fd, p, static_cast<size_t>(nLength));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return FALSE;
        }
        p += n;
        nLength -= static_cast<int>(n);
    }
    return TRUE;
}

BOOL BeneathFile::Sync() {
    return ::fsync(m_fd) == 0;
}

BOOL BeneathFile::Seek(int64_t nOffset) {
    return ::lseek(m_fd, static_cast<off_t>(nOffset), SEEK_SET) == static_cast<off_t>(nOffset);
}

int64_t BeneathFile::Size() const {
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t BeneathFile::ModifiedTime() const {
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

BOOL BeneathFile::Touch() {
    // Null times set both the access and the modification time to now.
    return m_fd >= 0 && ::futimens(m_fd, nullptr) == 0 ? TRUE : FALSE;
}

BOOL BeneathFile::RenameTo(const std::string& newLeaf) {
    // The new name must be a single component, so the file stays in its directory.
    if (m_dirFd < 0 || IsRefused(newLeaf) || newLeaf.find('/') != std::string::npos) {
        return FALSE;
    }
    // An existing file of the new name is replaced in one step, so others see either the old file
    // or the new one.
    if (::renameat(m_dirFd, m_leaf.c_str(), m_dirFd, newLeaf.c_str()) != 0) {
        return FALSE;
    }
    // Keeps a later RenameTo or Unlink aimed at the file under its present name.
    m_leaf = newLeaf;
    return TRUE;
}

BOOL BeneathFile::Unlink() {
    // Removes only the name; the open descriptor stays usable until Close.
    return m_dirFd >= 0 && ::unlinkat(m_dirFd, m_leaf.c_str(), 0) == 0;
}

// Can be called repeatedly, since each descriptor is set to -1 once closed.
void BeneathFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_dirFd >= 0) {
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    m_leaf.clear();
}

BOOL UnlinkBeneath(const std::string& root, const std::string& relative) {
    std::string leaf;
    const int dirFd = OpenParent(root, relative, false, &leaf);
    if (dirFd < 0) {
        return FALSE;
    }
    const BOOL bOk = ::unlinkat(dirFd, leaf.c_str(), 0) == 0;
    ::close(dirFd);
    return bOk;
}

int64_t SizeBeneath(const std::string& root, const std::string& relative) {
    std::string leaf;
    const int dirFd = OpenParent(root, relative, false, &leaf);
    if (dirFd < 0) {
        return -1;
    }
    struct stat st;
    const bool bOk =
        ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    ::close(dirFd);
    return bOk ? static_cast<int64_t>(st.st_size) : -1;
}

BOOL ExistsBeneath(const std::string& root, const std::string& relative) {
    std::string leaf;
    const int dirFd = OpenParent(root, relative, false, &leaf);
    if (dirFd < 0) {
        return FALSE;
    }
    struct stat st;
    // Any kind of entry counts here, including a directory or a dangling symbolic link.
    const bool bThere = ::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dirFd);
    return bThere;
}

BOOL MakeDirectories(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        // Each '/' and the end of the path complete a prefix: "/a/b" makes "/a", then "/a/b". The
        // empty prefix before a leading '/' is skipped.
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty()) {
                ::mkdir(partial.c_str(), 0700);
            }
        }
        if (i < path.size()) {
            partial += path[i];
        }
    }
    struct stat st;
    // The mkdir results are ignored because existing prefixes fail too; what counts is whether the
    // full path is a directory now.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirectoryOf(const std::string& path) {
    const size_t nSlash = path.rfind('/');
    // The slash is kept, so a leaf can be appended directly: "a/b" gives "a/", and "b" gives the
    // empty text.
    return nSlash == std::string::npos ? std::string() : path.substr(0, nSlash + 1);
}

}  // namespace platform
