// File-system operations for the template language's file tags and the directory listing.
//
// Pages read, append to, copy, move and list files through these calls. They keep the results
// the tags were written against (a move or a copy onto an existing file fails, a directory is
// removed only when empty) and the Linux forms that make them safe under load:
//  - ReadRegularFile reads regular files only, opening without blocking (a FIFO would wait for
//    a writer) and reading with read(2), never a mapping (a file truncated meanwhile gives a
//    short read, not SIGBUS). The caller learns the size first, so it can refuse a large file.
//  - AppendRecord writes one record with a single append under an exclusive flock taken
//    without blocking; kBusy tells the caller to wait and try again, so a fiber can park
//    between tries instead of blocking its thread.
//  - ListDirectory returns every entry of a directory but "." and "..", with the file's
//    attribute bits in the values the pages know (16 directory, 2 hidden for a dot name,
//    1 read-only when the owner cannot write, 128 when no other applies), the full 64-bit size
//    and the birth time where the file system records it (else the modification time). Each
//    entry is looked at once, relative to the open directory; its birth time (one more call)
//    only when the caller asks for it, else EntryBirthTime finds it later.
// Paths are used as given. Failures set the Win32 error code for errno. No state, no locks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
BOOL RemoveDirectoryA(LPCSTR lpPathName);

namespace platform {

// Reads the whole of a regular file. admit is called with the file's size before anything is
// read; it may throw, or return false to read nothing. False when the path is not a readable
// regular file (or admit refused); *pOut then holds nothing.
bool ReadRegularFile(LPCSTR pszPath, const std::function<bool(ULONGLONG)>& admit,
                     std::string* pOut);

// Reads at most nMax bytes from the start of a regular file (short when the file is).
bool ReadRegularFilePrefix(LPCSTR pszPath, size_t nMax, std::string* pOut);

enum class AppendResult { kWritten, kBusy, kFailed };

// Opens (creating with mode 0666 less the umask) and appends nBytes in one write under an
// exclusive lock. kBusy: another writer holds the lock now.
AppendResult AppendRecord(LPCSTR pszPath, const void* pData, size_t nBytes);

struct DirectoryEntry {
    std::string strName;
    DWORD dwAttributes = 0;
    ULONGLONG nSize = 0;
    LONGLONG nCreated = 0;  // seconds since 1970-01-01 UTC
    LONGLONG nModified = 0;
    LONGLONG nAccessed = 0;
};

// Appends the entries of directory pszDirectory ("" for the current one) to *pEntries, at most
// nMaxEntries of them. Without bBirthTimes, nCreated holds the modification time. False when
// the directory cannot be read.
bool ListDirectory(LPCSTR pszDirectory, size_t nMaxEntries, std::vector<DirectoryEntry>* pEntries,
                   bool bBirthTimes = true);

// The birth time of the file at pszPath (seconds since 1970) where the file system records it,
// else nModified.
LONGLONG EntryBirthTime(LPCSTR pszPath, LONGLONG nModified);

// Calls visit with the name of every entry of pszDirectory but "." and "..", reading the names
// only (no entry is looked at). False when the directory cannot be read.
bool VisitDirectoryNames(LPCSTR pszDirectory, const std::function<void(const char*)>& visit);

}  // namespace platform
