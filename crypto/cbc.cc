// The CBC drivers.
#include "crypto/cbc.h"

#include "crypto/crypto_memory.h"
#include "crypto/crypto_types.h"

using security::kMethodDataLeft;
using security::kMethodOk;
using security::kMethodOutputTooSmall;

namespace {

// Must stay a power of two, because the drivers round byte counts down to whole blocks with the
// mask ~(kBlock - 1).
constexpr unsigned int kBlock = 8;

inline void Xor8(unsigned char* pOut, const unsigned char* a, const unsigned char* b) {
    for (unsigned int i = 0; i < kBlock; ++i) {
        pOut[i] = static_cast<unsigned char>(a[i] ^ b[i]);
    }
}

// Encryption counterpart of CbcDecryptBlock, with the same signature so that RunBlocks can take
// either as its step. The XOR is built in pOutput and enciphered there in place, so pInput may
// equal pOutput, and the new ciphertext then becomes the chain for the next block.
void EncryptStep(const void* pSchedule, unsigned char chain[8], CbcBlockFunction block,
                 unsigned char* pOutput, const unsigned char* pInput) {
    Xor8(pOutput, pInput, chain);
    block(pSchedule, pOutput, pOutput);
    CryptoCopy(chain, pOutput, kBlock);
}

using Step = void (*)(const void*, unsigned char*, CbcBlockFunction, unsigned char*,
                      const unsigned char*);

// The buffering shared by encryption and plain decryption: complete the held block, run every
// whole block through step, hold the rest.
int RunBlocks(Step step, const void* pSchedule, unsigned char chain[8], unsigned char pPartial[8],
              uint32_t* pnPartial, CbcBlockFunction block, unsigned char* pOutput,
              unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
              unsigned int nInput) {
    // Between calls this is 0 to 7, since every path below stores a remainder smaller than a
    // block.
    const unsigned int nHeld = *pnPartial;
    const unsigned int nTotal = nHeld + nInput;
    // Rounds down to whole blocks: 3 held bytes and 15 new ones make 18, so 16 go out and 2 stay
    // held.
    const unsigned int nOut = nTotal & ~(kBlock - 1);
    *pnOutput = 0;
    // Tested before the chain or the held bytes change, so after this status the caller can repeat
    // the call with the same input and more room.
    if (nRoom < nOut) {
        return kMethodOutputTooSmall;
    }
    if (nTotal < kBlock) {
        CryptoCopy(pPartial + nHeld, pInput, nInput);
        *pnPartial = nTotal;
        return kMethodOk;
    }
    // 1 to 8 bytes. With nothing held the first block still passes through pPartial, which spares
    // a separate case. In the example of 3 held bytes, 5 are taken here and pNext starts at pInput
    // + 5.
    const unsigned int nFill = kBlock - nHeld;
    CryptoCopy(pPartial + nHeld, pInput, nFill);
    step(pSchedule, chain, block, pOutput, pPartial);
    unsigned int nDone = kBlock;
    const unsigned char* pNext = pInput + nFill;
    // With held bytes, the output runs ahead of the input by nHeld bytes, so working in place
    // would overwrite input not yet read. With none held, each step reads its block before writing
    // over it.
    for (; nDone < nOut; nDone += kBlock, pNext += kBlock) {
        step(pSchedule, chain, block, pOutput + nDone, pNext);
    }
    const unsigned int nRest = nTotal - nOut;
    CryptoCopy(pPartial, pNext, nRest);
    *pnPartial = nRest;
    *pnOutput = nOut;
    return kMethodOk;
}

}  // namespace

void CbcDecryptBlock(const void* pSchedule, unsigned char chain[8], CbcBlockFunction block,
                     unsigned char* pOutput, const unsigned char* pInput) {
    unsigned char kept[kBlock];
    // The ciphertext is saved first because the output may overwrite it, and it is needed
    // afterwards as the next chain value. The old chain has to be XORed in before it is replaced.
    CryptoCopy(kept, pInput, kBlock);
    block(pSchedule, pOutput, kept);
    Xor8(pOutput, pOutput, chain);
    CryptoCopy(chain, kept, kBlock);
    CryptoZero(kept, kBlock);
}

int CbcProcessBlocks(const void* pSchedule, unsigned char chain[8], unsigned char pPartial[8],
                     uint32_t* pnPartial, CbcBlockFunction block, unsigned char* pOutput,
                     unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                     unsigned int nInput) {
    return RunBlocks(EncryptStep, pSchedule, chain, pPartial, pnPartial, block, pOutput, pnOutput,
                     nRoom, pInput, nInput);
}

