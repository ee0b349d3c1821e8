// What the cryptographic toolkit's server-side helpers throw, who throws it and who catches it.
//
//   security::CryptoStatus (security/crypto/crypto_status.h), by value  a toolkit failure
//       turned into an exception: DecodePrintableToBytes (security/crypto/printable.h) for bad
//       printable text or a failed allocation. Caught by the site settings' load
//       (config/site_settings_store.cc, DecodeSecureText), which logs the site and leaves it
//       without a secure listener.
#pragma once

#include "security/crypto/crypto_status.h"
