// Private files of one program run: a fresh directory only its owner can enter, files created
// new inside it, and their removal.
//
// MakePrivateDirectory makes a directory named prefix, the server's process id, '-' and six
// random characters under the temporary directory (TMPDIR, else /tmp), mode 0700, owned by the
// calling thread's effective user (so a thread acting as an account makes it for that account).
// CreatePrivateFile creates a file that must not exist yet (O_EXCL, O_NOFOLLOW), mode 0600.
// OpenRegularFile opens an existing file for reading without following a symbolic link and
// refuses anything but a regular file (a program must not make the server read a device, a
// pipe or another file through a link). RemovePrivateDirectory removes a directory with
// everything in it, never following links. RemoveStaleDirectories removes the directories of
// that prefix that a server process which no longer runs left behind.
//
// No state; no locks.
#pragma once

#include "platform/process.h"
#include "platform/string.h"
#include "platform/types.h"

namespace platform {

// The path of the new directory, or empty with the last error set.
CString MakePrivateDirectory(LPCSTR prefix);
// A new file's descriptor (close-on-exec), or -1 with the last error set.
int CreatePrivateFile(LPCSTR path);
// A regular file opened for reading, or -1 with the last error set.
int OpenRegularFile(LPCSTR path);
// Writes all n bytes; FALSE with the last error set.
BOOL WriteAll(int fd, const void* pData, size_t n);
// Up to n bytes: the count, 0 at the end, -1 with the last error set.
int ReadSome(int fd, void* pBuffer, size_t n);
void RemovePrivateDirectory(LPCSTR path);
void RemoveStaleDirectories(LPCSTR prefix);
// Seconds to add to UTC to reach the local time now (daylight saving included).
long LocalUtcOffsetSeconds();

}  // namespace platform
