// Files: the handle-based file calls the server makes, a text-file class and sendfile.
//
// CreateFileA opens a file as a kernel object of the handle table (platform/handles.h), so a
// file handle is closed with CloseHandle like every other handle and stays valid for calls
// in flight on other threads. ReadFile and WriteFile move the file position; ReadFileAt reads
// at an offset without moving it (pread), which is how the connection stream copies a file
// that another process may truncate meanwhile: a short read, never a fault. Paths are taken
// as they are (no separator translation). Failures set the Win32 error code for errno.
//
// CStdioFile is the class library's buffered text file in the small form the server needs:
// WriteString turns every line feed into CR LF, as the text mode of the original platform
// does; ReadString reads one line without its line end. It takes no lock: its owner
// serialises the writers (the access log holds its mutex).
//
// TransmitFileRange is the stand-in of the socket library's file-transmit call: sendfile
// from a file handle to a socket, non-blocking, so the caller waits for room with
// platform::WaitWritable and calls again.
#pragma once

#include <cstdio>

#include "platform/string.h"
#include "platform/types.h"

// ---- CreateFileA arguments -------------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001u;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002u;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Opens or creates a file. dwShareMode is accepted and not enforced (Linux has no share
// modes); the file is never inherited by child processes. INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// lpOverlapped must be NULL: file I/O is synchronous here.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LPLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
// One directory; ERROR_ALREADY_EXISTS when it is there, ERROR_PATH_NOT_FOUND when its parent
// is missing. The new directory gets mode 0777 less the umask.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL DeleteFileA(LPCSTR lpFileName);
DWORD GetFileAttributesA(LPCSTR lpFileName);

namespace platform {

// What stat tells about a file.
struct FileInfo {
    ULONGLONG nSize = 0;
    LONGLONG nModifiedSeconds = 0;  // seconds since 1970-01-01 UTC
    ULONGLONG nInode = 0;
    ULONGLONG nDevice = 0;
    bool bDirectory = false;
};
BOOL GetFileInfo(HANDLE hFile, FileInfo* pInfo);
BOOL GetPathInfo(LPCSTR pszPath, FileInfo* pInfo);
// Opens pszPath for reading (as CreateFileA with GENERIC_READ and OPEN_EXISTING does) and
// fills *pInfo from the open file, with one open and one stat. A directory is not opened:
// INVALID_HANDLE_VALUE with pInfo->bDirectory set and ERROR_ACCESS_DENIED. A missing file
// gives ERROR_FILE_NOT_FOUND (its directory is not looked at).
HANDLE OpenFileForReading(LPCSTR pszPath, FileInfo* pInfo);
// TRUE when pszPath names a regular file (symbolic links followed): one that opens without
// waiting for a writer, as a FIFO would.
BOOL IsRegularFile(LPCSTR pszPath);

// Reads up to nBytes at nOffset without moving the file position. Returns the bytes read
// (0 at or past the end), or -1 with the last error set.
int ReadFileAt(HANDLE hFile, ULONGLONG nOffset, void* pBuffer, DWORD nBytes);

// The outcome of one TransmitFileRange call.
enum class TransmitResult {
    kSent,         // *pnSent bytes (at least 1) went out
    kWouldBlock,   // no room in the socket's send buffer: wait until writable
    kUnsupported,  // sendfile cannot do this file or socket: copy instead
    kEndOfFile,    // the file has nothing at *pnOffset (it shrank)
    kFailed        // another error; the WinSock code is the last error
};
// Sends up to nBytes of hFile from *pnOffset to socket s without blocking; *pnOffset moves
// past what was sent.
TransmitResult TransmitFileRange(int s, HANDLE hFile, ULONGLONG* pnOffset, DWORD nBytes,
                                 DWORD* pnSent);

}  // namespace platform

// The class library's buffered text file (see the header comment).
class CStdioFile {
  public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,  // no other writer: an exclusive lock on the file
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoTruncate = 0x1000,
        modeCreate = 0x1000 << 1,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };

    CStdioFile() = default;
    ~CStdioFile();
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // Opens pszFileName with the flags above. Without modeCreate the file must exist; with it
    // the file is created (mode 0666 less the umask) and, unless modeNoTruncate, emptied.
    // shareDenyWrite and shareExclusive fail (ERROR_SHARING_VIOLATION) while another writer
    // holds the file so. FALSE with the last error set on failure.
    BOOL Open(LPCSTR pszFileName, UINT nOpenFlags);
    BOOL IsOpen() const { return m_pFile != nullptr; }
    const CString& GetFilePath() const { return m_strPath; }

    // Writes the text, each line feed as CR LF. FALSE when the write failed.
    BOOL WriteString(LPCSTR pszText);
    // Writes the bytes as they are. FALSE when the write failed.
    BOOL Write(const void* pData, UINT nCount);
    // Reads the next line without its line end (LF, and a CR before it). FALSE at the end.
    BOOL ReadString(CString& strLine);
    BOOL Flush();
    // Cuts (or extends) the file to nLength bytes; what the buffer still holds is not counted.
    BOOL SetLength(ULONGLONG nLength);
    // Closes the file, dropping what the buffer still holds (after a failed write).
    void Abort();
    // Moves to the end of the file and returns the new position.
    ULONGLONG SeekToEnd();
    ULONGLONG GetLength() const;
    void Close();

  private:
    FILE* m_pFile = nullptr;
    CString m_strPath;
};
