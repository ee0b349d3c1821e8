// SecureZero over explicit_bzero.
#include "platform/secure_zero.h"

#include <string.h>

namespace platform {

void SecureZero(void* p, size_t count) noexcept {
    if (count != 0) {
        explicit_bzero(p, count);
    }
}

}  // namespace platform
