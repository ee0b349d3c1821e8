// Sealed registry texts: secrets that the configuration keeps in the registry (a site's logon
// password, its private-key text) are stored enciphered, never in the clear.
//
// A sealed text is "sealed:v1:" followed by the Base64 form of a random 24-byte nonce and the
// libsodium secretbox (XSalsa20-Poly1305) of the secret under a 32-byte key. The key lives in a
// file of its own beside the registry database that holds the value (the database path plus
// ".key"), mode 0600, owned by the user the program runs as; it is made from the system's random
// source the first time a secret is sealed. So whoever can read an export of the registry, or the
// database file alone, learns nothing of the secrets, and a sealed text opens only with the
// registry it was written to. Sealing happens here, in the registry layer of the machine that
// holds the registry: a save to another machine's registry seals with that machine's key.
//
// A stored text that is not in sealed form (written by hand, or before secrets were sealed) is
// taken as it stands; it is sealed at the next save. An empty secret is stored as the empty text.
//
// A key file that is not a regular file of this user with no access for group and others, or
// that does not hold exactly 32 bytes, is refused. Plain texts and keys are wiped from the
// buffers of this file once used. Thread- and process-safe: concurrent first seals agree on one
// key file (it is put in place with an atomic link). No lock of the server's.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

inline constexpr char kSealedTextPrefix[] = "sealed:v1:";

// TRUE when text has the form of a sealed text.
bool IsSealedText(std::string_view text);

// The key file of the registry database at databasePath.
std::string SealKeyPath(const std::string& databasePath);

// Seals plain with the key of the registry in force (making the key file when there is none).
// An empty plain gives the empty text. The Win32 error code; *pSealed is set only on success.
LONG SealRegistryText(std::string_view plain, std::string* pSealed);

// Opens text with the key of the registry in force; a text not in sealed form comes back as it
// stands. ERROR_INVALID_DATA when a sealed text does not open (another registry's key, altered
// data), ERROR_FILE_NOT_FOUND when there is no key file, ERROR_ACCESS_DENIED for a key file that
// is not private to this user. *pPlain is set only on success.
LONG UnsealRegistryText(std::string_view text, std::string* pPlain);

// Writes plain sealed as the REG_SZ value name of hKey. The registry's (or the seal's) error code.
LONG RegSetSealedString(HKEY hKey, LPCSTR name, std::string_view plain);

// Reads the value name of hKey (any type, up to its first NUL) and opens it as
// UnsealRegistryText does. *pPlain is set only on success.
LONG RegQuerySealedString(HKEY hKey, LPCSTR name, std::string* pPlain);

}  // namespace platform
