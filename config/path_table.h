// CRegPathTable: the HTTP path table (a request path and the target it is answered with) of
// every HTTP site and of the HTTP service. A CRegStringTable whose entries may be longer: names
// and texts of up to 255 characters load (the first value with a longer name or text ends the
// load). Lookups, locks, parents and assignment are those of CRegStringTable.
#pragma once

#include "config/string_table.h"

class CRegPathTable : public CRegStringTable {
  public:
    CRegPathTable() = default;
    CRegPathTable& operator=(const CRegPathTable& source) {
        CRegStringTable::operator=(source);
        return *this;
    }

    // Empties the table, then reads every value of m_hKey with 256-character name and 256-byte
    // data buffers.
    void Load() override;
    // The string table's save: one REG_SZ value per entry. FALSE on any failure.
    BOOL SaveToRegistry(HKEY hParent, LPCSTR subkey) override;
};
