/*
 * Reuses the string table's load and save, with its own buffer sizes.
 */
#include "config/path_table.h"

void CRegPathTable::Load() {
    LoadValues(256, 256, nullptr);
}

BOOL CRegPathTable::SaveToRegistry(HKEY hParent, LPCSTR subkey) {
    return CRegStringTable::SaveToRegistry(hParent, subkey);
}
