// What the cryptographic toolkit's server-side helpers throw, who throws it and who catches it.
//
//   security::CryptoStatus (crypto/crypto_status.h), by value  a toolkit failure
//       turned into an exception: DecodePrintableToBytes (crypto/printable.h) for bad
//       printable text or a failed allocation. Caught by the site settings' load
//       (config/site_settings_store.cc, DecodeSecureText), which logs the site and leaves it
//       without a secure listener. CCryptoObject::Check (crypto/crypto_holders.h) for any
//       non-zero status of a call made through a holder, and CByteString::Allocate
//       (base/byte_string.h) with 518 when no buffer can be had: caught by the holders'
//       users (the SSL layer and the key tools).
//
// The toolkit's own functions (crypto/toolkit.h and everything under it) never throw:
// they return the status.
//
// The certificate layer (cert_handle.h, name_object.h, attribute_set.h, cert_request.h,
// cert_operations.h) returns its statuses (cert_status.h); its DER builders work in std::vector,
// so an allocation failure there leaves as std::bad_alloc.
#pragma once

#include "crypto/crypto_status.h"
