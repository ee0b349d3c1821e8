// FillRandom: bytes from the kernel's random source (getrandom(2)), for blinding factors and the
// seeds of the toolkit's generators.
//
// There is no weaker fallback: when the kernel cannot deliver, the call reports failure and the
// caller fails its operation. Blocks only until the kernel's pool is first initialised (at boot).
// Thread-safe; no state, no lock.
#pragma once

#include <cstddef>

namespace platform {

// Fills count bytes at p; false (with errno set) when the kernel refuses.
bool FillRandom(void* p, size_t count) noexcept;

}  // namespace platform
