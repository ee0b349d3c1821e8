// What base/ throws, who throws it and who catches it (crypto/, the other folder
// of this layer, lists its own in crypto/errors.h).
//
//   CMemoryException* (platform/errors.h)  when memory runs out: the thread heap's operator
//       new (base/thread_heap), a CTextBuffer or CByteString that cannot grow, the URL and
//       HTML helpers (base/url_html). Caught where platform/errors.h says.
//   security::CryptoStatus 518 (crypto/crypto_status.h)  CByteString::Allocate when no
//       buffer can be had (declared opaquely in base/byte_string.h); caught as
//       crypto/errors.h says.
#pragma once

#include "platform/errors.h"
