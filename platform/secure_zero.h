// SecureZero: clears a block that held key material with a call the compiler may not drop as a
// dead store (explicit_bzero), so a buffer about to be freed or to leave scope really is zero.
//
// No state, no lock.
#pragma once

#include <cstddef>

namespace platform {

// Sets count bytes at p to zero; nothing for a count of 0.
void SecureZero(void* p, size_t count) noexcept;

}  // namespace platform
