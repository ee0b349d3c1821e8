// CBC with PKCS #5 padding over a chooser-bound CBC method that holds back its last block while
// decrypting.
#include "crypto/cbc_pad_steps.h"
#include "crypto/composite_handlers.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"

namespace security::toolkit {

namespace {

// The cast holds only for handlers allocated with at least the size of a CCbcPadHandler, as
// NewCbcPadHandler does.
CCbcPadHandler* AsPad(ToolkitHandler* pHandler) {
    return reinterpret_cast<CCbcPadHandler*>(pHandler);
}

void Destroy(ToolkitHandler* pHandler) {
    ReleaseMethodContext(&AsPad(pHandler)->base);
}

int BlockLength(ToolkitHandler* pHandler, unsigned int* pnBlock) {
    return MethodBlockLength(&AsPad(pHandler)->base, pnBlock);
}

// Shared by both directions: 1 encrypts and 0 decrypts. The byte count restarts only when the
// chooser walk succeeds; after a failure it keeps its former value.
int Init(ToolkitHandler* pHandler, int nDirection, CKeyObject* pKey, AlgorithmChooser chooser,
         const SurrenderContext* pSurrender) {
    const int nStatus = ChooserWalk(&AsPad(pHandler)->base, nDirection, pKey, chooser, pSurrender);
    if (nStatus == 0) {
        AsPad(pHandler)->count = 0;
    }
    return nStatus;
}

int EncryptInit(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender) {
    return Init(pHandler, 1, pKey, chooser, pSurrender);
}

int DecryptInit(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender) {
    return Init(pHandler, 0, pKey, chooser, pSurrender);
}

int Update(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
           unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
           CAlgorithmObject*, const SurrenderContext* pSurrender) {
    return CbcPadUpdate(AsPad(pHandler), pOutput, pnOutput, nCapacity, pInput, nInput, pSurrender);
}

int EncryptFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, CAlgorithmObject*, const SurrenderContext* pSurrender) {
    return CbcPadEncryptFinal(AsPad(pHandler), pOutput, pnOutput, nCapacity, pSurrender);
}

int DecryptFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, CAlgorithmObject*, const SurrenderContext* pSurrender) {
    return CbcPadDecryptFinal(AsPad(pHandler), pOutput, pnOutput, nCapacity, pSurrender);
}

// The entries are positional, so their order must follow the fields of CipherOperations. Update
// stands twice, for encryption and decryption, because forwarding and counting are the same in
// both directions.
const CipherOperations kCbcPadOperations = {
    Destroy, BlockLength, EncryptInit, DecryptInit, Update, Update, EncryptFinal, DecryptFinal,
};

}  // namespace

int CbcPadUpdate(CCbcPadHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender) {
    const int nStatus =
        MethodUpdate(&pHandler->base, pOutput, pnOutput, nCapacity, pInput, nInput, pSurrender);
    if (nStatus == 0) {
        // Only the remainder matters, as it fixes the padding length: a count of 5 and 6 more
        // bytes give 3. Input that the method refused is not counted. CbcPadDecryptFinal does not
        // read the count; it works from the number of bytes the method held back.
        pHandler->count = (pHandler->count + nInput) % 8;
    }
    return nStatus;
}

int CbcPadEncryptFinal(CCbcPadHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nCapacity, const SurrenderContext* pSurrender) {
    unsigned char padding[8];
    // Runs from 1 to 8, since count stays below 8. A count of 5 gives three bytes of 03, and a
    // count of 0 gives a full block of 08, so there is always padding for decryption to strip.
    const unsigned int p = 8 - pHandler->count;
    CryptoFill(padding, static_cast<int>(p), p);
    *pnOutput = 0;
    // The padding completes the last block, so this update delivers the final ciphertext and sets
    // *pnOutput. The MethodFinal below therefore gets no output room and serves to end the
    // operation.
    int nStatus =
        MethodUpdate(&pHandler->base, pOutput, pnOutput, nCapacity, padding, p, pSurrender);
    if (nStatus == 0) {
        unsigned int nRest = 0;
        nStatus = MethodFinal(&pHandler->base, nullptr, &nRest, 0, pSurrender);
    }
    if (nStatus == 0) {
        // Reset only after both calls succeed, so that the next message starts on a block
        // boundary.
        pHandler->count = 0;
    }
    return nStatus;
}

int CbcPadDecryptFinal(CCbcPadHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nCapacity, const SurrenderContext* pSurrender) {
    unsigned char held[16];
    unsigned int nHeld = 0;
    int nStatus = MethodFinal(&pHandler->base, held, &nHeld, sizeof held, pSurrender);
    // Valid padded data is never empty, so zero held bytes are refused too. The check also keeps
    // the index nHeld - 1 below in range.
    if (nStatus == 0 && nHeld != 8 && nHeld != 16) {
        nStatus = Code(CryptoStatus::kIncompleteInput);
    }
    if (nStatus == 0) {
        const unsigned int p = held[nHeld - 1];
        // The range is tested before the loop because nHeld - p wraps when p exceeds nHeld, for
        // example 8 - 200; with bPadded already false the loop body never runs and the index is
        // not used.
        bool bPadded = p >= 1 && p <= 8;
        // All p trailing bytes must equal p. With 16 held and a last byte of 3, bytes 13 to 15 are
        // compared and 13 bytes of plaintext remain; a held block of eight 08 bytes yields an
        // empty result.
        for (unsigned int i = nHeld - p; bPadded && i < nHeld; ++i) {
            bPadded = held[i] == p;
        }
        if (!bPadded) {
            nStatus = Code(CryptoStatus::kInvalidInput);
        } else {
            *pnOutput = nHeld - p;
            if (nCapacity < *pnOutput) {
                nStatus = Code(CryptoStatus::kOutputTooSmall);
            } else {
                CryptoCopy(pOutput, held, *pnOutput);
                pHandler->count = 0;
            }
        }
    }
    // Reached on success and on every failure, so the deciphered bytes do not stay on the stack.
    CryptoZero(held, sizeof held);
    return nStatus;
}

// The operations table is a parameter so that a handler extending this one can install its own
// table and still share the count and the steps above.
void SetUpCbcPadHandler(CCbcPadHandler* pHandler, const void* pOperations, InfoTypeFunction kind,
                        const void* pParameters) {
    SetUpMethodHandler(&pHandler->base, CipherFamily, pOperations, kind, pParameters);
    pHandler->count = 0;
}

ToolkitHandler* NewCbcPadHandler(InfoTypeFunction kind, const void* pParameters) {
    // NewHandler gets the full size of the derived handler, which is what makes the AsPad cast
    // below valid. A null result is passed on to the caller.
    ToolkitHandler* pHandler = NewHandler(sizeof(CCbcPadHandler), CipherFamily, &kCbcPadOperations);
    if (pHandler != nullptr) {
        SetUpCbcPadHandler(AsPad(pHandler), &kCbcPadOperations, kind, pParameters);
    }
    return pHandler;
}

}  // namespace security::toolkit
