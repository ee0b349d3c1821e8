// What core/base/ throws, who throws it and who catches it (security/crypto/, the other folder
// of this layer, lists its own in security/crypto/errors.h).
//
//   CMemoryException* (platform/errors.h)  when memory runs out: the thread heap's operator
//       new (core/base/thread_heap), a CTextBuffer or CByteString that cannot grow, the URL and
//       HTML helpers (core/base/url_html). Caught where platform/errors.h says.
#pragma once

#include "platform/errors.h"
