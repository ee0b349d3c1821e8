// Operations on whole registry keys: emptying a key of its values, deleting a key with all its
// subkeys, and copying a key tree (the configuration savers empty keys before they write and
// remove stale subkeys; the whole-configuration save rotates its backups with the copy).
//
// Each runs as one registry transaction on the calling thread, so other threads and processes
// see the whole operation or nothing of it; what an operation did before it stopped at an entry
// it could not handle is kept. The key handles passed in stay the caller's.
#pragma once

#include "platform/registry/registry.h"

// Deletes every value of hKey. TRUE when the key has no values left; FALSE at the first value
// that cannot be deleted, or when the key cannot be enumerated.
BOOL RegDeleteAllValues(HKEY hKey);

// Deletes hParent\name with all its subkeys; FALSE when it is missing or when some subkey
// cannot be removed (the walk stops there).
BOOL RegDeleteKeyTree(HKEY hParent, LPCSTR name);

// Copies hSrcParent\src with its values and subkeys into hDstParent\dst, creating what is
// missing; what the destination has beyond the source stays. A source that cannot be opened
// or a destination that cannot be created copies nothing at that level. A destination inside
// the source's own tree (or the source itself) is refused and nothing is copied.
void RegCopyKeyTree(HKEY hSrcParent, LPCSTR src, HKEY hDstParent, LPCSTR dst);
