// The PKCS #1 block handler: RSA through a chooser-bound method with block types 1 and 2.
#include "crypto/composite_handlers.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"

namespace security::toolkit {

namespace {

// Collects a message of at most one RSA block, then pads it and runs it through a raw RSA method,
// or runs the received block through the method and strips the padding. RsaBlockInit binds the
// method through the chooser and sizes the buffer, RsaBlockUpdate gathers input, and one of the
// two finals does the RSA work, so output appears at the final alone. The padding pair held by the
// handler decides the block type, which lets the same code serve public and private keys. The
// small entry functions adapt these calls to the operation table.
constexpr unsigned int kMaxBlock = 128;

CRsaBlockHandler* AsBlock(ToolkitHandler* pHandler) {
    // The cast holds only while the ToolkitHandler lies at the very start of CRsaBlockHandler.
    return reinterpret_cast<CRsaBlockHandler*>(pHandler);
}

// Moves the buffered message to the end of the block and writes 00 BT ... 00 before it; the
// padding bytes come from fill.
template <typename Fill>
int PadBlock(CRsaBlockHandler* pHandler, unsigned char nType, Fill fill) {
    const unsigned int k = pHandler->size;
    const unsigned int n = pHandler->buffered;
    // Three bytes go to the leading 00, the type and the closing 00. The unsigned subtractions
    // below rely on this test. After an encrypt init n is at most k - 11, which leaves at least
    // eight padding bytes.
    if (n + 3 > k) {
        return Code(CryptoStatus::kIncompleteInput);
    }
    unsigned char* pBlock = pHandler->block;
    // With k = 64 and n = 35 the message moves to offset 29, padding fills 2 to 27 and the closing
    // 00 lands at 28. Source and target overlap here, hence a move, and it must come before the
    // header overwrites the start of the message.
    CryptoMove(pBlock + (k - n), pBlock, n);
    pBlock[0] = 0x00;
    pBlock[1] = nType;
    for (unsigned int i = 2; i < k - n - 1; ++i) {
        if (const int nStatus = fill(&pBlock[i])) {
            return nStatus;
        }
    }
    pBlock[k - n - 1] = 0x00;
    return 0;
}

int PadType1(CRsaBlockHandler* pHandler, CAlgorithmObject*, const SurrenderContext*) {
    return PadBlock(pHandler, 0x01, [](unsigned char* p) {
        *p = 0xFF;
        return 0;
    });
}

int PadType2(CRsaBlockHandler* pHandler, CAlgorithmObject* pRandom,
             const SurrenderContext* pSurrender) {
    return PadBlock(pHandler, 0x02, [&](unsigned char* p) {
        // A zero byte would end the padding early for CheckType2, so zeros are drawn again.
        do {
            if (const int nStatus = GenerateRandomBytes(pRandom, p, 1, pSurrender)) {
                return nStatus;
            }
        } while (*p == 0);
        return 0;
    });
}

// The run of FF must end in 00; another value there is refused. The offset can equal k, which
// means an empty message. A short run passes here, as the minimum length is checked in
// RsaBlockDecryptFinal.
int CheckType1(const unsigned char* pBlock, unsigned int k, unsigned int* pnOffset) {
    if (k < 3 || pBlock[0] != 0x00 || pBlock[1] != 0x01) {
        return Code(CryptoStatus::kInvalidInput);
    }
    unsigned int i = 2;
    while (i < k && pBlock[i] == 0xFF) {
        ++i;
    }
    if (i == k || pBlock[i] != 0x00) {
        return Code(CryptoStatus::kInvalidInput);
    }
    *pnOffset = i + 1;
    return 0;
}

int CheckType2(const unsigned char* pBlock, unsigned int k, unsigned int* pnOffset) {
    if (k < 3 || pBlock[0] != 0x00 || pBlock[1] != 0x02) {
        return Code(CryptoStatus::kInvalidInput);
    }
    unsigned int i = 2;
    // The first zero ends the padding, so the message after it may itself contain zeros.
    while (i < k && pBlock[i] != 0x00) {
        ++i;
    }
    if (i == k) {
        return Code(CryptoStatus::kInvalidInput);
    }
    *pnOffset = i + 1;
    return 0;
}

// Releases what the handler holds; the handler object itself is not freed here.
void Destroy(ToolkitHandler* pHandler) {
    ReleaseRsaBlockHandler(AsBlock(pHandler));
}

int BlockLength(ToolkitHandler* pHandler, unsigned int* pnBlock) {
    return MethodBlockLength(&AsBlock(pHandler)->base, pnBlock);
}

int EncryptInitEntry(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                     const SurrenderContext* pSurrender) {
    return RsaBlockInit(AsBlock(pHandler), 1, pKey, chooser, pSurrender);
}

int DecryptInitEntry(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                     const SurrenderContext* pSurrender) {
    return RsaBlockInit(AsBlock(pHandler), 0, pKey, chooser, pSurrender);
}

// Serves both directions, since the direction shows only in the capacity that RsaBlockInit set.
int UpdateEntry(ToolkitHandler* pHandler, unsigned char*, unsigned int* pnOutput, unsigned int,
                const unsigned char* pInput, unsigned int nInput, CAlgorithmObject*,
                const SurrenderContext*) {
    *pnOutput = 0;
    return RsaBlockUpdate(AsBlock(pHandler), pInput, nInput);
}

int EncryptFinalEntry(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                      unsigned int nCapacity, CAlgorithmObject* pRandom,
                      const SurrenderContext* pSurrender) {
    return RsaBlockEncryptFinal(AsBlock(pHandler), pOutput, pnOutput, nCapacity, pRandom,
                                pSurrender);
}

int DecryptFinalEntry(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                      unsigned int nCapacity, CAlgorithmObject*,
                      const SurrenderContext* pSurrender) {
    return RsaBlockDecryptFinal(AsBlock(pHandler), pOutput, pnOutput, nCapacity, pSurrender);
}

const CipherOperations kRsaBlockOperations = {
    Destroy,     BlockLength, EncryptInitEntry,  DecryptInitEntry,
    UpdateEntry, UpdateEntry, EncryptFinalEntry, DecryptFinalEntry,
};

}  // namespace

// The pairs cross over: type 1 is padded with the private key and checked with the public key,
// type 2 the other way round.
const RsaPadding kPrivateKeyPadding = {PadType1, CheckType2};
const RsaPadding kPublicKeyPadding = {PadType2, CheckType1};

// Keeps the padding pointer, which must outlive the handler. The block pointer and counts are not
// set, yet init and release test the block against null, so the storage must start out zeroed.
void SetUpRsaBlockHandler(CRsaBlockHandler* pHandler, InfoTypeFunction kind,
                          const RsaPadding* pPadding) {
    SetUpMethodHandler(&pHandler->base, CipherFamily, &kRsaBlockOperations, kind, nullptr);
    pHandler->padding = pPadding;
}

void ReleaseRsaBlockHandler(CRsaBlockHandler* pHandler) {
    if (pHandler->block != nullptr) {
        // The wipe needs the size, so it precedes the reset below.
        CryptoZero(pHandler->block, pHandler->size);
        CryptoFree(pHandler->block);
    }
    pHandler->block = nullptr;
    pHandler->size = pHandler->buffered = pHandler->capacity = 0;
    ReleaseMethodContext(&pHandler->base);
}

int RsaBlockInit(CRsaBlockHandler* pHandler, int nDirection, CKeyObject* pKey,
                 AlgorithmChooser chooser, const SurrenderContext* pSurrender) {
    int nStatus = ChooserWalk(&pHandler->base, nDirection, pKey, chooser, pSurrender);
    unsigned int k = 0;
    if (nStatus == 0) {
        nStatus = MethodBlockLength(&pHandler->base, &k);
    }
    if (nStatus != 0) {
        return nStatus;
    }
    // Below 12 bytes k - 11 leaves no room for a message; above kMaxBlock the result would not fit
    // the fixed buffer in RsaBlockDecryptFinal.
    if (k < 12 || k > kMaxBlock) {
        return Code(CryptoStatus::kNotPresent);
    }
    // The new block is obtained before the old one is released, so a failed allocation leaves the
    // handler's buffer as it was.
    auto* pBlock = static_cast<unsigned char*>(CryptoAlloc(k));
    if (pBlock == nullptr) {
        return Code(CryptoStatus::kOutOfMemory);
    }
    CryptoFill(pBlock, 0, k);
    if (pHandler->block != nullptr) {
        CryptoZero(pHandler->block, pHandler->size);
        CryptoFree(pHandler->block);
    }
    pHandler->block = pBlock;
    pHandler->size = k;
    pHandler->buffered = 0;
    // Encrypting a 128-byte block takes at most 117 message bytes; decrypting takes the whole 128.
    pHandler->capacity = nDirection == 1 ? k - 11 : k;
    return 0;
}

int RsaBlockUpdate(CRsaBlockHandler* pHandler, const unsigned char* pInput, unsigned int nInput) {
    if (pHandler->block == nullptr) {
        return Code(CryptoStatus::kNotInitialised);
    }
    // Written as a subtraction so that a huge nInput cannot wrap; buffered stays within capacity.
    // Input that does not fit is refused whole, with nothing stored.
    if (nInput > pHandler->capacity - pHandler->buffered) {
        return Code(CryptoStatus::kIncompleteInput);
    }
    CryptoCopy(pHandler->block + pHandler->buffered, pInput, nInput);
    pHandler->buffered += nInput;
    return 0;
}

int RsaBlockEncryptFinal(CRsaBlockHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                         unsigned int nCapacity, CAlgorithmObject* pRandom,
                         const SurrenderContext* pSurrender) {
    if (pHandler->block == nullptr) {
        return Code(CryptoStatus::kNotInitialised);
    }
    const unsigned int k = pHandler->size;
    *pnOutput = k;
    // Tested before padding changes the buffer, so the message is intact and the caller can repeat
    // the final with k bytes of room.
    if (nCapacity < k) {
        return Code(CryptoStatus::kOutputTooSmall);
    }
    int nStatus = pHandler->padding->pad(pHandler, pRandom, pSurrender);
    unsigned int nWritten = 0;
    if (nStatus == 0) {
        nStatus = MethodUpdate(&pHandler->base, pOutput, &nWritten, nCapacity, pHandler->block, k,
                               pSurrender);
    }
    if (nStatus == 0) {
        unsigned int nRest = 0;
        nStatus = MethodFinal(&pHandler->base, nullptr, &nRest, 0, pSurrender);
    }
    // From here the message is gone on success and failure alike; another attempt needs its input
    // again.
    CryptoZero(pHandler->block, k);
    pHandler->buffered = 0;
    *pnOutput = nStatus == 0 ? nWritten : k;
    return nStatus;
}

int RsaBlockDecryptFinal(CRsaBlockHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                         unsigned int nCapacity, const SurrenderContext* pSurrender) {
    if (pHandler->block == nullptr) {
        return Code(CryptoStatus::kNotInitialised);
    }
    const unsigned int k = pHandler->size;
    unsigned char recovered[kMaxBlock];
    unsigned int nWritten = 0;
    int nStatus = MethodUpdate(&pHandler->base, recovered, &nWritten, sizeof recovered,
                               pHandler->block, pHandler->buffered, pSurrender);
    if (nStatus == 0) {
        unsigned int nRest = 0;
        nStatus = MethodFinal(&pHandler->base, nullptr, &nRest, 0, pSurrender);
    }
    pHandler->buffered = 0;
    unsigned int nOffset = 0;
    // A block counts as recovered only when the method returned all k bytes, leading zero
    // included.
    if (nStatus == 0 && nWritten != k) {
        nStatus = Code(CryptoStatus::kIncompleteInput);
    }
    if (nStatus == 0) {
        nStatus = pHandler->padding->check(recovered, k, &nOffset);
    }
    // With k = 128, an offset of 10 gives 118 > 117 and fails, while 11, eight padding bytes,
    // passes.
    if (nStatus == 0 && k - nOffset > k - 11) {
        nStatus = Code(CryptoStatus::kInvalidInput);  // fewer than eight padding bytes
    }
    if (nStatus == 0) {
        *pnOutput = k - nOffset;
        // The caller learns the needed length, but the block is wiped below, so a retry must
        // supply the input again.
        if (nCapacity < *pnOutput) {
            nStatus = Code(CryptoStatus::kOutputTooSmall);
        } else {
            CryptoCopy(pOutput, recovered + nOffset, *pnOutput);
        }
    }
    CryptoZero(recovered, sizeof recovered);
    CryptoZero(pHandler->block, k);
    return nStatus;
}

ToolkitHandler* NewRsaBlockHandler(InfoTypeFunction kind, const RsaPadding* pPadding) {
    ToolkitHandler* pHandler =
        NewHandler(sizeof(CRsaBlockHandler), CipherFamily, &kRsaBlockOperations);
    if (pHandler != nullptr) {
        SetUpRsaBlockHandler(AsBlock(pHandler), kind, pPadding);
    }
    return pHandler;
}

}  // namespace security::toolkit
