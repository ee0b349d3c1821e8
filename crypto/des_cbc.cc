// The DES-CBC modules over the CBC drivers.
#include "crypto/des_cbc.h"

#include "crypto/cbc.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_types.h"

using security::kMethodDataLeft;
using security::kMethodOk;

namespace {

// Chaining block = IV, nothing held.
template <typename Context>
void ResetStream(Context* pContext, unsigned char* pHeld, unsigned int nHeldSize,
                 uint32_t* pnHeld) {
    // The chain starts from the stored IV, which stays unchanged while chain advances; that is
    // what lets the same context start over. The entire held buffer is zeroed, not just the bytes
    // in use, so no message data stays behind in it.
    CryptoCopy(pContext->chain, pContext->iv, 8);
    CryptoZero(pHeld, nHeldSize);
    *pnHeld = 0;
}

// The two overloads hide the differing buffer names and sizes (8 bytes here, 16 in the padded
// form), so the templates below can call Reset for either context.
void Reset(DesCbcContext* p) {
    ResetStream(p, p->partial, sizeof p->partial, &p->partialLength);
}

void Reset(DesCbcPadContext* p) {
    ResetStream(p, p->pending, sizeof p->pending, &p->pendingLength);
}

// Shared by all four public Init functions; only the schedule depends on the direction. The IV
// must be stored before Reset runs, because Reset copies it from the context into the chaining
// block.
template <typename Context>
void Init(Context* pContext, const unsigned char key[8], const unsigned char iv[8], bool bEncrypt) {
    if (bEncrypt) {
        DesSetEncryptKey(&pContext->schedule, key);
    } else {
        DesSetDecryptKey(&pContext->schedule, key);
    }
    CryptoCopy(pContext->iv, iv, 8);
    Reset(pContext);
}

// 6 while bytes are held, else the stream is reset.
template <typename Context>
int FinalWithNothingHeld(Context* pContext, uint32_t nHeld) {
    // With bytes still held, the context is left as it is, so a caller that wants to drop the
    // incomplete message must call Init again.
    if (nHeld != 0) {
        return kMethodDataLeft;
    }
    Reset(pContext);
    return kMethodOk;
}

}  // namespace

unsigned int DesCbcOutputBound(unsigned int nInput) {
    // Up to 7 bytes may be held from earlier updates, so nInput new bytes can complete at most
    // (nInput + 7) / 8 blocks. For 13 bytes that gives 16; for 16 bytes it stays 16, and for 0 it
    // is 0.
    return (nInput + 7) & ~7u;
}

void DesCbcEncryptInit(DesCbcContext* pContext, const unsigned char key[8],
                       const unsigned char iv[8]) {
    Init(pContext, key, iv, true);
}

int DesCbcEncryptUpdate(DesCbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nRoom, const unsigned char* pInput, unsigned int nInput) {
    // The driver works on the context's own chain and partial buffer, so a message can be split
    // across updates at any byte. DesProcessBlock follows the direction of the schedule set by
    // Init, so encrypting needs a context prepared by DesCbcEncryptInit.
    return CbcEncryptUpdate(&pContext->schedule, pContext->chain, pContext->partial,
                            &pContext->partialLength, DesProcessBlock, pOutput, pnOutput, nRoom,
                            pInput, nInput);
}

int DesCbcEncryptFinal(DesCbcContext* pContext) {
    return FinalWithNothingHeld(pContext, pContext->partialLength);
}

void DesCbcDecryptInit(DesCbcContext* pContext, const unsigned char key[8],
                       const unsigned char iv[8]) {
    Init(pContext, key, iv, false);
}

int DesCbcDecryptUpdate(DesCbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nRoom, const unsigned char* pInput, unsigned int nInput) {
    return CbcDecryptBlocks(&pContext->schedule, pContext->chain, pContext->partial,
                            &pContext->partialLength, DesProcessBlock, pOutput, pnOutput, nRoom,
                            pInput, nInput);
}

int DesCbcDecryptFinal(DesCbcContext* pContext) {
    return FinalWithNothingHeld(pContext, pContext->partialLength);
}

void DesCbcPadEncryptInit(DesCbcPadContext* pContext, const unsigned char key[8],
                          const unsigned char iv[8]) {
    Init(pContext, key, iv, true);
}

int DesCbcPadEncryptUpdate(DesCbcPadContext* pContext, unsigned char* pOutput,
                           unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                           unsigned int nInput) {
    // Encryption has no reason to hold back a finished block, so this uses the same driver as the
    // raw form, with pending as the buffer.
    return CbcEncryptUpdate(&pContext->schedule, pContext->chain, pContext->pending,
                            &pContext->pendingLength, DesProcessBlock, pOutput, pnOutput, nRoom,
                            pInput, nInput);
}

int DesCbcPadEncryptFinal(DesCbcPadContext* pContext) {
    // No padding is added here: the caller must already have padded the message to a multiple of
    // 8, or this returns kMethodDataLeft.
    return FinalWithNothingHeld(pContext, pContext->pendingLength);
}

void DesCbcPadDecryptInit(DesCbcPadContext* pContext, const unsigned char key[8],
                          const unsigned char iv[8]) {
    Init(pContext, key, iv, false);
}

int DesCbcPadDecryptUpdate(DesCbcPadContext* pContext, unsigned char* pOutput,
                           unsigned int* pnOutput, unsigned int nRoom, const unsigned char* pInput,
                           unsigned int nInput) {
    // Unlike the raw form this uses the holding driver, so output lags behind input, and a message
    // is complete only after DesCbcPadDecryptFinal has delivered the rest.
    return CbcDecryptHeld(&pContext->schedule, pContext->chain, pContext->pending,
                          &pContext->pendingLength, DesProcessBlock, pOutput, pnOutput, nRoom,
                          pInput, nInput);
}

int DesCbcPadDecryptFinal(DesCbcPadContext* pContext, unsigned char* pOutput,
                          unsigned int* pnOutput, unsigned int nRoom) {
    const int nStatus =
        CbcDecryptHeldFinal(&pContext->schedule, pContext->chain, pContext->pending,
                            &pContext->pendingLength, DesProcessBlock, pOutput, pnOutput, nRoom);
    // The reset happens only on success. After a failure such as too little room, the chain and
    // pending bytes are not cleared here.
    if (nStatus == kMethodOk) {
        Reset(pContext);
    }
    return nStatus;
}