int CbcEncryptUpdate(const void* pSchedule, unsigned char chain[8], unsigned char pPartial[8],
                     uint32_t* pnPartial, CbcBlockFunction block, unsigned char* pOutput,
                     unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                     unsigned int nInput) {
    return CbcProcessBlocks(pSchedule, chain, pPartial, pnPartial, block, pOutput, pnOutput, nRoom,
                            pInput, nInput);
}

int CbcDecryptBlocks(const void* pSchedule, unsigned char chain[8], unsigned char pPartial[8],
                     uint32_t* pnPartial, CbcBlockFunction block, unsigned char* pOutput,
                     unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                     unsigned int nInput) {
    return RunBlocks(CbcDecryptBlock, pSchedule, chain, pPartial, pnPartial, block, pOutput,
                     pnOutput, nRoom, pInput, nInput);
}

int CbcDecryptHeld(const void* pSchedule, unsigned char chain[8], unsigned char pPending[16],
                   uint32_t* pnPending, CbcBlockFunction block, unsigned char* pOutput,
                   unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                   unsigned int nInput) {
    const unsigned int nHeld = *pnPending;
    const unsigned int nTotal = nHeld + nInput;
    *pnOutput = 0;
    // Up to 16 bytes may include the last block, which only the final call may release, so nothing
    // is deciphered yet.
    if (nTotal <= 2 * kBlock) {
        CryptoCopy(pPending + nHeld, pInput, nInput);
        *pnPending = nTotal;
        return kMethodOk;
    }
    // The largest whole-block count that leaves 9 to 16 bytes behind: a total of 17 gives 8 and
    // leaves 9, 24 gives 8 and leaves 16, 25 gives 16 and leaves 9.
    const unsigned int nOut = (nTotal - 9) & ~(kBlock - 1);
    if (nRoom < nOut) {
        return kMethodOutputTooSmall;
    }
    // The total exceeds 16 here, so the input is longer than this fill and nLeft is at least 1.
    const unsigned int nFill = 2 * kBlock - nHeld;
    CryptoCopy(pPending + nHeld, pInput, nFill);
    const unsigned char* pNext = pInput + nFill;
    unsigned int nLeft = nInput - nFill;
    CbcDecryptBlock(pSchedule, chain, block, pOutput, pPending);
    // Totals of 17 to 24 release just one block. With 10 pending and 10 new bytes, 6 fill the
    // buffer and 4 are left; the second pending block moves to the front and the 4 follow it,
    // leaving 12 pending.
    if (nLeft <= kBlock) {
        CryptoMove(pPending, pPending + kBlock, kBlock);
        CryptoCopy(pPending + kBlock, pNext, nLeft);
        *pnPending = kBlock + nLeft;
        *pnOutput = nOut;
        return kMethodOk;
    }
    CbcDecryptBlock(pSchedule, chain, block, pOutput + kBlock, pPending + kBlock);
    unsigned int nDone = 2 * kBlock;
    // With more than 8 bytes left both pending blocks can go, and the loop deciphers straight from
    // the input. A total of 40 gives nOut 24, so one block is done here and nLeft falls from 24 to
    // 16, which then fits the buffer exactly.
    for (; nDone < nOut; nDone += kBlock, pNext += kBlock, nLeft -= kBlock) {
        CbcDecryptBlock(pSchedule, chain, block, pOutput + nDone, pNext);
    }
    CryptoCopy(pPending, pNext, nLeft);
    *pnPending = nLeft;
    *pnOutput = nOut;
    return kMethodOk;
}

int CbcDecryptHeldFinal(const void* pSchedule, unsigned char chain[8], unsigned char pPending[16],
                        uint32_t* pnPending, CbcBlockFunction block, unsigned char* pOutput,
                        unsigned int* pnOutput, unsigned int nRoom) {
    const unsigned int nHeld = *pnPending;
    *pnOutput = 0;
    // Neither this status nor the room check below touches the pending bytes or the chain.
    if (nHeld != 0 && nHeld != kBlock && nHeld != 2 * kBlock) {
        return kMethodDataLeft;
    }
    if (nRoom < nHeld) {
        return kMethodOutputTooSmall;
    }
    for (unsigned int nDone = 0; nDone < nHeld; nDone += kBlock) {
        CbcDecryptBlock(pSchedule, chain, block, pOutput + nDone, pPending + nDone);
    }
    // The whole buffer is wiped, whatever the count was, but the chain keeps the last ciphertext
    // block: a new message needs its initial value set again by the caller.
    CryptoZero(pPending, 2 * kBlock);
    *pnPending = 0;
    *pnOutput = nHeld;
    return kMethodOk;
}
