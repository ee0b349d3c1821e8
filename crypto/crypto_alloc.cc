// The toolkit's allocation and release over the run-time heap.
#include "crypto/crypto_alloc.h"

#include <cstdlib>

void* CryptoAlloc(unsigned int size) {
    return std::malloc(size == 0 ? 1 : size);
}

void CryptoFree(void* p) {
    std::free(p);
}
