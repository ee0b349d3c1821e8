// The data-source files: listing, and the copy-then-rename change of one section.
#include "platform/data_source_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/profile.h"

namespace platform {
namespace {

// Reads ODBC data sources from INI files and copies or removes one of them in a target file.
// ReadNames and ReadValue do the reading, enlarging a buffer until the profile call's answer fits.
// CopyDataSource and RemoveDataSource pass their edit as a callback to ChangeOnCopy, which runs it
// on a temporary duplicate and renames that over the target, so a reader opens either the old file
// or the finished new one. Nothing is remembered between calls. A refused or failed change returns
// FALSE with its text in *pMessage, which must not be null.
constexpr char kListSection[] = "ODBC Data Sources";
constexpr char kOptionsSection[] = "ODBC";

// A NUL-separated list (sections of a file, keys of a section) read whole.
std::vector<std::string> ReadNames(LPCSTR pszSection, LPCSTR pszFile) {
    // A null pszSection yields the section names, otherwise the key names of that section.
    for (DWORD nSize = 4096;; nSize *= 4) {
        std::string buffer(nSize, '\0');
        const DWORD n =
            GetPrivateProfileStringA(pszSection, nullptr, "", buffer.data(), nSize, pszFile);
        // A truncated list is reported as nSize - 2, so 4094 from the first 4096-byte buffer leads
        // to another try with 16384. Growth ends at 64 MiB, where whatever fitted is accepted.
        if (n + 2 < nSize || nSize >= (1u << 26)) {
            std::vector<std::string> names;
            // An empty name marks the end of the list; the zero-filled buffer guarantees one.
            for (const char* p = buffer.c_str(); *p != '\0'; p += std::strlen(p) + 1) {
                names.emplace_back(p);
            }
            return names;
        }
    }
}

// A missing key and an empty value both come back as "".
std::string ReadValue(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszFile) {
    for (DWORD nSize = 1024;; nSize *= 4) {
        std::string buffer(nSize, '\0');
        const DWORD n =
            GetPrivateProfileStringA(pszSection, pszKey, "", buffer.data(), nSize, pszFile);
        // For a single value truncation is reported as nSize - 1, hence + 1 here where ReadNames
        // has + 2. A value of exactly 1023 characters is simply read again with 4096 bytes.
        if (n + 1 < nSize || nSize >= (1u << 26)) {
            return std::string(buffer.c_str());
        }
    }
}

bool SameName(const std::string& a, LPCSTR b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// The list and options sections share the file with the sources and would otherwise show up as
// rows.
bool IsSource(const std::string& section) {
    return !SameName(section, kOptionsSection) && !SameName(section, kListSection);
}

bool HasSection(LPCSTR pszName, LPCSTR pszFile) {
    for (const std::string& section : ReadNames(nullptr, pszFile)) {
        if (SameName(section, pszName)) {
            return true;
        }
    }
    return false;
}

CString Describe(LPCSTR pszWhat, LPCSTR pszFile, int nError) {
    return CString(pszWhat) + " " + pszFile + ": " + std::strerror(nError) + ".";
}

// Makes the change on a copy of the target beside it and renames the copy over the target.
// bSecret: the change writes a password, so a target others may read is refused.
BOOL ChangeOnCopy(LPCSTR pszTarget, bool bSecret, LPCSTR pszName,
                  const std::function<BOOL(LPCSTR pszCopy)>& change, CString* pMessage) {
    struct stat info {};
    const bool bExists = ::stat(pszTarget, &info) == 0;
    // Only a target that does not exist counts as new; on another error, going on would replace a
    // file whose content was never seen.
    if (!bExists && errno != ENOENT) {
        *pMessage = Describe("The data sources cannot be read from", pszTarget, errno);
        return FALSE;
    }
    // The mode also decides the password check below: an existing 0600 file passes, 0640 is
    // refused, and so is a target yet to be created, since it would get 0644.
    const mode_t mode = bExists ? (info.st_mode & 07777) : 0644;
    if (bSecret && (mode & (S_IRGRP | S_IROTH)) != 0) {
        *pMessage = CString("The data source ") + pszName +
                    " holds a password, and other accounts can read " + pszTarget +
                    ": it was not copied. Keep the password out of the data source, or make the "
                    "file readable by its owner only.";
        return FALSE;
    }
    // The copy must be in the target's directory, because rename cannot cross file systems.
    // mkstemp fills in the X's in place, so the string then holds the real name.
    std::string copy = std::string(pszTarget) + ".portolan-XXXXXX";
    const int fd = ::mkstemp(copy.data());
    if (fd < 0) {
        *pMessage = Describe("The data sources cannot be written into", pszTarget, errno);
        return FALSE;
    }
    bool bOk = true;
    int nError = 0;
    if (bExists) {
        const int in = ::open(pszTarget, O_RDONLY | O_CLOEXEC);
        bOk = in >= 0;
        char buffer[8192];
        ssize_t n = 0;
        while (bOk && (n = ::read(in, buffer, sizeof buffer)) > 0) {
            bOk = ::write(fd, buffer, static_cast<size_t>(n)) == n;
        }
        // The loop also ends when read returns -1; only 0 means that the whole target was
        // duplicated.
        bOk = bOk && n == 0;
        nError = errno;
        if (in >= 0) {
            ::close(in);
        }
    }
    // mkstemp creates the file as 0600 and owned by the caller, so mode and owner are carried
    // over. An account without the right to give files away gets EPERM, which is accepted.
    bOk = bOk && ::fchmod(fd, mode) == 0 &&
          (!bExists || ::fchown(fd, info.st_uid, info.st_gid) == 0 || errno == EPERM);
    nError = bOk ? 0 : (nError != 0 ? nError : errno);
    ::close(fd);
    if (bOk && !change(copy.c_str())) {
        bOk = false;
        nError = errno != 0 ? errno : EIO;
    }
    if (bOk) {
        // The profile writer replaces the copy's content in place; the mode stays.
        const int sync = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        if (sync >= 0) {
            ::fsync(sync);
            ::close(sync);
        }
        // Up to here the target is untouched. The fsync before it puts the data on disk ahead of
        // the new name, though a failed sync does not stop the rename.
        bOk = ::rename(copy.c_str(), pszTarget) == 0;
        nError = bOk ? 0 : errno;
    }
    if (!bOk) {
        ::unlink(copy.c_str());
        *pMessage = Describe("The data sources cannot be written into", pszTarget, nError);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

CString UserDataSourceFile() {
    // An empty variable counts as unset.
    if (const char* pszFile = std::getenv("ODBCINI"); pszFile != nullptr && *pszFile != '\0') {
        return CString(pszFile);
    }
    const char* pszHome = std::getenv("HOME");
    return CString(pszHome != nullptr ? pszHome : "") + "/.odbc.ini";
}

CString SystemDataSourceFile() {
    if (const char* pszDir = std::getenv("ODBCSYSINI"); pszDir != nullptr && *pszDir != '\0') {
        return CString(pszDir) + "/odbc.ini";
    }
    return CString("/etc/odbc.ini");
}

std::vector<DataSourceRow> ListDataSources(LPCSTR pszFile) {
    std::vector<DataSourceRow> rows;
    // Rows come from the sections themselves, so a name found only in the list section is not
    // shown, and a source without a Driver key gets an empty driver.
    for (const std::string& section : ReadNames(nullptr, pszFile)) {
        if (IsSource(section)) {
            rows.push_back({CString(section.c_str()),
                            CString(ReadValue(section.c_str(), "Driver", pszFile).c_str())});
        }
    }
    return rows;
}

BOOL CopyDataSource(LPCSTR pszName, LPCSTR pszSourceFile, LPCSTR pszTargetFile, CString* pMessage) {
    if (!HasSection(pszName, pszSourceFile)) {
        *pMessage = CString("The data source ") + pszName + " is not in " + pszSourceFile + ".";
        return FALSE;
    }
    // Everything is read into memory first: whether a password is present must be known before
    // ChangeOnCopy starts.
    std::vector<std::pair<std::string, std::string>> entries;
    bool bSecret = false;
    for (const std::string& key : ReadNames(pszName, pszSourceFile)) {
        std::string value = ReadValue(pszName, key.c_str(), pszSourceFile);
        bSecret =
            bSecret || ((SameName(key, "PWD") || SameName(key, "Password")) && !value.empty());
        entries.emplace_back(key, std::move(value));
    }
    const std::string listed = ReadValue(kListSection, pszName, pszSourceFile);
    return ChangeOnCopy(
        pszTargetFile, bSecret, pszName,
        [&](LPCSTR pszCopy) {
            // Dropping the old section first keeps keys that only the target had from mixing with
            // the copied ones.
            WritePrivateProfileStringA(pszName, nullptr, nullptr, pszCopy);
            for (const auto& [key, value] : entries) {
                if (!WritePrivateProfileStringA(pszName, key.c_str(), value.c_str(), pszCopy)) {
                    return FALSE;
                }
            }
            // The list entry is added only where the target already has a list section; one is not
            // created for it.
            if (!listed.empty() && HasSection(kListSection, pszCopy)) {
                return WritePrivateProfileStringA(kListSection, pszName, listed.c_str(), pszCopy);
            }
            return TRUE;
        },
        pMessage);
}

BOOL RemoveDataSource(LPCSTR pszName, LPCSTR pszTargetFile, CString* pMessage) {
    // No password is written by a removal, so the readability check is off.
    return ChangeOnCopy(
        pszTargetFile, false, pszName,
        [&](LPCSTR pszCopy) {
            WritePrivateProfileStringA(pszName, nullptr, nullptr, pszCopy);
            WritePrivateProfileStringA(kListSection, pszName, nullptr, pszCopy);
            // Both deletions go unchecked, so a name that is in neither place does not make the
            // removal fail.
            return TRUE;
        },
        pMessage);
}

}  // namespace platform
