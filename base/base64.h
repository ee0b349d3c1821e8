// Base64 decoding, as used on the credentials of Basic authentication.
//
// The decoder is lenient: every character counts as data (blanks and line ends too, with the
// value 32 like any character outside the alphabet), '=' in the third or fourth place of a
// group gives no byte, and a short last group still gives the bytes it has. Stateless; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

// out = the bytes that text decodes to (they may include NULs; the length counts them).
void DecodeBase64(CString& out, LPCSTR text);
