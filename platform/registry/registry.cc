// The Win32 registry calls: argument checks, handles and buffers here; storage in
// platform/registry_store.
#include "platform/registry/registry.h"

#include "platform/heap.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/registry/registry_handles.h"
#include "platform/registry/registry_names.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/remote_registry.h"

using platform::registry_detail::Connection;
using platform::registry_detail::HandleTarget;
using platform::registry_detail::IsRemoteHandle;
using platform::registry_detail::KeyId;

namespace {

using CallKind = Connection::CallKind;

// Runs fn(connection) as one registry call on this thread's connection (taken from the pool of
// idle ones and given back afterwards, platform/registry/registry_pool.h). The connection and its
// caches outlive any worker's or fiber's private heap, so everything a call allocates comes from
// the process heap.
template <class Fn>
LONG Call(CallKind kind, Fn&& fn) {
    // Declared outside the inner block so that it also covers ReleaseForThisThread and lasts until
    // the return.
    platform::ProcessHeapScope processHeap;
    LONG rc = ERROR_SUCCESS;
    {
        // The block ends the life of this shared_ptr before ReleaseForThisThread runs, so the
        // call's own reference is gone by then. When no connection can be had, the reason is the
        // code that ForThisThread put into rc.
        const std::shared_ptr<Connection> connection = Connection::ForThisThread(rc);
        if (!connection) {
            return rc;
        }
        rc = connection->Run(kind, fn);
    }
    // Back to the pool unless a transaction or snapshot of this thread still holds it.
    Connection::ReleaseForThisThread();
    return rc;
}

// Resolves the handle hKey into base and splits the path lpSubKey below it into names.
LONG ResolvePath(HKEY hKey, LPCSTR lpSubKey, HandleTarget& base,
                 std::vector<std::string_view>& names) {
    // The access argument is 0 because no particular right is asked for here; a caller that needs
    // one tests base.access itself, as RegCreateKeyExA does. The names are string views, not
    // copies, so the text they refer to has to last until the walk is done.
    const LONG rc = platform::registry_detail::ResolveKeyHandle(hKey, 0, base);
    return rc != ERROR_SUCCESS ? rc : platform::registry_detail::SplitKeyPath(lpSubKey, names);
}

// Checks that base still exists (ERROR_KEY_DELETED), then follows names down from it;
// ERROR_FILE_NOT_FOUND at the first one missing.
LONG Walk(Connection& connection, KeyId base, const std::vector<std::string_view>& names,
          KeyId& key) {
    // Without names the result is base itself. When a name is missing, key stays at the last key
    // found: for A\B with B missing it holds A. Callers therefore use key only after
    // ERROR_SUCCESS, or set it again.
    key = base;
    const LONG check = connection.RequireKey(base);
    if (check != ERROR_SUCCESS) {
        return check;
    }
    for (const std::string_view name : names) {
        KeyId child = 0;
        const LONG rc = connection.FindChild(key, name, child);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        // FindChild reports a missing child as id 0 together with ERROR_SUCCESS, so the id has to
        // be tested apart from the return code.
        if (child == 0) {
            return ERROR_FILE_NOT_FOUND;
        }
        key = child;
    }
    return ERROR_SUCCESS;
}

// Finds hKey\lpSubKey and deletes it with remove, in one write call (RegDeleteKeyA and
// DeleteRegistryTree).
LONG DeleteAtPath(HKEY hKey, LPCSTR lpSubKey, LONG (Connection::*remove)(KeyId)) {
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (IsRemoteHandle(hKey)) {
        // The member pointer means nothing to the remote side, so it is turned into a flag: true
        // for the whole tree (DeleteRegistryTree), false for the single key (RegDeleteKeyA).
        return platform::registry_detail::RemoteDeleteKey(hKey, lpSubKey,
                                                          remove == &Connection::DeleteKeyTree);
    }
    HandleTarget base;
    std::vector<std::string_view> names;
    const LONG rc = ResolvePath(hKey, lpSubKey, base, names);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Walk and removal share one write call, so the id that was found is used at once and not
    // carried over into a second call. A path that yields no names removes the key of hKey itself.
    return Call(CallKind::kWrite, [&](Connection& c) -> LONG {
        KeyId key = 0;
        const LONG step = Walk(c, base.key, names, key);
        return step != ERROR_SUCCESS ? step : (c.*remove)(key);
    });
}

// The access mask a handle gets: MAXIMUM_ALLOWED means all of it.
DWORD GrantedAccess(REGSAM desired) {
    // RegOpenKeyA and RegCreateKeyA ask for MAXIMUM_ALLOWED and so get KEY_ALL_ACCESS; without
    // that bit the mask is kept exactly as asked.
    return (desired & MAXIMUM_ALLOWED) != 0 ? KEY_ALL_ACCESS : desired;
}

// Copies a name into a caller's buffer of *count characters; on success *count is the length
// without the NUL, on ERROR_MORE_DATA the buffer size needed with it.
LONG CopyName(const std::string& name, LPSTR buffer, DWORD& count) {
    // Equality also fails, because the NUL needs a place: "Port" with count 4 gives
    // ERROR_MORE_DATA and count 5, while with count 5 it is copied and count becomes 4. The buffer
    // is untouched on failure.
    if (count <= name.size()) {
        count = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    count = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies data into a caller's buffer of *size bytes (none when data is NULL: only the size).
LONG CopyData(const std::string& bytes, LPBYTE data, LPDWORD size) {
    // Callers have already refused a data buffer without a size, so a NULL size means that the
    // caller wants no data at all.
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (data != nullptr) {
        // Nothing is copied in part: 10 bytes for a buffer of 4 leave the buffer alone, set the
        // size to 10 and return ERROR_MORE_DATA. With data NULL this test is skipped, and the same
        // size comes back with ERROR_SUCCESS.
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed != 0) {
            std::memcpy(data, bytes.data(), needed);
        }
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// Splits the 64-bit count into the two halves of a FILETIME: 0x100000002 gives low 2 and high 1. A
// NULL time is accepted because the callers pass their optional output straight through.
void StoreFileTime(uint64_t ticks, FILETIME* time) {
    if (time != nullptr) {
        time->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
        time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    }
}

// A NULL name stands for the key's unnamed value, the same as "". The test is needed because a
// string_view must not be built from a null char pointer.
std::string_view ValueName(LPCSTR name) {
    return name == nullptr ? std::string_view() : name;
}

bool IsLocalMachineName(LPCSTR machine) {
    if (machine == nullptr) {
        return true;
    }
    std::string_view name(machine);
    // Strips the leading backslashes of the \\NAME form. A name made of backslashes alone becomes
    // empty and counts as this machine, like NULL.
    while (!name.empty() && name.front() == '\\') {
        name.remove_prefix(1);
    }
    if (name.empty() || name == "." || platform::registry_detail::NamesEqual(name, "localhost")) {
        return true;
    }
    // One byte less than the array is offered, so the last byte stays zero and the name is
    // terminated even if gethostname cuts it without adding a NUL.
    char host[256] = {};
    // Without a host name to compare with, the machine counts as another one, and
    // RegConnectRegistryA takes the remote way.
    if (gethostname(host, sizeof host - 1) != 0) {
        return false;
    }
    const std::string_view full(host);
    // The part before the first dot also matches: on host "db.lan" both "db.lan" and "db" are
    // local. Without a dot, find returns npos and substr keeps the whole name. It does not work
    // the other way round: on host "db" the name "db.lan" is not local.
    const std::string_view shortName = full.substr(0, full.find('.'));
    return platform::registry_detail::NamesEqual(name, full) ||
           platform::registry_detail::NamesEqual(name, shortName);
}

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                   PHKEY phkResult) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    // The result is cleared before this branch, so a failure found later on the local way leaves a
    // null handle and not an old value.
    if (IsRemoteHandle(hKey)) {
        return platform::registry_detail::RemoteOpenKey(hKey, lpSubKey, samDesired, phkResult);
    }
    HandleTarget base;
    std::vector<std::string_view> names;
    LONG rc = ResolvePath(hKey, lpSubKey, base, names);
    KeyId key = 0;
    if (rc == ERROR_SUCCESS) {
        rc = Call(CallKind::kRead,
                  [&](Connection& c) -> LONG { return Walk(c, base.key, names, key); });
    }
    // The handle is made from the key's id after the read call has ended, so the key can be
    // deleted while the handle is still open. That is why calls on a handle, such as
    // RegQueryValueExA, check the id with RequireKey first.
    if (rc == ERROR_SUCCESS) {
        *phkResult = platform::registry_detail::NewKeyHandle(key, GrantedAccess(samDesired));
    }
    return rc;
}

// Asks for MAXIMUM_ALLOWED, so on the local way the handle carries KEY_ALL_ACCESS and passes the
// access checks of later calls.
LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/,
                     DWORD /*dwOptions*/, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    if (phkResult == nullptr || lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    if (IsRemoteHandle(hKey)) {
        return platform::registry_detail::RemoteCreateKey(hKey, lpSubKey, samDesired, phkResult,
                                                          lpdwDisposition);
    }
    HandleTarget base;
    std::vector<std::string_view> names;
    LONG rc = ResolvePath(hKey, lpSubKey, base, names);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Most creates find the key there already: try that as a read before taking the write lock.
    KeyId key = 0;
    // Becomes true once the write call below tries to create a key, and decides the disposition
    // reported at the end.
    bool created = false;
    rc =
        Call(CallKind::kRead, [&](Connection& c) -> LONG { return Walk(c, base.key, names, key); });
    // Only a missing key leads on to the write call; other errors of the walk go back to the
    // caller unchanged.
    if (rc == ERROR_FILE_NOT_FOUND) {
        // The right to create is tested only now, so a handle without KEY_CREATE_SUB_KEY can still
        // open a key that exists through this function.
        if ((base.access & KEY_CREATE_SUB_KEY) == 0) {
            return ERROR_ACCESS_DENIED;
        }
        // The path is walked again from base because it may have changed since the read call
        // ended. Key has to be set back as well, since the failed walk left it partway down. For
        // A\B\C with only A present, A is found and B and C are created; if another caller has
        // made them all meanwhile, created stays false and the result is REG_OPENED_EXISTING_KEY.
        rc = Call(CallKind::kWrite, [&](Connection& c) -> LONG {
            LONG step = c.RequireKey(base.key);
            key = base.key;
            for (size_t i = 0; step == ERROR_SUCCESS && i < names.size(); ++i) {
                KeyId child = 0;
                step = c.FindChild(key, names[i], child);
                if (step == ERROR_SUCCESS && child == 0) {
                    step = c.CreateChild(key, names[i], child);
                    created = true;
                }
                // After a failed step child may be 0, but the loop then stops and key is not used.
                key = child;
            }
            return step;
        });
    }
    if (rc == ERROR_SUCCESS) {
        *phkResult = platform::registry_detail::NewKeyHandle(key, GrantedAccess(samDesired));
        if (lpdwDisposition != nullptr) {
            *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
    }
    return rc;
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    // RegCreateKeyExA refuses a NULL path, so NULL is passed on as an empty one.
    return RegCreateKeyExA(hKey, lpSubKey == nullptr ? "" : lpSubKey, 0, nullptr,
                           REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, nullptr, phkResult, nullptr);
}

LONG RegCloseKey(HKEY hKey) {
    if (IsRemoteHandle(hKey)) {
        return platform::registry_detail::RemoteCloseKey(hKey);
    }
    // A local handle is closed without Call: no connection is taken and no stored key is looked
    // up, so this does not report ERROR_KEY_DELETED itself.
    return platform::registry_detail::CloseKeyHandle(hKey);
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    // Shares the path handling with DeleteRegistryTree and differs in the removal function passed.
    return DeleteAtPath(hKey, lpSubKey, &Connection::DeleteLeafKey);
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    if (IsRemoteHandle(hKey)) {
        return platform::registry_detail::RemoteDeleteValue(hKey, lpValueName);
    }
    HandleTarget target;
    const LONG rc = platform::registry_detail::ResolveKeyHandle(hKey, KEY_SET_VALUE, target);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const std::string_view name = ValueName(lpValueName);
    return Call(CallKind::kWrite, [&](Connection& c) -> LONG {
        // Checked before the name, so a deleted key is reported as such even when the name is
        // invalid too.
        const LONG check = c.RequireKey(target.key);
        if (check != ERROR_SUCCESS) {
            return check;
        }
        // RegSetValueExA refuses such a name on a local key, so here it is answered as a value
        // that is not there and not as a bad parameter.
        return platform::registry_detail::IsValidValueName(name) ? c.RemoveValue(target.key, name)
                                                                 : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD /*lpReserved*/, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    // A buffer without its size cannot be filled within bounds. The opposite, a size without a
    // buffer, is allowed and asks for the size only.
    if (lpData != nullptr && lpcbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    bool found = false;
    DWORD type = 0;
    std::string data;
    LONG rc = ERROR_SUCCESS;
    if (IsRemoteHandle(hKey)) {
        rc = platform::registry_detail::RemoteQueryValue(hKey, lpValueName, &type, &data);
        // A missing value is turned into ERROR_SUCCESS with found false, the form in which the
        // local branch reports it, so that the code after both branches serves them alike.
        found = rc == ERROR_SUCCESS;
        rc = rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    } else {
        HandleTarget target;
        rc = platform::registry_detail::ResolveKeyHandle(hKey, KEY_QUERY_VALUE, target);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        const std::string_view name = ValueName(lpValueName);
        rc = Call(CallKind::kRead, [&](Connection& c) -> LONG {
            const LONG check = c.RequireKey(target.key);
            // For an invalid name this returns ERROR_SUCCESS with found still false, which becomes
            // ERROR_FILE_NOT_FOUND below.
            if (check != ERROR_SUCCESS || !platform::registry_detail::IsValidValueName(name)) {
                return check;
            }
            return c.GetValue(target.key, name, found, type, data);
        });
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    if (!found) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Set before the copy, so the caller learns the type even when the buffer is too small or only
    // the size was asked for.
    if (lpType != nullptr) {
        *lpType = type;
    }
    return CopyData(data, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                    const BYTE* lpData, DWORD cbData) {
    if (IsRemoteHandle(hKey)) {
        if (lpData == nullptr && cbData != 0) {
            return ERROR_INVALID_PARAMETER;
        }
        return platform::registry_detail::RemoteSetValue(
            hKey, lpValueName, dwType,
            std::string_view(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0));
    }
    HandleTarget target;
    const LONG rc = platform::registry_detail::ResolveKeyHandle(hKey, KEY_SET_VALUE, target);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    const std::string_view name = ValueName(lpValueName);
    // Tested after the handle, so a bad handle is reported ahead of a bad name or a NULL buffer
    // with a length. NULL with length 0 passes and stores an empty value.
    if (!platform::registry_detail::IsValidValueName(name) || (lpData == nullptr && cbData != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::string_view data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    // The view points into the caller's buffer, which therefore has to stay unchanged until this
    // call returns.
    return Call(CallKind::kWrite, [&](Connection& c) -> LONG {
        const LONG check = c.RequireKey(target.key);
        return check != ERROR_SUCCESS ? check : c.PutValue(target.key, name, dwType, data);
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                   LPDWORD /*lpReserved*/, LPSTR lpClass, LPDWORD lpcchClass,
                   FILETIME* lpftLastWriteTime) {
    // The name buffer and its count are both required; a class buffer is optional but needs its
    // count.
    if (lpName == nullptr || lpcchName == nullptr ||
        (lpClass != nullptr && lpcchClass == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string name;
    uint64_t lastWrite = 0;
    LONG rc = ERROR_SUCCESS;
    if (IsRemoteHandle(hKey)) {
        rc = platform::registry_detail::RemoteEnumKey(hKey, dwIndex, &name, &lastWrite);
    } else {
        HandleTarget target;
        rc = platform::registry_detail::ResolveKeyHandle(hKey, KEY_ENUMERATE_SUB_KEYS, target);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        // The position is looked up afresh in each call, and no snapshot is held here between
        // calls. A caller that deletes or adds keys while counting dwIndex up should not expect
        // the positions to stay the same.
        rc = Call(CallKind::kRead, [&](Connection& c) -> LONG {
            const LONG check = c.RequireKey(target.key);
            return check != ERROR_SUCCESS ? check
                                          : c.EnumChild(target.key, dwIndex, name, lastWrite);
        });
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    rc = CopyName(name, lpName, *lpcchName);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Keys have no stored class here, so the answer is an empty string, which still needs one
    // character for its NUL. When that fails, the name is already copied and *lpcchName holds its
    // length, so a caller has to set the count again before it retries.
    if (lpClass != nullptr) {
        if (*lpcchClass == 0) {
            *lpcchClass = 1;
            return ERROR_MORE_DATA;
        }
        lpClass[0] = '\0';
    }
    if (lpcchClass != nullptr) {
        *lpcchClass = 0;
    }
    StoreFileTime(lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    // The count is a local copy because this form takes the size by value. On ERROR_MORE_DATA the
    // size needed is therefore lost, and the caller has to pick a larger buffer itself.
    DWORD count = cchName;
    return RegEnumKeyExA(hKey, dwIndex, lpName, &count, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD /*lpReserved*/, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    platform::registry_detail::ValueRecord value;
    LONG rc = ERROR_SUCCESS;
    if (IsRemoteHandle(hKey)) {
        rc = platform::registry_detail::RemoteEnumValue(hKey, dwIndex, &value);
    } else {
        HandleTarget target;
        rc = platform::registry_detail::ResolveKeyHandle(hKey, KEY_QUERY_VALUE, target);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        rc = Call(CallKind::kRead, [&](Connection& c) -> LONG {
            const LONG check = c.RequireKey(target.key);
            return check != ERROR_SUCCESS ? check : c.EnumValue(target.key, dwIndex, value);
        });
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Given before either copy, so the type is known even when one of the buffers is too small.
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    const LONG nameRc = CopyName(value.name, lpValueName, *lpcchValueName);
    if (nameRc != ERROR_SUCCESS) {
        // With the name buffer too small, the data size is reported as well, so one failed call
        // tells the caller both sizes. The data buffer is not touched.
        if (lpcbData != nullptr) {
            *lpcbData = static_cast<DWORD>(value.data.size());
        }
        return nameRc;
    }
    // If only the data does not fit, the name has been copied and its count now excludes the NUL.
    // For "Port" in a buffer of 16 the count is 4; a retry with 4 would fail, because 5 are
    // needed, so it has to be set to 16 again.
    return CopyData(value.data, lpData, lpcbData);
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD /*lpReserved*/,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
    if (lpClass != nullptr && lpcchClass == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    platform::registry_detail::KeyInfo info;
    LONG rc = ERROR_SUCCESS;
    if (IsRemoteHandle(hKey)) {
        rc = platform::registry_detail::RemoteQueryInfo(hKey, &info);
    } else {
        HandleTarget target;
        rc = platform::registry_detail::ResolveKeyHandle(hKey, KEY_QUERY_VALUE, target);
        if (rc != ERROR_SUCCESS) {
            return rc;
        }
        rc = Call(CallKind::kRead,
                  [&](Connection& c) -> LONG { return c.GetKeyInfo(target.key, info); });
    }
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Has to come before the loop, which overwrites *lpcchClass with 0. Unlike in RegEnumKeyExA, a
    // class buffer of size 0 is no error and is left alone.
    if (lpClass != nullptr && *lpcchClass > 0) {
        lpClass[0] = '\0';
    }
    // Pairs each optional output with its value, so that a single NULL test serves them all. The
    // class lengths and the security descriptor size are reported as 0.
    for (auto [out, value] :
         {std::pair{lpcchClass, DWORD{0}}, std::pair{lpcSubKeys, info.subkeys},
          std::pair{lpcbMaxSubKeyLen, info.maxSubkeyName}, std::pair{lpcbMaxClassLen, DWORD{0}},
          std::pair{lpcValues, info.values}, std::pair{lpcbMaxValueNameLen, info.maxValueName},
          std::pair{lpcbMaxValueLen, info.maxValueData},
          std::pair{lpcbSecurityDescriptor, DWORD{0}}}) {
        if (out != nullptr) {
            *out = value;
        }
    }
    StoreFileTime(info.lastWrite, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY hKey) {
    if (IsRemoteHandle(hKey)) {
        return platform::registry_detail::RemoteFlush(hKey);
    }
    HandleTarget target;
    const LONG rc = platform::registry_detail::ResolveKeyHandle(hKey, 0, target);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    // Writes nothing: a read call checks that the key still exists, and its result is the answer.
    return Call(CallKind::kRead, [&](Connection& c) -> LONG { return c.RequireKey(target.key); });
}

LONG RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    if (!IsLocalMachineName(lpMachineName)) {
        // Another machine is reached only over ssh, and only its HKEY_LOCAL_MACHINE; a name
        // that could change what the command does is refused before anything runs.
        if (hKey != HKEY_LOCAL_MACHINE) {
            return ERROR_INVALID_HANDLE;
        }
        return platform::registry_detail::ConnectRemoteRegistry(lpMachineName, phkResult);
    }
    // On this machine both hives can be opened, while the remote branch above accepts
    // HKEY_LOCAL_MACHINE alone.
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS) {
        return ERROR_INVALID_HANDLE;
    }
    const KeyId hive = platform::registry_detail::HiveKey(hKey);
    const LONG rc =
        Call(CallKind::kRead, [&](Connection& c) -> LONG { return c.RequireKey(hive); });
    // The function has no parameter for the access wanted, so the handle gets all of it.
    if (rc == ERROR_SUCCESS) {
        *phkResult = platform::registry_detail::NewKeyHandle(hive, KEY_ALL_ACCESS);
    }
    return rc;
}

namespace platform {

LONG GetRegistryKeyPath(HKEY hKey, std::string& path) {
    if (IsRemoteHandle(hKey)) {
        return registry_detail::RemoteKeyPath(hKey, &path);
    }
    registry_detail::HandleTarget target;
    const LONG rc = registry_detail::ResolveKeyHandle(hKey, 0, target);
    if (rc != ERROR_SUCCESS) {
        return rc;
    }
    return Call(CallKind::kRead, [&](Connection& c) -> LONG {
        std::vector<std::string> names;
        // Climbs from the key to its root. ParentOf gets key both as the id to look up and as the
        // place for the parent's id, and a parent of 0 ends the loop.
        for (KeyId key = target.key; key != 0;) {
            std::string name;
            const LONG step = c.ParentOf(key, key, name);
            if (step != ERROR_SUCCESS) {
                return step;
            }
            names.push_back(std::move(name));
        }
        // The old path is dropped only after the whole climb has succeeded, so a failed step
        // leaves the caller's string as it was. The names were gathered from the bottom up and are
        // joined in reverse: C, B, A become A\B\C.
        path.clear();
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            if (!path.empty()) {
                path += '\\';
            }
            path += *name;
        }
        return ERROR_SUCCESS;
    });
}

LONG DeleteRegistryTree(HKEY hKey, LPCSTR lpSubKey) {
    // An empty lpSubKey is not refused as NULL is; if it yields no names, the tree that goes
    // starts at the key of hKey itself.
    return DeleteAtPath(hKey, lpSubKey, &Connection::DeleteKeyTree);
}

HKEY RegistryHiveFromName(const std::string& name) {
    static const struct {
        const char* full;
        const char* brief;
        HKEY hive;
    } kHives[] = {
        {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
        {"HKEY_USERS", "HKU", HKEY_USERS},
    };
    // Both the full and the brief name are accepted. Other text, including a hive name followed by
    // a path, gives nullptr, so callers have to split off the path first and test the result.
    for (const auto& entry : kHives) {
        if (registry_detail::NamesEqual(name, entry.full) ||
            registry_detail::NamesEqual(name, entry.brief)) {
            return entry.hive;
        }
    }
    return nullptr;
}

unsigned long long RegistryStatementCount() {
    return Connection::StatementCount();
}

}  // namespace platform
