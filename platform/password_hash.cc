/*
 * Turns passwords into self-describing crypt texts and checks passwords against them. The stored
 * text serves as the setting of the check, because it carries its own method, cost and salt;
 * nothing else has to be kept beside it. Both directions refuse a password that crypt could not
 * take whole, so no password matches through a shortened form.
 */
#include "platform/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/keyed_digest.h"

namespace platform {
namespace {

// crypt wants NUL-terminated texts; a NUL inside would silently shorten the password.
bool HasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

CString HashPassword(std::string_view password, unsigned long nCost) {
    if (HasNul(password) || password.size() >= CRYPT_MAX_PASSPHRASE_SIZE) {
        return CString();
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed in, libcrypt draws the salt from the system's random source.
    if (!crypt_gensalt_rn("$y$", nCost, nullptr, 0, setting, sizeof setting)) {
        return CString();
    }
    // crypt_data is tens of kilobytes, too much to put lightly on a thread's stack.
    auto pData = std::make_unique<crypt_data>();
    std::string phrase(password);
    const char* pszHash = crypt_rn(phrase.c_str(), setting, pData.get(), sizeof *pData);
    if (!pszHash || pszHash[0] != '$') {
        return CString();
    }
    // The result points into pData, so it must be copied before the wipe. explicit_bzero is used
    // because a plain memset of memory about to be freed may be optimised away.
    CString hash(pszHash);
    explicit_bzero(pData.get(), sizeof *pData);
    explicit_bzero(phrase.data(), phrase.size());
    return hash;
}

bool IsPasswordHash(std::string_view text) {
    if (text.size() < 3 || text[0] != '$') {
        return false;
    }
    size_t i = 1;
    while (i < text.size() &&
           ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= '0' && text[i] <= '9'))) {
        ++i;
    }
    // For "$y$" i stops at 2 on the second dollar and the text passes; "$$x" stops at 1 with an
    // empty id, and "$abc" runs to the end, so both fail.
    return i > 1 && i < text.size() && text[i] == '$';
}

bool VerifyPasswordHash(std::string_view password, std::string_view hash) {
    if (!IsPasswordHash(hash) || HasNul(password) || HasNul(hash) ||
        password.size() >= CRYPT_MAX_PASSPHRASE_SIZE) {
        return false;
    }
    auto pData = std::make_unique<crypt_data>();
    std::string phrase(password);
    std::string setting(hash);
    const char* pszResult = crypt_rn(phrase.c_str(), setting.c_str(), pData.get(), sizeof *pData);
    // A failed crypt returns NULL or a failure token that starts with '*'; neither equals a
    // stored hash, but say so plainly.
    bool bMatch = pszResult && pszResult[0] == '$' && ConstantTimeEquals(pszResult, hash);
    explicit_bzero(pData.get(), sizeof *pData);
    explicit_bzero(phrase.data(), phrase.size());
    return bMatch;
}

}  // namespace platform
