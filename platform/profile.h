// Profile (INI) files: GetPrivateProfileStringA, GetPrivateProfileIntA and
// WritePrivateProfileStringA.
//
// A profile file is text made of "[section]" lines, each followed by "key=value" lines; lines
// starting with ';' are comments. Section and key names compare without regard to ASCII case;
// names and values are read without the blanks around them, and a value in matching quotes
// ('...' or "...") is read without them. Files are read and written whole: a reader holds a
// shared flock on the file while it reads and a writer an exclusive one for its whole
// read-change-write, so concurrent writers of one file (threads or processes) never lose each
// other's entries and readers never see half a write. A file name is used as given (a name
// without a directory is taken relative to the current directory). Lines keep the line end the
// file already uses (LF for a new file); everything the writer does not change stays as it was.
//
// A value or key containing CR, LF or NUL is refused (FALSE, ERROR_INVALID_PARAMETER), as are a
// section name with CR, LF or ']' and a key with '=' or a leading '[' or ';', so text from
// outside can never add lines, keys or sections of its own. No state; no locks beyond the
// file locks above.
//
// A lock held by another (a thread or a process) is waited for in flock, which blocks the
// calling thread. A caller that must not block (a connection fiber) passes a pause function:
// the lock is then only tried, and the function is called between tries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace platform {

// Called after a try that found the file locked by another: it pauses and returns true to try
// again, or false to give up (a read then gives the default, as for a missing file; a write
// fails with the last error set).
typedef bool (*FileLockPause)();

}  // namespace platform

// The value of lpKeyName in section lpAppName, or lpDefault (NULL: empty, trailing blanks
// removed) when there is none, copied into lpReturnedString and cut to nSize - 1 characters.
// With lpKeyName NULL: the key names of the section; with lpAppName NULL: the section names;
// each then ends in a NUL and the list in a second NUL, and a list that does not fit is cut,
// still ending in two NULs, and nSize - 2 is returned. Returns the characters copied, without
// the final NUL.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName,
                               platform::FileLockPause pfnPause = nullptr);

namespace platform {
// Every "key=value" entry of the section (the first section of that name), in file order, key
// and value read as GetPrivateProfileStringA reads them: what a reader that looks up many keys
// of one section reads once. False when the file cannot be read (no entries then).
bool ReadProfileSection(LPCSTR pszFile, LPCSTR pszSection,
                        std::vector<std::pair<std::string, std::string>>* pEntries,
                        FileLockPause pfnPause = nullptr);
}  // namespace platform

// The value read as a decimal number (or 0x... hexadecimal), with an optional sign; nDefault
// when the key is missing; 0 when the value does not start with a number.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName,
                           platform::FileLockPause pfnPause = nullptr);

// Writes "key=value" into the section, replacing the key's value or adding the key at the end
// of the section, and the section at the end of the file; the file is created when missing.
// lpString NULL deletes the key; lpKeyName NULL deletes the whole section; all three NULL only
// flushes (nothing is cached: TRUE). lpAppName NULL otherwise fails. FALSE with the last
// error set on failure.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName, platform::FileLockPause pfnPause = nullptr);
