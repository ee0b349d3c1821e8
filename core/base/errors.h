// What core/base/ throws, who throws it and who catches it (security/crypto/, the other folder
// of this layer, lists its own in security/crypto/errors.h).
//
//   CMemoryException* (platform/errors.h)  when memory runs out: the thread heap's operator
//       new (core/base/thread_heap), a CTextBuffer or CByteString that cannot grow, the URL and
//       HTML helpers (core/base/url_html). Caught where platform/errors.h says.
//   security::CryptoStatus 518 (security/crypto/crypto_status.h)  CByteString::Allocate when no
//       buffer can be had (declared opaquely in core/base/byte_string.h); caught as
//       security/crypto/errors.h says.
#pragma once

#include "platform/errors.h"
