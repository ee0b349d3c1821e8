// Password-based encryption: the PKCS #5 version 1.5 derivation of a key and IV from a password,
// salt and iteration count through a chooser-bound digest, then CBC with padding.
#include "crypto/cbc_pad_steps.h"
#include "crypto/composite_handlers.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"
#include "crypto/rc2.h"
#include "crypto/toolkit.h"

namespace security::toolkit {

namespace {

// Derives a key and IV from a password and then runs a padded CBC cipher with them. NewPbeHandler
// copies the salt and iteration count; Init hashes the password into derived, wraps the first 8
// bytes as a cipher key and points the cipher's parameters at the next 8. Update and the Final
// calls then only forward to the CBC padding steps, so an Init must have succeeded before them.
// The cipher parameters point into the handler itself, so its derived bytes must stay in place
// while it is in use.
struct CPbeHandler {
    // Must stay the first member: AsPbe casts the generic handler pointer straight to this type.
    CCbcPadHandler pad;
    // Bytes 0 to 7 become the key and 8 to 15 the IV; a longer digest leaves its remaining bytes
    // unused.
    unsigned char derived[20];
    // Borrowed from the caller of NewPbeHandler, so it must outlive the handler.
    const PbeDetails* details;
    unsigned char salt[8];
    unsigned int iterations;
    Rc2CbcParameters rc2;
};

CPbeHandler* AsPbe(ToolkitHandler* pHandler) {
    return reinterpret_cast<CPbeHandler*>(pHandler);
}

void Destroy(ToolkitHandler* pHandler) {
    CPbeHandler* pPbe = AsPbe(pHandler);
    ReleaseMethodContext(&pPbe->pad.base);
    // These bytes hold the key and IV, so they are wiped along with the release of the cipher
    // context.
    CryptoZero(pPbe->derived, sizeof pPbe->derived);
}

int BlockLength(ToolkitHandler* pHandler, unsigned int* pnBlock) {
    return MethodBlockLength(&AsPbe(pHandler)->pad.base, pnBlock);
}

// derived = digest^count(password || salt).
int Derive(CPbeHandler* pPbe, const CryptoItem* pPassword, AlgorithmChooser chooser,
           const SurrenderContext* pSurrender) {
    // The first digest is made outside the loop, so a count of 0 would otherwise act like a count
    // of 1.
    if (pPbe->iterations == 0) {
        return Code(CryptoStatus::kInvalidInput);
    }
    CDigestHandler digest = {};
    SetUpMethodHandler(&digest, DigestFamily, &kDigestHandlerOperations, pPbe->details->digestKind,
                       nullptr);
    // A digest needs neither key nor direction, hence the null and the 0.
    int nStatus = ChooserWalk(&digest, 0, nullptr, chooser, pSurrender);
    unsigned int nDigest = 0;
    if (nStatus == 0) {
        nStatus =
            MethodUpdate(&digest, nullptr, nullptr, 0, pPassword->data, pPassword->len, pSurrender);
    }
    if (nStatus == 0) {
        nStatus = MethodUpdate(&digest, nullptr, nullptr, 0, pPbe->salt, 8, pSurrender);
    }
    if (nStatus == 0) {
        nStatus = MethodFinal(&digest, pPbe->derived, &nDigest, sizeof pPbe->derived, pSurrender);
    }
    // Starts at 1 because the digest of password and salt is the first iteration: a count of 3
    // gives that one plus two passes here. Each pass hashes the previous result in place, and
    // relies on MethodFinal leaving the digest ready for a new message.
    for (unsigned int i = 1; nStatus == 0 && i < pPbe->iterations; ++i) {
        nStatus = MethodUpdate(&digest, nullptr, nullptr, 0, pPbe->derived, nDigest, pSurrender);
        if (nStatus == 0) {
            nStatus =
                MethodFinal(&digest, pPbe->derived, &nDigest, sizeof pPbe->derived, pSurrender);
        }
    }
    // Key and IV together take 16 bytes; a shorter digest would leave part of the IV unset.
    if (nStatus == 0 && nDigest < 16) {
        nStatus = Code(CryptoStatus::kUnexpected);
    }
    // Reached on success and failure alike once the digest handler has been set up.
    ReleaseMethodContext(&digest);
    return nStatus;
}

// Shared by both directions, 1 for encryption and 0 for decryption. The key object carries the
// password, not a cipher key; the real key exists as an object only for the time of the chooser
// walk.
int Init(ToolkitHandler* pHandler, int nDirection, CKeyObject* pKey, AlgorithmChooser chooser,
         const SurrenderContext* pSurrender) {
    CPbeHandler* pPbe = AsPbe(pHandler);
    void* pPassword = nullptr;
    int nStatus = GetKeyInfo(&pPassword, pKey, KeyBytesInfo);
    if (nStatus == 0) {
        nStatus = Derive(pPbe, static_cast<const CryptoItem*>(pPassword), chooser, pSurrender);
    }
    CKeyObject* pDerivedKey = nullptr;
    if (nStatus == 0) {
        nStatus = CreateKeyObject(&pDerivedKey);
    }
    if (nStatus == 0) {
        CryptoItem key = {pPbe->derived, 8};
        // The two info types take different arguments: RC2 gets an item with a length, DES a bare
        // pointer to the 8 bytes.
        nStatus = pPbe->details->bRc2 ? SetKeyInfo(pDerivedKey, KeyBytesInfo, &key)
                                      : SetKeyInfo(pDerivedKey, DesKeyParityInfo, pPbe->derived);
    }
    if (nStatus == 0) {
        pPbe->rc2.iv = pPbe->derived + 8;
        // RC2 needs the effective key bits beside the IV, so it gets the whole structure; DES
        // takes the IV pointer alone. Both must be set before the chooser walk, which is handed
        // this handler.
        pPbe->pad.base.parameters =
            pPbe->details->bRc2 ? static_cast<const void*>(&pPbe->rc2) : pPbe->derived + 8;
        nStatus = ChooserWalk(&pPbe->pad.base, nDirection, pDerivedKey, chooser, pSurrender);
    }
    DestroyKeyObject(&pDerivedKey);
    if (nStatus == 0) {
        // Drops input still buffered from an earlier message, so the handler can be initialised
        // again.
        pPbe->pad.count = 0;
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
    return CbcPadUpdate(&AsPbe(pHandler)->pad, pOutput, pnOutput, nCapacity, pInput, nInput,
                        pSurrender);
}

int EncryptFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, CAlgorithmObject*, const SurrenderContext* pSurrender) {
    return CbcPadEncryptFinal(&AsPbe(pHandler)->pad, pOutput, pnOutput, nCapacity, pSurrender);
}

int DecryptFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, CAlgorithmObject*, const SurrenderContext* pSurrender) {
    return CbcPadDecryptFinal(&AsPbe(pHandler)->pad, pOutput, pnOutput, nCapacity, pSurrender);
}

// Update stands twice because encryption and decryption share it; the direction was fixed by Init.
const CipherOperations kPbeOperations = {
    Destroy, BlockLength, EncryptInit, DecryptInit, Update, Update, EncryptFinal, DecryptFinal,
};

}  // namespace

