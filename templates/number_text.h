// Lenient decimal conversion of template texts.
//
// Numbers travel through templates as texts and are converted on demand: leading blanks and
// one sign are allowed, the conversion stops at the first non-digit, and a text without digits
// is 0 (as the run-time library's atoi). Values beyond the int range saturate instead of
// overflowing. Stateless.
#pragma once

#include "platform/types.h"

namespace templates {

int TextToInt(LPCSTR text);

}  // namespace templates
