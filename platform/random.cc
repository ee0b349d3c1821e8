// FillRandom over getrandom(2), restarted after signals and short reads.
#include "platform/random.h"

#include <errno.h>
#include <sys/random.h>

namespace platform {

bool FillRandom(void* p, size_t count) noexcept {
    auto* pOut = static_cast<unsigned char*>(p);
    while (count > 0) {
        const ssize_t nGot = getrandom(pOut, count, 0);
        if (nGot < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        pOut += nGot;
        count -= static_cast<size_t>(nGot);
    }
    return true;
}

}  // namespace platform
