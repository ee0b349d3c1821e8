// The process-wide registry handle table.
#include "platform/registry/registry_handles.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/registry/registry.h"
#include "platform/registry/registry_path.h"

namespace platform::registry_detail {

namespace {

// Maps handle numbers to key ids and granted access for the whole process. Hive handles are
// answered through HiveKey without touching the table; NewKeyHandle enters the others,
// ResolveKeyHandle looks them up and CloseKeyHandle erases them, under one shared mutex. An entry
// made under an earlier path epoch stays until it is closed but no longer resolves.
struct HandleEntry {
    KeyId key;
    DWORD access;
    unsigned long long epoch;
};

struct HandleTable {
    std::shared_mutex mutex;
    std::unordered_map<uintptr_t, HandleEntry> entries;
    uintptr_t next = 0x10000;  // well below the hive numbers; steps of 4 like Win32 handles
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

}  // namespace

KeyId HiveKey(HKEY handle) {
    if (handle == HKEY_LOCAL_MACHINE) {
        return kLocalMachineKey;
    }
    if (handle == HKEY_CURRENT_USER) {
        return kCurrentUserKey;
    }
    if (handle == HKEY_USERS) {
        return kUsersKey;
    }
    return 0;
}

HKEY NewKeyHandle(KeyId key, DWORD access) {
    HandleTable& table = Table();
    std::unique_lock<std::shared_mutex> lock(table.mutex);
    const uintptr_t value = table.next;
    table.next += 4;
    if (table.next >= 0x80000000u) {
        table.next = 0x100000000ull;  // skip the range of the hive numbers
    }
    table.entries[value] = HandleEntry{key, access, RegistryEpoch()};
    return reinterpret_cast<HKEY>(value);
}

LONG ResolveKeyHandle(HKEY handle, DWORD required, HandleTarget& target) {
    if (const KeyId hive = HiveKey(handle)) {
        target = HandleTarget{hive, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    HandleTable& table = Table();
    std::shared_lock<std::shared_mutex> lock(table.mutex);
    const auto found = table.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table.entries.end() || found->second.epoch != RegistryEpoch()) {
        return ERROR_INVALID_HANDLE;
    }
    // Filled before the access check, so target names the key even when ERROR_ACCESS_DENIED comes
    // back; an unknown or stale handle leaves it as it was.
    target = HandleTarget{found->second.key, found->second.access};
    // A KEY_READ handle (0x20019) asked for KEY_SET_VALUE (0x0002) has no common bit and is
    // refused.
    return (target.access & required) == required ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The epoch is not compared here, so a handle retired by a path switch can still be closed and its
// entry freed.
LONG CloseKeyHandle(HKEY handle) {
    if (HiveKey(handle) != 0) {
        return ERROR_SUCCESS;
    }
    HandleTable& table = Table();
    std::unique_lock<std::shared_mutex> lock(table.mutex);
    return table.entries.erase(reinterpret_cast<uintptr_t>(handle)) != 0 ? ERROR_SUCCESS
                                                                         : ERROR_INVALID_HANDLE;
}

}  // namespace platform::registry_detail
