// Files over POSIX descriptors, CStdioFile over stdio, and sendfile.
#include "platform/file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/errno_codes.h"
#include "platform/fault_plan.h"
#include "platform/handles.h"
#include "platform/heap.h"
#include "platform/socket.h"

namespace platform {
namespace {

// An open file: the descriptor belongs to the object and is closed with its last reference.
class FileObject : public KernelObject {
  public:
    // Takes over an already open descriptor; whoever constructs the object must not close fd
    // afterwards, since the destructor does.
    explicit FileObject(int fd) : m_fd(fd) {}
    ~FileObject() override { ::close(m_fd); }
    bool IsWaitable() const override { return false; }
    int NativeDescriptor() const override { return m_fd; }

  private:
    const int m_fd;
};

// The returned reference keeps the descriptor open while the caller uses it, even if another
// thread closes the handle in the meantime. Callers treat null as failure and return without
// setting an error of their own.
std::shared_ptr<FileObject> LookupFile(HANDLE hFile) {
    return LookupObjectAs<FileObject>(hFile);
}

// Shared by the handle, path and open variants, so all three report a file in the same way. It
// writes every field, so nothing from an earlier use of *pInfo survives.
void FillInfo(const struct stat& st, FileInfo* pInfo) {
    pInfo->nSize = static_cast<ULONGLONG>(st.st_size);
    pInfo->nModifiedSeconds = static_cast<LONGLONG>(st.st_mtime);
    pInfo->nInode = static_cast<ULONGLONG>(st.st_ino);
    pInfo->nDevice = static_cast<ULONGLONG>(st.st_dev);
    pInfo->bDirectory = S_ISDIR(st.st_mode);
}

// TRUE when the directory that would hold pszPath exists.
bool ParentDirectoryExists(LPCSTR pszPath) {
    // Cuts the path at its last slash: "a/b/c.txt" is checked as "a/b". For "/c.txt" the slash is
    // the first character, so one character is kept and the root itself is checked instead of an
    // empty string.
    const char* pSlash = std::strrchr(pszPath, '/');
    if (pSlash == nullptr) {
        return true;  // the current directory
    }
    const std::string strParent(pszPath,
                                pSlash == pszPath ? 1 : static_cast<size_t>(pSlash - pszPath));
    struct stat st;
    return ::stat(strParent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The shared start of ReadFile and WriteFile: zeroes the count, finds the file and refuses an
// overlapped request (files are read and written synchronously). Null, with the last error
// set, when the transfer may not go on.
std::shared_ptr<FileObject> StartTransfer(HANDLE hFile, LPDWORD pnDone, LPOVERLAPPED lpOverlapped) {
    if (pnDone != nullptr) {
        *pnDone = 0;
    }
    // The count was cleared before this lookup, so a caller that ignores the return value still
    // sees 0 bytes after a bad handle.
    std::shared_ptr<FileObject> pFile = LookupFile(hFile);
    if (pFile && lpOverlapped != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return pFile;
}

// The failure the fault plan asks of a text file's write, or none.
bool FailsInjected(FILE* pFile, const CString& strPath) {
    // The plan is asked with both the descriptor and the path, because a CStdioFile knows its path
    // while a bare handle does not; WriteFile passes the descriptor alone.
    const int nFault = InjectedFault(FaultKind::kFileWrite, ::fileno(pFile), strPath);
    if (nFault != 0) {
        SetLastErrorFromErrno(nFault);
    }
    return nFault != 0;
}

// Must run directly after the failing call, before anything else can change errno. It returns
// FALSE so that callers can fail in a single statement.
BOOL FailWithErrno() {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
}

}  // namespace

BOOL GetFileInfo(HANDLE hFile, FileInfo* pInfo) {
    const std::shared_ptr<FileObject> pFile = LookupFile(hFile);
    struct stat st;
    if (!pFile) {
        return FALSE;
    }
    // Asks the open descriptor and not a path, so the answer stays right after the file has been
    // renamed or deleted.
    if (::fstat(pFile->NativeDescriptor(), &st) != 0) {
        return FailWithErrno();
    }
    FillInfo(st, pInfo);
    return TRUE;
}

BOOL GetPathInfo(LPCSTR pszPath, FileInfo* pInfo) {
    struct stat st;
    if (pszPath == nullptr || ::stat(pszPath, &st) != 0) {
        // A null path never reached stat, so errno says nothing about it and the error code is
        // chosen by hand.
        return pszPath == nullptr ? (SetLastError(ERROR_INVALID_PARAMETER), FALSE)
                                  : FailWithErrno();
    }
    FillInfo(st, pInfo);
    return TRUE;
}

HANDLE OpenFileForReading(LPCSTR pszPath, FileInfo* pInfo) {
    *pInfo = FileInfo{};
    // A null path is turned into -1 without calling open, so both failures share the branch below;
    // that branch tests the path again because errno is only meaningful after a real open.
    const int fd = pszPath == nullptr ? -1 : ::open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(pszPath == nullptr ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved first because close may overwrite errno.
        const int nError = errno;
        ::close(fd);
        SetLastError(Win32ErrorFromErrno(nError));
        return INVALID_HANDLE_VALUE;
    }
    FillInfo(st, pInfo);
    // Opening a directory with O_RDONLY succeeds on Linux, so it has to be refused here. The info
    // is filled before this test so that the caller can tell a directory from other failures by
    // bDirectory.
    if (pInfo->bDirectory) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    ProcessHeapScope heap;  // a kernel object: any thread may hold it longest
    return RegisterObject(std::make_shared<FileObject>(fd));
}

BOOL IsRegularFile(LPCSTR pszPath) {
    struct stat st;
    // Looks without opening, so a FIFO cannot block it. It leaves the last error alone, and a
    // missing file and one of another kind both give FALSE.
    return pszPath != nullptr && ::stat(pszPath, &st) == 0 && S_ISREG(st.st_mode);
}

int ReadFileAt(HANDLE hFile, ULONGLONG nOffset, void* pBuffer, DWORD nBytes) {
    const std::shared_ptr<FileObject> pFile = LookupFile(hFile);
    if (!pFile) {
        return -1;
    }
    for (;;) {
        // pread takes the offset as an argument, so several threads can read through one handle
        // without disturbing each other's position. A short count is returned as it is; the caller
        // advances nOffset and asks again.
        const ssize_t n =
            ::pread(pFile->NativeDescriptor(), pBuffer, nBytes, static_cast<off_t>(nOffset));
        if (n >= 0) {
            // The cast fits: Linux moves at most 0x7ffff000 bytes in one call, which is below the
            // largest int.
            return static_cast<int>(n);
        }
        if (errno != EINTR) {
            SetLastError(Win32ErrorFromErrno(errno));
            return -1;
        }
    }
}

TransmitResult TransmitFileRange(int s, HANDLE hFile, ULONGLONG* pnOffset, DWORD nBytes,
                                 DWORD* pnSent) {
    // sendfile has no MSG_NOSIGNAL: a peer that went away must give EPIPE, not end the process.
    IgnoreBrokenPipeSignal();
    *pnSent = 0;
    const std::shared_ptr<FileObject> pFile = LookupFile(hFile);
    if (!pFile) {
        return TransmitResult::kUnsupported;
    }
    for (;;) {
        // Reloaded from *pnOffset on every round, so a retry after EINTR starts from the caller's
        // offset. Passing &offset also makes sendfile leave the handle's own file position
        // unmoved.
        off_t offset = static_cast<off_t>(*pnOffset);
        const ssize_t n = ::sendfile(s, pFile->NativeDescriptor(), &offset, nBytes);
        if (n > 0) {
            *pnSent = static_cast<DWORD>(n);
            *pnOffset = static_cast<ULONGLONG>(offset);
            return TransmitResult::kSent;
        }
        if (n == 0) {
            // Zero bytes sent means the end of the file only if something was asked for; a request
            // for 0 bytes counts as sent.
            return nBytes == 0 ? TransmitResult::kSent : TransmitResult::kEndOfFile;
        }
        switch (errno) {
            case EINTR:
                // Continues the outer loop, not the switch: the call was interrupted before
                // anything went out.
                continue;
            case EAGAIN:
                return TransmitResult::kWouldBlock;
            case EINVAL:
            case ENOSYS:
            case EOVERFLOW:
                // These say that sendfile cannot serve this pair of descriptors, not that the
                // connection broke, so the last error is left alone and the caller can copy
                // through a buffer.
                return TransmitResult::kUnsupported;
            default:
                // The socket layer's codes for the connection's failures.
                SetLastError(errno == EPIPE || errno == ECONNRESET ? WSAECONNRESET
                                                                   : WSAECONNABORTED);
                return TransmitResult::kFailed;
        }
    }
}

}  // namespace platform

// The unnamed parameters (share mode, security attributes, flags and template) are ignored. The
// access bits and the disposition are turned into open flags, the descriptor is opened, and a
// FileObject that owns it is registered as the handle.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (lpFileName == nullptr || *lpFileName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    const bool bRead = (dwDesiredAccess & GENERIC_READ) != 0;
    const bool bWrite = (dwDesiredAccess & GENERIC_WRITE) != 0;
    // Only the two generic bits are looked at; with neither set the file is opened for reading.
    flags |= bRead && bWrite ? O_RDWR : (bWrite ? O_WRONLY : O_RDONLY);
    switch (dwCreationDisposition) {
        case CREATE_NEW:
            // O_EXCL makes the existence check and the creation one atomic step, so of two
            // processes racing to create the file only one succeeds.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    // Asked before the real open, so an injected failure neither creates nor truncates the file.
    // There is no descriptor yet, hence kAnyDescriptor.
    const int nFault = platform::InjectedFault(platform::FaultKind::kFileOpen,
                                               platform::FaultRule::kAnyDescriptor, lpFileName);
    if (nFault != 0) {
        // Placing the fault in errno sends it through the same translation as a real failure of
        // open.
        errno = nFault;
    }
    const int fd = nFault != 0 ? -1 : ::open(lpFileName, flags, 0666);
    if (fd < 0) {
        // Translated before the parent is looked at, because the stat in there may change errno.
        DWORD dwError = platform::Win32ErrorFromErrno(errno);
        if (dwError == ERROR_ALREADY_EXISTS) {
            // The general errno table gives the code that suits CreateDirectoryA; for files an
            // existing target is reported as ERROR_FILE_EXISTS.
            dwError = ERROR_FILE_EXISTS;
        } else if (dwError == ERROR_FILE_NOT_FOUND &&
                   !platform::ParentDirectoryExists(lpFileName)) {
            // ENOENT covers both a missing file and a missing directory. For "logs/a.txt" the
            // result is ERROR_FILE_NOT_FOUND if "logs" exists and ERROR_PATH_NOT_FOUND if it does
            // not.
            dwError = ERROR_PATH_NOT_FOUND;
        }
        SetLastError(dwError);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // open refuses a directory by itself when writing is asked for, but not for O_RDONLY, so that
    // case is caught here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    platform::ProcessHeapScope heap;  // a kernel object: any thread may hold it longest
    return platform::RegisterObject(std::make_shared<platform::FileObject>(fd));
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    const std::shared_ptr<platform::FileObject> pFile =
        platform::StartTransfer(hFile, lpNumberOfBytesRead, lpOverlapped);
    if (!pFile) {
        return FALSE;
    }
    for (;;) {
        const ssize_t n = ::read(pFile->NativeDescriptor(), lpBuffer, nNumberOfBytesToRead);
        // One successful read is enough, even a short one. TRUE with a count of 0 is how the
        // caller learns of the end of the file.
        if (n >= 0) {
            if (lpNumberOfBytesRead != nullptr) {
                *lpNumberOfBytesRead = static_cast<DWORD>(n);
            }
            return TRUE;
        }
        if (errno != EINTR) {
            return platform::FailWithErrno();
        }
    }
}

// Unlike ReadFile, it loops until every byte is written, so TRUE means the whole buffer went out.
// On failure the count keeps the 0 set by StartTransfer, even if earlier rounds wrote a part.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    const std::shared_ptr<platform::FileObject> pFile =
        platform::StartTransfer(hFile, lpNumberOfBytesWritten, lpOverlapped);
    if (!pFile) {
        return FALSE;
    }
    // Checked once per call and before the first byte, so an injected failure leaves the file
    // unchanged.
    if (const int nFault =
            platform::InjectedFault(platform::FaultKind::kFileWrite, pFile->NativeDescriptor())) {
        platform::SetLastErrorFromErrno(nFault);
        return FALSE;
    }
    const char* p = static_cast<const char*>(lpBuffer);
    DWORD nDone = 0;
    while (nDone < nNumberOfBytesToWrite) {
        // write may take less than asked: with 10 bytes and a first result of 4, the next round
        // passes p + 4 and 6 bytes. A request for 0 bytes skips the loop and succeeds.
        const ssize_t n =
            ::write(pFile->NativeDescriptor(), p + nDone, nNumberOfBytesToWrite - nDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return platform::FailWithErrno();
        }
        nDone += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = nDone;
    }
    return TRUE;
}

// Splits the 64-bit size into two halves: 0x100000005 bytes give 1 in *lpFileSizeHigh and 5 as the
// return value. With a null pointer the high half is not reported.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    platform::FileInfo info;
    if (!platform::GetFileInfo(hFile, &info)) {
        return INVALID_FILE_SIZE;
    }
    if (lpFileSizeHigh != nullptr) {
        *lpFileSizeHigh = static_cast<DWORD>(info.nSize >> 32);
    }
    // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, so the caller needs a cleared last error
    // to tell that valid size from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(info.nSize & 0xFFFFFFFFu);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LPLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
    const std::shared_ptr<platform::FileObject> pFile = platform::LookupFile(hFile);
    if (!pFile) {
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high half the 32-bit distance is sign-extended, so -10 moves back by ten bytes.
    LONGLONG nDistance = lDistanceToMove;
    if (lpDistanceToMoveHigh != nullptr) {
        // With a high half, the low half is an unsigned bit pattern. High -1 and low -10 join as
        // 0xFFFFFFFF and 0xFFFFFFF6, which is -10 in 64 bits. Without the DWORD cast, a low half
        // with its top bit set would sign-extend over the high half.
        nDistance = static_cast<LONGLONG>(
            (static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
            static_cast<DWORD>(lDistanceToMove));
    }
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Keeps the index inside kWhence, whose order follows FILE_BEGIN, FILE_CURRENT and FILE_END
    // (0, 1, 2).
    if (dwMoveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    const off_t nPos =
        ::lseek(pFile->NativeDescriptor(), static_cast<off_t>(nDistance), kWhence[dwMoveMethod]);
    if (nPos < 0) {
        platform::FailWithErrno();
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh != nullptr) {
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(nPos) >> 32);
    }
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER, so a cleared last error
    // marks success, as in GetFileSize.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<ULONGLONG>(nPos) & 0xFFFFFFFFu);
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (lpPathName == nullptr || *lpPathName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::mkdir(lpPathName, 0777) != 0) {
        const DWORD dwError = platform::Win32ErrorFromErrno(errno);
        // mkdir gives ENOENT when a directory leading to the new one is missing, so "file not
        // found" is reported as a missing path.
        SetLastError(dwError == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : dwError);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    // unlink removes a name: a symbolic link goes and its target stays, and handles already open
    // on the file keep working.
    if (lpFileName == nullptr || ::unlink(lpFileName) != 0) {
        return lpFileName == nullptr ? (SetLastError(ERROR_INVALID_PARAMETER), FALSE)
                                     : platform::FailWithErrno();
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    struct stat st;
    if (lpFileName == nullptr || ::stat(lpFileName, &st) != 0) {
        platform::FailWithErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD dwAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    // Asks whether this process may write, whereas ListDirectory looks at the owner's write bit,
    // so the two can differ for the same file.
    if (::access(lpFileName, W_OK) != 0) {
        dwAttributes |= FILE_ATTRIBUTE_READONLY;
    }
    const char* pszBase = std::strrchr(lpFileName, '/');
    pszBase = pszBase == nullptr ? lpFileName : pszBase + 1;
    // A leading dot hides the last path component, except for "." and "..". ".profile" is hidden,
    // while "dir/" has an empty last component and is not.
    if (pszBase[0] == '.' && pszBase[1] != '\0' && std::strcmp(pszBase, "..") != 0) {
        dwAttributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    // FILE_ATTRIBUTE_NORMAL stands alone: it is given only when no other attribute applies.
    return dwAttributes == 0 ? FILE_ATTRIBUTE_NORMAL : dwAttributes;
}

// ---- CStdioFile ------------------------------------------------------------------------------

CStdioFile::~CStdioFile() {
    Close();
}

BOOL CStdioFile::Open(LPCSTR pszFileName, UINT nOpenFlags) {
    // Lets one object be opened again and again, and means that a failed Open leaves it closed
    // with an empty path.
    Close();
    if (pszFileName == nullptr || *pszFileName == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The access mode is a value in the low two bits, not a set of flags: modeRead is 0 and can
    // only be found by comparing.
    const UINT nAccess = nOpenFlags & 0x3;
    int flags = O_CLOEXEC | (nAccess == modeWrite       ? O_WRONLY
                             : nAccess == modeReadWrite ? O_RDWR
                                                        : O_RDONLY);
    if ((nOpenFlags & modeCreate) != 0) {
        flags |= O_CREAT;
        if ((nOpenFlags & modeNoTruncate) == 0) {
            flags |= O_TRUNC;
        }
    }
    const int nFault = platform::InjectedFault(platform::FaultKind::kFileOpen,
                                               platform::FaultRule::kAnyDescriptor, pszFileName);
    if (nFault != 0) {
        errno = nFault;
    }
    const int fd = nFault != 0 ? -1 : ::open(pszFileName, flags, 0666);
    if (fd < 0) {
        return platform::FailWithErrno();
    }
    // The share mode is likewise a value, in bits 4 to 6. modeCreate | shareDenyWrite is 0x2020,
    // and the mask leaves 0x20.
    const UINT nShare = nOpenFlags & 0x70;
    if (nShare == shareDenyWrite || nShare == shareExclusive) {
        // The lock is advisory and keeps out only those who also use flock. It belongs to this
        // open of the file, so a second Open in the same process is refused too. LOCK_NB makes it
        // fail at once instead of waiting.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    // The mode only has to agree with the descriptor's access. fdopen does not truncate for "w",
    // unlike fopen, so modeNoTruncate still holds.
    const char* pszMode = nAccess == modeRead ? "r" : (nAccess == modeWrite ? "w" : "r+");
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    m_pFile = ::fdopen(fd, pszMode);
    if (m_pFile == nullptr) {
        const int nErrno = errno;
        ::close(fd);
        SetLastError(platform::Win32ErrorFromErrno(nErrno));
        return FALSE;
    }
    platform::ProcessHeapScope heap;  // the object may outlive the thread that opened it
    m_strPath = pszFileName;
    return TRUE;
}

BOOL CStdioFile::WriteString(LPCSTR pszText) {
    if (m_pFile == nullptr || pszText == nullptr) {
        return FALSE;
    }
    // Each round writes the text up to a line feed and then CR LF: "a\nb" goes out as "a", "\r\n"
    // and "b", 4 bytes. A CR already in front of the line feed is kept as text, so callers pass
    // bare line feeds.
    const char* p = pszText;
    while (*p != '\0') {
        const char* pLf = std::strchr(p, '\n');
        const size_t n = pLf == nullptr ? std::strlen(p) : static_cast<size_t>(pLf - p);
        // n is 0 for an empty line or a leading line feed; only the line end is written then.
        if (n > 0 && !Write(p, static_cast<UINT>(n))) {
            return FALSE;
        }
        if (pLf == nullptr) {
            break;
        }
        if (!Write("\r\n", 2)) {
            return FALSE;
        }
        p = pLf + 1;
    }
    return TRUE;
}

BOOL CStdioFile::Write(const void* pData, UINT nCount) {
    if (m_pFile == nullptr || platform::FailsInjected(m_pFile, m_strPath)) {
        return FALSE;
    }
    // With an element size of 1 the result is a byte count. Success means that the stream took the
    // bytes; an error in storing them may show only in a later Write or in Flush.
    if (std::fwrite(pData, 1, nCount, m_pFile) != nCount) {
        platform::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CStdioFile::ReadString(CString& strLine) {
    strLine.Empty();
    if (m_pFile == nullptr) {
        return FALSE;
    }
    // Tells an empty line from the end of the file: "\r\n" gives TRUE with an empty string, while
    // no characters at all gives FALSE. A last line without a line feed is still returned.
    bool bAny = false;
    int c;
    while ((c = std::fgetc(m_pFile)) != EOF) {
        bAny = true;
        if (c == '\n') {
            break;
        }
        strLine += static_cast<char>(c);
    }
    // Removes one CR at most, and also when the file ends without a line feed.
    if (strLine.GetLength() > 0 && strLine[strLine.GetLength() - 1] == '\r') {
        strLine.Delete(strLine.GetLength() - 1);
    }
    return bAny ? TRUE : FALSE;
}

BOOL CStdioFile::Flush() {
    // The fault plan is asked here too, because buffered text may reach the descriptor only now.
    if (m_pFile == nullptr || platform::FailsInjected(m_pFile, m_strPath)) {
        return FALSE;
    }
    // Hands the buffer to the kernel; it does not wait for the disk.
    if (std::fflush(m_pFile) != 0) {
        platform::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CStdioFile::SetLength(ULONGLONG nLength) {
    if (m_pFile == nullptr) {
        return FALSE;
    }
    // Works on the descriptor below the stream and does not move the position. After cutting a
    // 100-byte file to 60 while standing at 100, the next write would leave zero bytes from 60 to
    // 100 unless SeekToEnd is called first.
    if (::ftruncate(::fileno(m_pFile), static_cast<off_t>(nLength)) != 0) {
        return platform::FailWithErrno();
    }
    return TRUE;
}

void CStdioFile::Abort() {
    // The purge has to come before Close, whose fclose would otherwise write the buffered bytes
    // out.
    if (m_pFile != nullptr) {
        ::__fpurge(m_pFile);  // what a failed write left in the buffer never reaches the file
    }
    Close();
}

ULONGLONG CStdioFile::SeekToEnd() {
    // fseek writes pending output first, so the position returned includes it. A failure gives 0,
    // the same as an empty file.
    if (m_pFile == nullptr || std::fseek(m_pFile, 0, SEEK_END) != 0) {
        return 0;
    }
    const long nPos = std::ftell(m_pFile);
    return nPos < 0 ? 0 : static_cast<ULONGLONG>(nPos);
}

ULONGLONG CStdioFile::GetLength() const {
    struct stat st;
    // Sees only what has reached the kernel: text still in the stream's buffer is missing from the
    // length until Flush.
    if (m_pFile == nullptr || ::fstat(::fileno(m_pFile), &st) != 0) {
        return 0;
    }
    return static_cast<ULONGLONG>(st.st_size);
}

// May be called repeatedly: the null pointer makes a second call, or the destructor after an
// explicit Close, do nothing to the stream.
void CStdioFile::Close() {
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);  // also drops the lock taken for shareDenyWrite
        m_pFile = nullptr;
    }
    m_strPath.Empty();
}
