/*
 * Tests a name byte by byte against ASCII letters, digits and a set of extras chosen by kind, and
 * separately cuts leading backslashes from machine names. The test does no cutting itself, so
 * "\\host" fails as kHost until StripMachinePrefix has run.
 */
#include "platform/host_name.h"

#include <cstring>

namespace platform {
namespace {

std::string_view ExtraCharacters(NameKind kind) {
    switch (kind) {
        case NameKind::kUnit:
            return ":-_.\\@";
        case NameKind::kHostContainer:
            return "-_.@:";
        case NameKind::kHost:
            break;
    }
    return "-_.@";
}

// Explicit ranges keep the locale out of it, and the bytes of UTF-8 sequences are refused.
bool IsNameCharacter(char c, std::string_view extra) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
}

}  // namespace

BOOL IsValidCommandName(LPCSTR psz, NameKind kind) {
    if (psz == nullptr || *psz == '\0' || *psz == '-' || std::strlen(psz) > kMaxCommandName) {
        return FALSE;
    }
    const std::string_view extra = ExtraCharacters(kind);
    for (const char* p = psz; *p != '\0'; ++p) {
        if (!IsNameCharacter(*p, extra)) {
            return FALSE;
        }
    }
    return TRUE;
}

CString StripMachinePrefix(LPCSTR pszMachine) {
    if (pszMachine == nullptr) {
        return CString();
    }
    while (*pszMachine == '\\') {
        ++pszMachine;
    }
    return CString(pszMachine);
}

}  // namespace platform
