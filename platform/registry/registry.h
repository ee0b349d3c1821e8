// The registry: the Win32 registry calls the server makes, over one SQLite database file.
//
// Keys form a tree below three hives (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS);
// each key holds subkeys and typed values (REG_SZ, REG_DWORD, ... stored as bytes with their
// type). Names of keys and values are compared case-insensitively (ASCII letters only) and keep
// the case they were created with; a name has at most 255 characters and no backslash, while a
// path passed to the open and create calls may hold several names separated by backslashes.
// Subkeys enumerate in case-insensitive name order, values in creation order (rewriting a value
// keeps its place); deleting entry i of an enumeration moves the later ones down by one. A too
// small buffer gives ERROR_MORE_DATA with the size needed reported (names: the buffer size in
// characters including the NUL; data: bytes); the end of an enumeration gives
// ERROR_NO_MORE_ITEMS. Every call returns a Win32 error code.
//
// A key handle (HKEY) names the key itself, not its path: after the key is deleted every call on
// the handle except RegCloseKey gives ERROR_KEY_DELETED, even when a key of the same name is
// created again. Handles are process-wide (any thread may use one; the handle table takes its
// own lock) and belong to the caller, who closes them with RegCloseKey. The predefined hive
// handles need no closing.
//
// Where the data lives and who sees what: platform/registry/registry_path.h (the database location)
// and platform/registry/registry_transaction.h (scoped write transactions and read snapshots). Each
// thread has its own database connection; the calls are safe from any number of threads and
// processes at once. Reads of unchanged values are served from a per-thread cache without touching
// the database while no process has committed a change since (a write generation in shared memory).
//
// A process made by fork may use the registry (it opens connections of its own) provided that no
// thread of the parent was inside a registry call, transaction or snapshot at the fork: the
// database library's lock bookkeeping is copied into the child as it stood. Programs started
// with exec are not concerned.
#pragma once

#include <string>

#include "platform/registry/registry_path.h"
#include "platform/registry/registry_transaction.h"
#include "platform/types.h"

// ---- error codes used by the registry beyond platform/types.h ------------------------------
#ifndef ERROR_BUSY
#define ERROR_BUSY 170u  // the database stayed locked by another writer
#endif

// ---- predefined keys -----------------------------------------------------------------------
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

typedef DWORD REGSAM;

// ---- value types ---------------------------------------------------------------------------
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;

// ---- access masks (checked on every call made through a handle) -----------------------------
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// ---- create options and dispositions --------------------------------------------------------
constexpr DWORD REG_OPTION_RESERVED = 0;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;  // accepted; the key is kept like any other
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// ---- the calls -----------------------------------------------------------------------------
// Opening with a NULL or empty subkey gives a new handle to hKey's own key (never hKey itself),
// so every handle returned is the caller's to close.
LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegCloseKey(HKEY hKey);

// Deletes hKey\lpSubKey, which must have no subkeys (ERROR_ACCESS_DENIED otherwise); an empty
// lpSubKey deletes hKey's own key. Its values go with it.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);

// NULL or "" as the value name means the default value.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Counts and longest lengths (names in characters, data in bytes; NULs not counted). Keys have
// no class and no security descriptor here: both are reported as empty.
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime);

// Every call commits before it returns; flushing only checks the handle.
LONG RegFlushKey(HKEY hKey);

// A NULL or empty name, the local host name (optionally after two backslashes), "localhost" or
// "." open the local HKEY_LOCAL_MACHINE or HKEY_USERS (a new handle, closed with RegCloseKey).
// Any other machine is reached over ssh, its HKEY_LOCAL_MACHINE only
// (platform/registry/remote_registry.h): ERROR_BAD_NETPATH when it does not answer, and a name
// that fails the host check (platform/registry/remote_command.h) ERROR_INVALID_NAME before
// anything runs. Every call on a remote root or a key below it goes over the channel;
// RegCloseKey on the root ends it.
LONG RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult);

namespace platform {

// Our own helpers beside the Win32 calls.

// The full path of hKey's key, e.g. "HKEY_LOCAL_MACHINE\Software\Portolan", in stored case.
LONG GetRegistryKeyPath(HKEY hKey, std::string& path);

// Deletes hKey\lpSubKey with all its subkeys and values in one write (an empty subkey name
// deletes hKey's own key, never a hive). ERROR_FILE_NOT_FOUND when it does not exist.
LONG DeleteRegistryTree(HKEY hKey, LPCSTR lpSubKey);

// The hive handle for a root name: "HKEY_LOCAL_MACHINE" or "HKLM", "HKEY_CURRENT_USER" or
// "HKCU", "HKEY_USERS" or "HKU" (case-insensitive); NULL for anything else.
HKEY RegistryHiveFromName(const std::string& name);

// Test hook: how many SQL statements this thread has run on the registry so far.
unsigned long long RegistryStatementCount();

}  // namespace platform
