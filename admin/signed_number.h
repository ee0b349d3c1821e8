// The exchange of a signed setting (a connection limit, a message limit) shown as an unsigned
// number: what is below nMin shows as nMin; saving takes nMin to nMax.
#pragma once

#include <algorithm>

#include "admin/data_exchange.h"

namespace admin {

inline void DDX_SignedNumber(CDataExchange* pDX, int nId, LONG& value, DWORD nMin, DWORD nMax) {
    DWORD dwValue = static_cast<DWORD>(std::max<LONG>(value, static_cast<LONG>(nMin)));
    DDX_Number(pDX, nId, dwValue, nMin, nMax);
    if (pDX->m_bSaveAndValidate && pDX->Active()) {
        value = static_cast<LONG>(dwValue);
    }
}

}  // namespace admin
