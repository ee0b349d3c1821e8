// The registry value operations through which the configuration code reads and writes its text
// values, and the copying of key handles.
//
// RegQueryString reads a value (whatever its type) as text, RegSetString writes a text as a
// REG_SZ value with its NUL, DuplicateRegKey opens a second handle to the key of a first one so
// that every copy of a registry-backed object closes its own. Each returns the registry's Win32
// error code (DuplicateRegKey: NULL on failure) and changes nothing else when it fails. No
// locks of their own; the registry is safe from any thread.
#pragma once

#include "platform/registry/registry.h"
#include "platform/string.h"

// Reads the value name of hKey into value, up to its first NUL and never past the bytes the
// registry returned (a value without a NUL is taken whole). On failure value is unchanged.
LONG RegQueryString(HKEY hKey, LPCSTR name, CString& value);

// Writes value as REG_SZ of GetLength() + 1 bytes, the terminating NUL included.
LONG RegSetString(HKEY hKey, LPCSTR name, const CString& value);

// A new handle with full access to hKey's key; NULL for NULL (without any call) or on failure.
HKEY DuplicateRegKey(HKEY hKey);
