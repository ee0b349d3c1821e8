// Roots of other machines' registries: RegConnectRegistryA for a remote machine starts ssh
// (the command of platform/registry/remote_command.h, through platform::StartProcess with the
// program's own environment, so its keys and agent) with "portolan-reg --stdio" on the far
// side, and hands out a root whose calls travel over that channel as framed requests
// (platform/registry/registry_protocol.h). The calls in platform/registry/registry.h and the
// sealed-string calls of platform/secret_seal.h hand every handle for which IsRemoteHandle
// holds to the functions here; the far side checks names, types and access as it would for a
// local caller. Secrets are sealed and opened on the far side, with its key: here they exist
// only in the caller's buffers and inside the channel, and are never logged.
//
// Transactions and snapshots: the first remote call made while the thread has RegistryTransaction
// or RegistrySnapshot levels open opens the same levels on the far side (registry_scopes.h); each
// level's end commits or rolls back there too, before the local commit. While one thread has
// levels open on a channel, calls from other threads on it get ERROR_BUSY.
//
// Ownership: the root and every key opened below it share the channel; RegCloseKey on the root
// ends it (standard input closed, 5 s for ssh to end, then its process group killed; reaped
// either way), and the other handles then fail with ERROR_BROKEN_PIPE. A request whose answer
// does not come within 30 s, or a channel that breaks, ends the channel the same way: the far
// side rolls back whatever was open.
//
// Calls block the calling thread while the far side answers (window or helper threads, never a
// fiber). Locks: the handle table has one mutex; each channel one, held for a request and its
// answer; a channel's lock is never taken while holding the table's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/registry_store.h"
#include "platform/types.h"

namespace platform {

// Test switch: from now on every channel breaks (its ssh killed) when it is about to send the
// write request that comes after nWrites more; a negative count switches it off.
void CutRemoteRegistryAfterWrites(int nWrites);

}  // namespace platform

namespace platform::registry_detail {

bool IsRemoteHandle(HKEY hKey);

// Starts the channel and returns its root, the far side's HKEY_LOCAL_MACHINE. ERROR_INVALID_NAME
// for a name refused before ssh runs; ERROR_BAD_NETPATH when the far side did not answer (ssh
// missing, host unknown, key refused, no portolan-reg there).
LONG ConnectRemoteRegistry(LPCSTR pszMachine, PHKEY phkResult);

LONG RemoteOpenKey(HKEY hKey, LPCSTR pszSubKey, DWORD samDesired, PHKEY phkResult);
LONG RemoteCreateKey(HKEY hKey, LPCSTR pszSubKey, DWORD samDesired, PHKEY phkResult,
                     LPDWORD pdwDisposition);
LONG RemoteCloseKey(HKEY hKey);
LONG RemoteDeleteKey(HKEY hKey, LPCSTR pszSubKey, bool bTree);
LONG RemoteDeleteValue(HKEY hKey, LPCSTR pszName);
LONG RemoteQueryValue(HKEY hKey, LPCSTR pszName, DWORD* pType, std::string* pData);
LONG RemoteSetValue(HKEY hKey, LPCSTR pszName, DWORD dwType, std::string_view data);
LONG RemoteEnumKey(HKEY hKey, DWORD dwIndex, std::string* pName, uint64_t* pLastWrite);
LONG RemoteEnumValue(HKEY hKey, DWORD dwIndex, ValueRecord* pValue);
LONG RemoteQueryInfo(HKEY hKey, KeyInfo* pInfo);
LONG RemoteKeyPath(HKEY hKey, std::string* pPath);
LONG RemoteFlush(HKEY hKey);
LONG RemoteSetSealed(HKEY hKey, LPCSTR pszName, std::string_view plain);
LONG RemoteQuerySealed(HKEY hKey, LPCSTR pszName, std::string* pPlain);

}  // namespace platform::registry_detail
