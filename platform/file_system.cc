/*
 * Reads regular files whole or in part, appends records under a lock, lists directories, and
 * copies, moves and removes entries. Reading and copying go through one opening step that accepts
 * regular files only and hands back the status taken from the open descriptor, so the size used
 * later belongs to the file being read. Descriptors sit in a scope object that closes them on
 * every return path. Failures of system calls are turned from errno into the last error right
 * after the call. Moving tries a rename first and falls back on the copy across file systems.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/errno_codes.h"

namespace platform {
namespace {

// Closes a descriptor at the end of a scope.
class Descriptor {
  public:
    // Accepts -1, so the result of open can be passed in directly and tested with IsOpen
    // afterwards.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // since by another thread.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

  private:
    int m_fd;
};

void SetErrorFromErrno() {
    SetLastErrorFromErrno(errno);
}

// Opens a regular file for reading without blocking on a FIFO or device; -1 otherwise.
int OpenRegularForReading(LPCSTR pszPath, struct stat* pStat) {
    if (pszPath == nullptr || *pszPath == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // below can refuse it; it has no effect on reading regular files. O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        SetErrorFromErrno();
        return -1;
    }
    // Checked on the descriptor and not on the path, so the file cannot be exchanged between the
    // check and the reading.
    if (::fstat(fd, pStat) != 0 || !S_ISREG(pStat->st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

// Reads up to nWant bytes into *pOut (appending); false on a read error.
bool ReadInto(int fd, size_t nWant, std::string* pOut) {
    const size_t nStart = pOut->size();
    // Grows the string once and reads straight into it; the final resize trims what did not
    // arrive. With 100 bytes wanted and a file cut to 60, nHave ends at 60 and the string keeps 60
    // more bytes than before.
    pOut->resize(nStart + nWant);
    size_t nHave = 0;
    while (nHave < nWant) {
        const ssize_t n = ::read(fd, pOut->data() + nStart + nHave, nWant - nHave);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            SetErrorFromErrno();
            // Drops the partial data, so on failure the string is as long as it was at the call.
            pOut->resize(nStart);
            return false;
        }
        if (n == 0) {
            break;  // the file shrank meanwhile
        }
        nHave += static_cast<size_t>(n);
    }
    pOut->resize(nStart + nHave);
    return true;
}

// Copies until the end of the file; on false, errno is left for the caller to translate.
bool CopyContents(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // 0 is the end of the file and counts as success; a negative result is a read error.
            return n == 0;
        }
        // write may take only part of the block, so the rest is offered again from buffer + done
        // before the next read.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

bool ReadRegularFile(LPCSTR pszPath, const std::function<bool(ULONGLONG)>& admit,
                     std::string* pOut) {
    pOut->clear();
    struct stat st;
    Descriptor fd(OpenRegularForReading(pszPath, &st));
    if (!fd.IsOpen()) {
        return false;
    }
    const ULONGLONG nSize = static_cast<ULONGLONG>(st.st_size);
    // admit sees the size before any memory is taken for the contents, so the caller can refuse a
    // file that is too large. A refusal returns false without setting an error here.
    if (!admit(nSize)) {
        return false;
    }
    return ReadInto(fd.Get(), static_cast<size_t>(nSize), pOut);
}

bool ReadRegularFilePrefix(LPCSTR pszPath, size_t nMax, std::string* pOut) {
    pOut->clear();
    struct stat st;
    Descriptor fd(OpenRegularForReading(pszPath, &st));
    if (!fd.IsOpen()) {
        return false;
    }
    // The size taken at opening is the upper limit: nMax 512 on a 100-byte file asks for 100, and
    // bytes appended later are not read.
    const size_t nWant = std::min(nMax, static_cast<size_t>(st.st_size));
    return ReadInto(fd.Get(), nWant, pOut);
}

// kBusy is returned before any byte is written, so the caller can simply try again. After kFailed,
// part of the record may already be in the file.
AppendResult AppendRecord(LPCSTR pszPath, const void* pData, size_t nBytes) {
    if (pszPath == nullptr || *pszPath == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return AppendResult::kFailed;
    }
    // O_APPEND places every write at the current end of the file, so the position needs no care
    // even if the file grew between opening and locking.
    Descriptor fd(::open(pszPath, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.IsOpen()) {
        SetErrorFromErrno();
        return AppendResult::kFailed;
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return AppendResult::kFailed;
    }
    // The lock keeps records of writers that use it from mixing when one record takes several
    // writes. It does not wait: a held lock is reported as kBusy.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR) {
            SetLastError(ERROR_LOCK_VIOLATION);
            return AppendResult::kBusy;
        }
        SetErrorFromErrno();
        return AppendResult::kFailed;
    }
    const char* p = static_cast<const char*>(pData);
    size_t nLeft = nBytes;
    while (nLeft > 0) {
        const ssize_t n = ::write(fd.Get(), p, nLeft);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            SetErrorFromErrno();
            return AppendResult::kFailed;
        }
        p += n;
        nLeft -= static_cast<size_t>(n);
    }
    return AppendResult::kWritten;  // the lock goes with the descriptor
}

bool VisitDirectoryNames(LPCSTR pszDirectory, const std::function<void(const char*)>& visit) {
    // The smart pointer closes the directory on each way out, also when visit throws.
    std::unique_ptr<DIR, int (*)(DIR*)> pDir(
        ::opendir(pszDirectory == nullptr || *pszDirectory == '\0' ? "." : pszDirectory),
        ::closedir);
    if (!pDir) {
        SetErrorFromErrno();
        return false;
    }
    for (const dirent* pEntry = ::readdir(pDir.get()); pEntry != nullptr;
         pEntry = ::readdir(pDir.get())) {
        const char* pszName = pEntry->d_name;
        if (std::strcmp(pszName, ".") != 0 && std::strcmp(pszName, "..") != 0) {
            // The name lies in readdir's own storage and may be overwritten by the next round;
            // visit must copy it to keep it. Names come in the directory's order, unsorted.
            visit(pszName);
        }
    }
    return true;
}

LONGLONG EntryBirthTime(LPCSTR pszPath, LONGLONG nModified) {
    struct statx sx;
    // statx can succeed on a file system that records no birth time, so the mask has to be checked
    // as well; otherwise the modification time stands in.
    if (::statx(AT_FDCWD, pszPath, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) != 0) {
        return static_cast<LONGLONG>(sx.stx_btime.tv_sec);
    }
    return nModified;
}

bool ListDirectory(LPCSTR pszDirectory, size_t nMaxEntries, std::vector<DirectoryEntry>* pEntries,
                   bool bBirthTimes) {
    // Never empty, which the call to back() below relies on.
    const std::string strDirectory =
        (pszDirectory == nullptr || *pszDirectory == '\0') ? std::string(".") : pszDirectory;
    std::unique_ptr<DIR, int (*)(DIR*)> pDir(::opendir(strDirectory.c_str()), ::closedir);
    if (!pDir) {
        SetErrorFromErrno();
        return false;
    }
    std::string strPrefix = strDirectory;
    // Avoids a doubled slash: "/srv" becomes "/srv/", while "/" stays as it is. The prefix serves
    // only the birth time lookup, which takes a full path.
    if (strPrefix.back() != '/') {
        strPrefix += '/';
    }
    // Entries are appended, and those already in *pEntries count towards nMaxEntries. Reaching the
    // limit ends the listing with true, just as the end of the directory does.
    while (pEntries->size() < nMaxEntries) {
        errno = 0;
        const dirent* pEntry = ::readdir(pDir.get());
        if (pEntry == nullptr) {
            break;
        }
        const std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..") {
            continue;
        }
        // Looked at from the open directory: no walk of the directory's own path per entry.
        const int nDirectory = ::dirfd(pDir.get());
        struct stat st;
        // The first call follows symbolic links, so a link shows its target's type and size. If
        // the target is missing, the second call describes the link itself and keeps it in the
        // list.
        if (::fstatat(nDirectory, strName.c_str(), &st, 0) != 0 &&
            ::fstatat(nDirectory, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile
        }
        DirectoryEntry entry;
        entry.strName = strName;
        if (S_ISDIR(st.st_mode)) {
            entry.dwAttributes |= 0x10;  // directory
        }
        if (strName[0] == '.') {
            entry.dwAttributes |= 0x02;  // hidden
        }
        // Looks at the owner's write bit, whoever runs the process.
        if ((st.st_mode & S_IWUSR) == 0) {
            entry.dwAttributes |= 0x01;  // read-only
        }
        if (entry.dwAttributes == 0) {
            entry.dwAttributes = 0x80;  // normal
        }
        entry.nSize = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
        entry.nModified = static_cast<LONGLONG>(st.st_mtime);
        entry.nAccessed = static_cast<LONGLONG>(st.st_atime);
        // Birth times cost one more system call per entry; without them the creation time equals
        // the modification time.
        entry.nCreated = bBirthTimes
                             ? EntryBirthTime((strPrefix + strName).c_str(), entry.nModified)
                             : entry.nModified;
        pEntries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace platform

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // RENAME_NOREPLACE refuses an existing target in the same atomic step, with no gap between a
    // check and the rename.
    if (::renameat2(AT_FDCWD, lpExistingFileName, AT_FDCWD, lpNewFileName, RENAME_NOREPLACE) == 0) {
        return TRUE;
    }
    // Only EXDEV leads to the copy. CopyFileA takes regular files alone, so a directory can be
    // moved only within its file system.
    if (errno != EXDEV) {
        platform::SetErrorFromErrno();
        return FALSE;
    }
    // Another file system: copy, then delete the original.
    if (!CopyFileA(lpExistingFileName, lpNewFileName, TRUE)) {
        return FALSE;
    }
    if (::unlink(lpExistingFileName) != 0) {
        // The error is recorded before the new copy is removed, since that unlink may change
        // errno. Removing the copy undoes the move, so the file does not remain in both places.
        platform::SetErrorFromErrno();
        ::unlink(lpNewFileName);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    struct stat st;
    platform::Descriptor from(platform::OpenRegularForReading(lpExistingFileName, &st));
    if (!from.IsOpen() || lpNewFileName == nullptr || *lpNewFileName == '\0') {
        return FALSE;
    }
    // O_EXCL makes open itself refuse an existing target; otherwise O_TRUNC empties it before the
    // copy.
    const int flags =
        O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (bFailIfExists ? O_EXCL : O_TRUNC);
    // The source's permission bits, less the umask, apply only to a newly created file; an
    // existing target keeps its own.
    platform::Descriptor to(::open(lpNewFileName, flags, st.st_mode & 0777));
    if (!to.IsOpen()) {
        platform::SetErrorFromErrno();
        return FALSE;
    }
    if (!platform::CopyContents(from.Get(), to.Get())) {
        platform::SetErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    // rmdir removes only an empty directory; one with entries fails and is left unchanged.
    if (lpPathName == nullptr || ::rmdir(lpPathName) != 0) {
        platform::SetErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}
