// The digest-based generator and its MD5 binding.
#include "crypto/digest_random.h"

#include "crypto/crypto_memory.h"

namespace {

// Produces bytes by digesting a secret state and stepping that state by one for each block, with
// the digest reached through two function pointers so that the core needs to know just its size.
// Seeding adds the digest of the seed into the same state, and generating uses up the last block
// before it computes another. An init must come first, because it binds the three buffers and the
// digest context the other calls work on.
void Md5UpdateOperation(void* pDigestContext, const unsigned char* pInput, unsigned int nLength) {
    Md5Update(static_cast<Md5Context*>(pDigestContext), pInput, nLength);
}

void Md5FinalOperation(void* pDigestContext, unsigned char* pDigest) {
    Md5Final(pDigest, static_cast<Md5Context*>(pDigestContext));
}

// The digest context is not initialised again between messages, so the final operation must leave
// it ready for the next update.
void Digest(DigestRandomContext* pContext, unsigned char* pDigest, const unsigned char* pInput,
            unsigned int nLength) {
    pContext->operations.update(pContext->operations.pDigestContext, pInput, nLength);
    pContext->operations.final(pContext->operations.pDigestContext, pDigest);
}

}  // namespace

void DigestRandomInit(DigestRandomContext* pContext, unsigned int nSize, unsigned char* pBuffers,
                      const DigestRandomOperations& operations) {
    pContext->nSize = nSize;
    pContext->pState = pBuffers;
    pContext->pOutput = pBuffers + nSize;
    pContext->pTemporary = pBuffers + 2 * nSize;
    CryptoFill(pBuffers, 0, 3 * nSize);
    pContext->nAvailable = 0;
    pContext->operations = operations;
}

void DigestRandomUpdate(DigestRandomContext* pContext, const unsigned char* pSeed,
                        unsigned int nLength) {
    Digest(pContext, pContext->pTemporary, pSeed, nLength);
    unsigned int carry = 0;
    // Adds from the last byte to the first: 0xFF plus 0x01 gives 0x100, which stores 0x00 and
    // carries 1 into the byte before.
    for (unsigned int i = pContext->nSize; i-- > 0;) {
        carry += static_cast<unsigned int>(pContext->pState[i]) + pContext->pTemporary[i];
        pContext->pState[i] = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
}

void DigestRandomGenerate(DigestRandomContext* pContext, unsigned char* pOutput,
                          unsigned int nLength) {
    const unsigned int nSize = pContext->nSize;
    // With 6 of 16 bytes left, a request for 20 copies those 6, makes a block, takes 14 of it and
    // leaves 2 available.
    while (nLength > pContext->nAvailable) {
        const unsigned int nTake = pContext->nAvailable;
        CryptoCopy(pOutput, pContext->pOutput + nSize - nTake, nTake);
        pOutput += nTake;
        nLength -= nTake;
        Digest(pContext, pContext->pOutput, pContext->pState, nSize);
        pContext->nAvailable = nSize;
        // The increment stops at the first byte that does not wrap: a state ending in 01 FF ends
        // in 02 00 afterwards.
        for (unsigned int i = nSize; i-- > 0;) {
            if (++pContext->pState[i] != 0) {
                break;
            }
        }
    }
    CryptoCopy(pOutput, pContext->pOutput + nSize - pContext->nAvailable, nLength);
    pContext->nAvailable -= nLength;
}

void Md5RandomInit(Md5RandomContext* pContext) {
    Md5Init(&pContext->md5);
    DigestRandomInit(&pContext->random, kMd5DigestLength, pContext->buffers,
                     {Md5UpdateOperation, Md5FinalOperation, &pContext->md5});
}

void Md5RandomUpdate(Md5RandomContext* pContext, const unsigned char* pSeed, unsigned int nLength) {
    DigestRandomUpdate(&pContext->random, pSeed, nLength);
}

void Md5RandomGenerate(Md5RandomContext* pContext, unsigned char* pOutput, unsigned int nLength) {
    DigestRandomGenerate(&pContext->random, pOutput, nLength);
}
