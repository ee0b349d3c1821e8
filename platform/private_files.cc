/*
 * Gives each program run its own place for files and moves data through the descriptors opened
 * here, which the caller must close. The process id in a directory's name links creation to
 * cleanup: a later server reads it back to decide whether the maker still runs. Both steps look in
 * the same temporary directory, so leftovers are found only while TMPDIR stays the same. Creating,
 * opening, reading and writing report failures through the last error, while the removals stay
 * silent.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errno_codes.h"

namespace platform {
namespace {

std::string TemporaryDirectory() {
    const char* pszBase = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, since its meaning would change with the working directory.
    return pszBase != nullptr && *pszBase == '/' ? pszBase : "/tmp";
}

}  // namespace

CString MakePrivateDirectory(LPCSTR prefix) {
    std::string pattern =
        TemporaryDirectory() + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy.
    // Prefix "job" in process 4321 gives "/tmp/job4321-" and six random characters.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        SetLastErrorFromErrno(errno);
        return CString();
    }
    return CString(buffer.data());
}

int CreatePrivateFile(LPCSTR path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
    }
    return fd;
}

int OpenRegularFile(LPCSTR path) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; it is cleared again once
    // the file is known to be regular.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return -1;
    }
    struct stat info;
    // Checks the open descriptor and not the path, so the file tested is the one that will be
    // read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

BOOL WriteAll(int fd, const void* pData, size_t n) {
    const char* p = static_cast<const char*>(pData);
    while (n > 0) {
        const ssize_t nWritten = ::write(fd, p, n);
        if (nWritten < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        // write may take only part of the data, so the loop goes on from the first byte not yet
        // written.
        p += nWritten;
        n -= static_cast<size_t>(nWritten);
    }
    return TRUE;
}

int ReadSome(int fd, void* pBuffer, size_t n) {
    for (;;) {
        const ssize_t nRead = ::read(fd, pBuffer, n);
        if (nRead >= 0) {
            return static_cast<int>(nRead);
        }
        if (errno != EINTR) {
            SetLastErrorFromErrno(errno);
            return -1;
        }
    }
}

void RemovePrivateDirectory(LPCSTR path) {
    // MakePrivateDirectory returns an empty path on failure, so its result can be passed here
    // unchecked.
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);  // links are removed, never followed
}

void RemoveStaleDirectories(LPCSTR prefix) {
    std::error_code error;
    const std::string strPrefix = prefix;
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryDirectory(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(strPrefix, 0) != 0) {
            continue;
        }
        // With prefix "job", "job4321-a1B2c3" has its dash at 7 and yields "4321". "job-x" has no
        // id and "jobs12-x" yields "s12", so both are left alone.
        const size_t nDash = name.find('-', strPrefix.size());
        if (nDash == std::string::npos || nDash == strPrefix.size()) {
            continue;
        }
        const std::string pid = name.substr(strPrefix.size(), nDash - strPrefix.size());
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const long nPid = std::strtol(pid.c_str(), nullptr, 10);
        // Signal 0 only tests whether the process exists. ESRCH alone proves it gone; EPERM means
        // it runs under another user, and its directory stays. errno is tested before the symlink
        // check can change it.
        if (nPid > 0 && nPid != ::getpid() && ::kill(static_cast<pid_t>(nPid), 0) != 0 &&
            errno == ESRCH && !std::filesystem::is_symlink(entry.symlink_status(error))) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

long LocalUtcOffsetSeconds() {
    ::tzset();
    const std::time_t now = std::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    // Positive east of Greenwich: 3600 for UTC+1, 7200 there in summer time, -18000 for UTC-5.
    // tzset runs first because localtime_r need not read the zone settings itself.
    return local.tm_gmtoff;
}

}  // namespace platform
