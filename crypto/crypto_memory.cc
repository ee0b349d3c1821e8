// The toolkit's memory routines over the run-time library.
#include "crypto/crypto_memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/secure_zero.h"

// Wraps the run-time library's memory calls so that fills, copies and comparisons with a count of
// 0 touch no memory, whatever the pointers.
void CryptoFill(void* p, int value, unsigned int count) {
    if (count != 0) {
        std::memset(p, value, count);
    }
}

void CryptoCopy(void* pDest, const void* pSource, unsigned int count) {
    if (count != 0) {
        std::memcpy(pDest, pSource, count);
    }
}

void CryptoMove(void* pDest, const void* pSource, unsigned int count) {
    if (count != 0) {
        std::memmove(pDest, pSource, count);
    }
}

int CryptoCompare(const void* pFirst, const void* pSecond, unsigned int count) {
    if (count == 0) {
        return 0;
    }
    const int nOrder = std::memcmp(pFirst, pSecond, count);
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return nOrder < 0 ? -1 : nOrder > 0 ? 1 : 0;
}

void* CryptoRealloc(void* p, unsigned int size) {
    if (p == nullptr) {
        return CryptoAlloc(size);
    }
    void* pResized = std::realloc(p, size == 0 ? 1 : size);
    // realloc leaves the old block allocated when it fails; freeing it here means that the
    // caller's old pointer is dead either way.
    if (pResized == nullptr) {
        std::free(p);
    }
    return pResized;
}

unsigned int CryptoStrlen(const char* text) {
    return static_cast<unsigned int>(std::strlen(text));
}

void CryptoZero(void* p, unsigned int count) {
    platform::SecureZero(p, count);
}