// The details decide how pParameters is read: PbeRc2Parameters when bRc2 is set, PbeDesParameters
// otherwise. A mismatch would read the wrong layout. Returns null when no handler could be made.
ToolkitHandler* NewPbeHandler(const PbeDetails* pDetails, const void* pParameters) {
    ToolkitHandler* pHandler = NewHandler(sizeof(CPbeHandler), CipherFamily, &kPbeOperations);
    if (pHandler == nullptr) {
        return nullptr;
    }
    CPbeHandler* pPbe = AsPbe(pHandler);
    SetUpCbcPadHandler(&pPbe->pad, &kPbeOperations, pDetails->cipherKind, nullptr);
    pPbe->details = pDetails;
    if (pDetails->bRc2) {
        const auto* pRc2 = static_cast<const PbeRc2Parameters*>(pParameters);
        CryptoCopy(pPbe->salt, pRc2->salt, 8);
        pPbe->iterations = pRc2->iterations;
        pPbe->rc2.effectiveBits = pRc2->effectiveBits;
    } else {
        const auto* pDes = static_cast<const PbeDesParameters*>(pParameters);
        CryptoCopy(pPbe->salt, pDes->salt, 8);
        pPbe->iterations = pDes->iterations;
    }
    return pHandler;
}

}  // namespace security::toolkit
