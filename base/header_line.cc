/*
 * Measures both halves of a line in place, then copies them out together.
 */
#include "base/header_line.h"

#include <cstring>
#include <utility>

void SplitHeaderLine(CString& name, CString& value, LPCSTR line) {
    if (line == nullptr) {
        name.Empty();
        value.Empty();
        return;
    }
    const size_t nNameLength = std::strcspn(line, core::kHeaderNameTerminators);
    LPCSTR pEnd = line + nNameLength;
    LPCSTR pValue = nullptr;
    size_t nValueLength = 0;
    // For "A:  b" the name has length 1 and the value starts at the b; for "A:" or "A:  " pValue
    // stays null with length 0, which makes the value empty.
    if (*pEnd == ':' && pEnd[1] != 0) {
        LPCSTR p = pEnd + 1;
        while (*p == ' ') {
            ++p;
        }
        if (*p != 0) {
            pValue = p;
            nValueLength = std::strcspn(p, "\r\n");
        }
    }
    // Both halves are copied before either string is assigned: line may live in one of them.
    CString strName(line, static_cast<int>(nNameLength));
    CString strValue(pValue, static_cast<int>(nValueLength));
    name = std::move(strName);
    value = std::move(strValue);
}
