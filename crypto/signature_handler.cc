// RSA signatures (PKCS #1 version 1.5): a digest, a DER DigestInfo around it, and RSA blocks of
// type 1.
//
// Verification accepts a signature only when the block recovers exactly the DER DigestInfo of the
// computed digest under this type's digest identifier: trailing bytes, other encodings of the same
// structure and other digest algorithms are all 540, so a signature cannot be forged around a
// small public exponent by hiding bytes in a lax encoding.
#include "crypto/ber_codec.h"
#include "crypto/composite_handlers.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"
#include "crypto/key_templates.h"

namespace security::toolkit {

namespace {

// Signs and verifies by hashing the message, wrapping the digest in a DER DigestInfo and passing
// that through the RSA block handler. Init binds the digest and then the key's block handler,
// updates feed the digest alone, and the final closes the digest and performs the single RSA
// operation. Both directions build the DigestInfo with the same function, so verification compares
// bytes and does not parse the recovered block. This constant bounds the encoded DigestInfo in
// both finals.
constexpr unsigned int kDigestInfoRoom = 64;

// The three inner handlers are held by value, and an init binds the digest and just one of the two
// block handlers. The head must stay first, because AsSignature casts from it. The details are
// borrowed and must outlive the handler.
struct CSignatureHandler {
    ToolkitHandler head;
    CDigestHandler digest;
    CRsaBlockHandler publicBlock;
    CRsaBlockHandler privateBlock;
    const SignatureDetails* details;
};

CSignatureHandler* AsSignature(ToolkitHandler* pHandler) {
    return reinterpret_cast<CSignatureHandler*>(pHandler);
}

// Releases both block handlers whichever was initialised; one without a buffer is accepted by
// ReleaseRsaBlockHandler.
void Destroy(ToolkitHandler* pHandler) {
    CSignatureHandler* pSignature = AsSignature(pHandler);
    ReleaseMethodContext(&pSignature->digest);
    ReleaseRsaBlockHandler(&pSignature->publicBlock);
    ReleaseRsaBlockHandler(&pSignature->privateBlock);
}

int Init(CSignatureHandler* pSignature, CRsaBlockHandler* pBlock, int nDirection, CKeyObject* pKey,
         AlgorithmChooser chooser, const SurrenderContext* pSurrender) {
    // The digest takes no key, so null is passed, and the same chooser serves both walks. If the
    // digest cannot be bound, the block handler is left untouched.
    const int nStatus = ChooserWalk(&pSignature->digest, 0, nullptr, chooser, pSurrender);
    return nStatus != 0 ? nStatus : RsaBlockInit(pBlock, nDirection, pKey, chooser, pSurrender);
}

int SignInit(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
             const SurrenderContext* pSurrender) {
    CSignatureHandler* pSignature = AsSignature(pHandler);
    // Signing is the encrypt direction with the private key, so the block handler limits the
    // DigestInfo to k - 11 bytes and pads it as type 1.
    return Init(pSignature, &pSignature->privateBlock, 1, pKey, chooser, pSurrender);
}

int VerifyInit(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
               const SurrenderContext* pSurrender) {
    CSignatureHandler* pSignature = AsSignature(pHandler);
    // Verifying is the decrypt direction with the public key: the buffer takes a full block of k
    // bytes, and the padding is checked as type 1.
    return Init(pSignature, &pSignature->publicBlock, 0, pKey, chooser, pSurrender);
}

int Update(ToolkitHandler* pHandler, const unsigned char* pInput, unsigned int nInput,
           const SurrenderContext* pSurrender) {
    // A digest yields nothing until its final, hence the null output and zero room.
    return MethodUpdate(&AsSignature(pHandler)->digest, nullptr, nullptr, 0, pInput, nInput,
                        pSurrender);
}

// The DER DigestInfo of the digest computed so far.
int ExpectedDigestInfo(CSignatureHandler* pSignature, unsigned char* pOutput,
                       unsigned int* pnOutput, const SurrenderContext* pSurrender) {
    unsigned char digest[20];
    unsigned int nDigest = 0;
    // This closes the digest, so it can be done once per message. The 20-byte buffer sets the
    // longest digest that can be signed or verified.
    int nStatus = MethodFinal(&pSignature->digest, digest, &nDigest, sizeof digest, pSurrender);
    if (nStatus == 0) {
        nStatus =
            EncodeDigestInfo(pSignature->details->digestInfo, pSignature->details->digestIdentifier,
                             digest, nDigest, pOutput, pnOutput, kDigestInfoRoom);
    }
    CryptoZero(digest, sizeof digest);
    return nStatus;
}

int SignFinal(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
              unsigned int nCapacity, CAlgorithmObject* pRandom,
              const SurrenderContext* pSurrender) {
    CSignatureHandler* pSignature = AsSignature(pHandler);
    unsigned char digestInfo[kDigestInfoRoom];
    unsigned int nDigestInfo = 0;
    int nStatus = ExpectedDigestInfo(pSignature, digestInfo, &nDigestInfo, pSurrender);
    if (nStatus == 0) {
        // Fails with kIncompleteInput when the modulus is too short for the DigestInfo. A 35-byte
        // one, the usual size for SHA-1, needs k of at least 46.
        nStatus = RsaBlockUpdate(&pSignature->privateBlock, digestInfo, nDigestInfo);
    }
    if (nStatus == 0) {
        // The random object is passed along for the common interface; type 1 padding is all FF and
        // ignores it.
        nStatus = RsaBlockEncryptFinal(&pSignature->privateBlock, pOutput, pnOutput, nCapacity,
                                       pRandom, pSurrender);
    }
    CryptoZero(digestInfo, sizeof digestInfo);
    return nStatus;
}

int VerifyUpdate(ToolkitHandler* pHandler, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender) {
    return Update(pHandler, pInput, nInput, pSurrender);
}

// The result is 0 only if the digest, the RSA operation, the padding check and the final
// comparison all succeed. Later steps are skipped once a status is set, but both buffers are wiped
// on every path.
int VerifyFinal(ToolkitHandler* pHandler, const unsigned char* pSignatureBytes,
                unsigned int nSignature, CAlgorithmObject*, const SurrenderContext* pSurrender) {
    CSignatureHandler* pSignature = AsSignature(pHandler);
    unsigned char expected[kDigestInfoRoom];
    unsigned char recovered[kDigestInfoRoom];
    unsigned int nExpected = 0, nRecovered = 0;
    int nStatus = ExpectedDigestInfo(pSignature, expected, &nExpected, pSurrender);
    if (nStatus == 0) {
        // A signature longer than the modulus stops here with kIncompleteInput, which is not
        // turned into kBadSignature.
        nStatus = RsaBlockUpdate(&pSignature->publicBlock, pSignatureBytes, nSignature);
    }
    if (nStatus == 0) {
        nStatus = RsaBlockDecryptFinal(&pSignature->publicBlock, recovered, &nRecovered,
                                       sizeof recovered, pSurrender);
        // A block that is not of type 1 (a changed bit anywhere, another key) does not verify.
        if (nStatus == Code(CryptoStatus::kOutputTooSmall) ||
            nStatus == Code(CryptoStatus::kInvalidInput)) {
            // Too small an output means the block held more than 64 message bytes, which no
            // expected DigestInfo can match, so it counts as a bad signature and not as a caller's
            // error.
            nStatus = Code(CryptoStatus::kBadSignature);
        }
    }
    // Lengths are compared first; that rejects trailing bytes and keeps the comparison within what
    // was recovered.
    if (nStatus == 0 &&
        (nRecovered != nExpected || CryptoCompare(recovered, expected, nExpected) != 0)) {
        nStatus = Code(CryptoStatus::kBadSignature);
    }
    CryptoZero(expected, sizeof expected);
    CryptoZero(recovered, sizeof recovered);
    return nStatus;
}

// The order of the entries is the interface: they are matched to the members of
// SignatureOperations by position.
const SignatureOperations kSignatureOperations = {
    Destroy, SignInit, VerifyInit, Update, VerifyUpdate, SignFinal, VerifyFinal,
};

}  // namespace

// Gets the algorithm identifier by setting digestInfo on a temporary algorithm object and reading
// it back as digestIdentifier, then encodes it together with the digest. A first failure skips the
// remaining steps, and its status is returned.
int EncodeDigestInfo(InfoTypeFunction digestInfo, InfoTypeFunction digestIdentifier,
                     const unsigned char* pDigest, unsigned int nDigest, unsigned char* pOutput,
                     unsigned int* pnOutput, unsigned int nCapacity) {
    CAlgorithmObject* pDigestObject = nullptr;
    int nStatus = CreateAlgorithmObject(&pDigestObject);
    if (nStatus == 0) {
        nStatus = SetAlgorithmInfo(pDigestObject, digestInfo, nullptr);
    }
    void* pIdentifier = nullptr;
    if (nStatus == 0) {
        nStatus = GetAlgorithmInfo(&pIdentifier, pDigestObject, digestIdentifier);
    }
    if (nStatus == 0) {
        // CryptoItem has a non-const data pointer, hence the cast; the digest is input to the
        // encoder.
        CryptoItem digest = {const_cast<unsigned char*>(pDigest), nDigest};
        // The slots are filled by the template's index names, so their order must agree with
        // kDigestInfoTemplate.
        void* values[kDigestInfoValues] = {};
        values[kDigestInfoAlgorithm] = pIdentifier;
        values[kDigestInfoDigest] = &digest;
        nStatus = EncodeDerToBuffer(pOutput, pnOutput, nCapacity, kDigestInfoTemplate, values);
    }
    // The identifier was obtained from this object, so it is destroyed only after the encoding has
    // used it. Failure paths pass here as well.
    if (pDigestObject != nullptr) {
        DestroyAlgorithmObject(&pDigestObject);
    }
    return nStatus;
}

// Returns null when no handler could be made. Both block handlers are set up now, since whether
// the object will sign or verify is not known until its init.
ToolkitHandler* NewSignatureHandler(const SignatureDetails* pDetails) {
    ToolkitHandler* pHandler =
        NewHandler(sizeof(CSignatureHandler), SignatureFamily, &kSignatureOperations);
    if (pHandler != nullptr) {
        CSignatureHandler* pSignature = AsSignature(pHandler);
        pSignature->details = pDetails;
        // The digest's algorithm-info type is also the kind its chooser entries name.
        SetUpMethodHandler(&pSignature->digest, DigestFamily, &kDigestHandlerOperations,
                           pDetails->digestInfo, nullptr);
        // The raw RSA kinds are chosen because padding is applied by the block handler.
        // Verification uses the type 1 check of the public pair, signing the type 1 padding of the
        // private pair.
        SetUpRsaBlockHandler(&pSignature->publicBlock, RsaPublicRawInfo, &kPublicKeyPadding);
        SetUpRsaBlockHandler(&pSignature->privateBlock, RsaPrivateRawInfo, &kPrivateKeyPadding);
    }
    return pHandler;
}

}  // namespace security::toolkit
