// String resources as CStrings.
#include "base/resource_string.h"

#include <string>

#include "platform/string_resources.h"

namespace core {

CString LoadResourceString(UINT nId) {
    return CString(platform::FindStringResource(nId));
}

CString FormatResourceString(UINT nId, LPCSTR pszInsert) {
    const char* const inserts[] = {pszInsert};
    const std::string text = platform::FormatStringResource(nId, inserts, 1);
    // The size is passed along, so the length comes from the formatted text itself and not from a
    // search for a NUL.
    return CString(text.data(), static_cast<int>(text.size()));
}

}  // namespace core
