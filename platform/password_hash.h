// Password hashes in the crypt(3) form, made and checked through libcrypt.
//
// The server never keeps a user's password in the clear: whatever sets one stores
// HashPassword's result, a yescrypt hash with a fresh random salt ("$y$..."). A stored text
// counts as a hash when it starts with crypt's "$id$" prefix (a dollar, a lower-case letter or
// digit run, a dollar); anything else is a text entered by hand, which the caller compares in
// constant time itself (platform/keyed_digest.h).
//
// Hashing and checking are deliberately slow (tens of milliseconds); callers that check the
// same pair again and again remember the result (config/string_map does). All functions are
// thread-safe, allocate their working area per call and take no lock.
#pragma once

#include <string_view>

#include "platform/string.h"

namespace platform {

// The longest hash a configuration table accepts from the registry.
constexpr int kMaxPasswordHashLength = 255;

// A yescrypt hash of password with a fresh salt. nCost 0 takes libcrypt's default cost; tests
// pass 1, the cheapest. Returns the empty text when the password cannot be hashed (it holds a
// NUL byte, or is longer than libcrypt accepts) or the random source fails.
CString HashPassword(std::string_view password, unsigned long nCost = 0);

// TRUE when text has crypt's "$id$" prefix.
bool IsPasswordHash(std::string_view text);

// TRUE when password hashes to hash. A malformed hash or a password with a NUL byte never
// matches. The final comparison runs in constant time.
bool VerifyPasswordHash(std::string_view password, std::string_view hash);

}  // namespace platform
