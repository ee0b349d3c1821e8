// The static choosers: the SSL layer's (RSA private-key decryption, RC4 both ways, MD5, the MD5
// generator) and the toolkit's full one (every method of algorithm_methods.h, for the key tools
// and the tests). Read-only statics; no state, no lock.
#pragma once

#include "crypto/method_handlers.h"

extern const ChooserEntry* const kSslChooser[];
extern const ChooserEntry* const kToolkitChooser[];
