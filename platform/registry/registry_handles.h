// The process-wide table of registry key handles.
//
// An HKEY is a number that the table maps to {key id, access mask, epoch}. Numbers are never
// handed out twice, so a stale or closed handle is recognised (ERROR_INVALID_HANDLE) instead of
// reaching another key; handles made before the registry path was switched are stale too. The
// three hive handles are fixed numbers outside the table, valid in every epoch, with all access.
// The table is guarded by one shared mutex (lookups share it).
#pragma once

#include "platform/registry/registry_store.h"
#include "platform/types.h"

namespace platform::registry_detail {

struct HandleTarget {
    KeyId key = 0;
    DWORD access = 0;
};

// A new handle for key, with the given access.
HKEY NewKeyHandle(KeyId key, DWORD access);

// Resolves a handle, checking that it grants every bit of required. ERROR_INVALID_HANDLE for an
// unknown or stale handle, ERROR_ACCESS_DENIED for missing access.
LONG ResolveKeyHandle(HKEY handle, DWORD required, HandleTarget& target);

// Closes a handle; the hives close as a no-op.
LONG CloseKeyHandle(HKEY handle);

// The key id of a hive handle, or 0 when handle is not a hive.
KeyId HiveKey(HKEY handle);

}  // namespace platform::registry_detail
