// RC4's key schedule and output generator. The indexes stay in registers through an update.
#include "crypto/rc4.h"

#include "crypto/crypto_memory.h"

using security::kMethodNotKeyed;
using security::kMethodOk;
using security::kMethodOutputTooSmall;

// s starts as 0 to 255 and is only swapped, so it stays a permutation. The key is repeated over
// the 256 steps; its length must be at least 1, because k is compared after the increment and a
// length of 0 would never match.
void Rc4SetKey(Rc4Context* pContext, const CryptoItem* pKey) {
    unsigned char* s = pContext->s;
    for (unsigned int n = 0; n < 256; ++n) {
        s[n] = static_cast<unsigned char>(n);
    }
    unsigned int j = 0;
    unsigned int k = 0;
    for (unsigned int n = 0; n < 256; ++n) {
        j = (j + s[n] + pKey->data[k]) & 0xFF;
        const unsigned char t = s[n];
        s[n] = s[j];
        s[j] = t;
        if (++k == pKey->len) {
            k = 0;
        }
    }
    pContext->i = pContext->j = 0;
    pContext->keyed = 1;
}

int Rc4Update(Rc4Context* pContext, unsigned char* pOutput, unsigned int* pnOutput,
              unsigned int nRoom, const unsigned char* pInput, unsigned int nInput) {
    if (nRoom < nInput) {
        return kMethodOutputTooSmall;
    }
    if (pContext->keyed == 0) {
        return kMethodNotKeyed;
    }
    unsigned char* s = pContext->s;
    unsigned int i = pContext->i;
    unsigned int j = pContext->j;
    for (unsigned int n = 0; n < nInput; ++n) {
        i = (i + 1) & 0xFF;
        const unsigned int si = s[i];
        j = (j + si) & 0xFF;
        const unsigned int sj = s[j];
        s[i] = static_cast<unsigned char>(sj);
        s[j] = static_cast<unsigned char>(si);
        // The swap does not change si + sj, so the values read before it serve. The input byte is
        // read before its output is written, which allows work in place.
        pOutput[n] = static_cast<unsigned char>(pInput[n] ^ s[(si + sj) & 0xFF]);
    }
    // Saving the indexes lets the next call carry on the key stream, so data split over several
    // updates gives the same bytes as one call.
    pContext->i = i;
    pContext->j = j;
    *pnOutput = nInput;
    return kMethodOk;
}

int Rc4Final(Rc4Context* pContext) {
    if (pContext->keyed == 0) {
        return kMethodNotKeyed;
    }
    pContext->keyed = 0;
    return kMethodOk;
}
