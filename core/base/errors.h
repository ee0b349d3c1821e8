// What layer 2 (core/base/ and security/crypto/) throws, who throws it and who catches it.
//
//   CMemoryException* (platform/errors.h)  when memory runs out: the thread heap's operator
//       new (core/base/thread_heap), a CTextBuffer or CByteString that cannot grow, the URL and
//       HTML helpers (core/base/url_html). Caught where platform/errors.h says.
//   security::CryptoStatus (security/crypto/crypto_status.h), by value  a toolkit failure
//       turned into an exception: DecodePrintableToBytes (security/crypto/printable.h) for bad
//       printable text or a failed allocation. Caught by the site settings' load
//       (config/site_settings_store.cc, DecodeSecureText), which logs the site and leaves it
//       without a secure listener.
#pragma once

#include "platform/errors.h"
#include "security/crypto/crypto_status.h"
