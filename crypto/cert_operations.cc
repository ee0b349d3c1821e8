/*
 * Verifies signatures and inspects RSA keys through the toolkit, reporting the outcome as
 * certificate-layer statuses. Verification tries the shared signature table row by row until one
 * accepts the algorithm identifier, then runs the init, update and final steps with the caller's
 * key. The key calls read RSA records out of key objects and treat the fields as unsigned
 * big-endian integers, so leading zero bytes change neither a size nor a comparison.
 */
#include "crypto/cert_operations.h"

#include "crypto/cert_request.h"
#include "crypto/cert_status.h"

#include "crypto/choosers.h"
#include "crypto/crypto_memory.h"
#include "crypto/info_types.h"
#include "crypto/rsa.h"

namespace cs = security::cert_status;

namespace {

constexpr unsigned int kSiteVerify = 0x5203;
constexpr unsigned int kSiteKeys = 0x5204;

// An algorithm object destroyed with the holder.
struct AlgorithmHolder {
    AlgorithmHolder() = default;
    // A copy would leave two holders destroying the same object.
    AlgorithmHolder(const AlgorithmHolder&) = delete;
    AlgorithmHolder& operator=(const AlgorithmHolder&) = delete;
    ~AlgorithmHolder() {
        if (p != nullptr) {
            DestroyAlgorithmObject(&p);
        }
    }
    CAlgorithmObject* p = nullptr;
};

// The integer without its leading zero bytes.
CryptoItem Trimmed(const CryptoItem& item) {
    // Only the view moves: the result still points into the caller's bytes and is valid no longer
    // than they are. Zero trims to length 0.
    CryptoItem trimmed = item;
    while (trimmed.len > 0 && trimmed.data[0] == 0) {
        ++trimmed.data;
        --trimmed.len;
    }
    return trimmed;
}

// The size in bits of a big-endian unsigned integer (0 for zero).
unsigned int IntegerBits(const CryptoItem& item) {
    const CryptoItem value = Trimmed(item);
    if (value.len == 0) {
        return 0;
    }
    // Starts from whole bytes and takes one off for each clear bit above the highest set one. For
    // 01 00 01 that is 24 less 7, giving 17. The loop ends because Trimmed leaves a nonzero first
    // byte.
    unsigned int nBits = value.len * 8;
    for (unsigned char top = value.data[0]; (top & 0x80) == 0;
         top = static_cast<unsigned char>(top << 1)) {
        --nBits;
    }
    return nBits;
}

// Padding does not matter: 00 C1 and C1 both trim to one byte. Lengths are compared first, so
// CryptoCompare runs only over bytes both values have.
bool SameInteger(const CryptoItem& first, const CryptoItem& second) {
    const CryptoItem a = Trimmed(first);
    const CryptoItem b = Trimmed(second);
    return a.len == b.len && CryptoCompare(a.data, b.data, a.len) == 0;
}

}  // namespace

int VerifySignedData(const unsigned char* pData, unsigned int nData, const CryptoItem* pAlgorithmId,
                     const unsigned char* pSignature, unsigned int nSignature,
                     unsigned int nUnusedBits, CKeyObject* pPublicKey,
                     const NotifyContext* pNotify) {
    if (nUnusedBits != 0) {
        return cs::kNotVerified;
    }
    AlgorithmHolder verifier;
    const SignatureAlgorithmRow* pRow = kSignatureAlgorithms;
    for (; pRow->signature != nullptr; ++pRow) {
        // Each row starts from a fresh object, so a refused identifier leaves nothing behind for
        // the next attempt. Any SetAlgorithmInfo failure counts as a refusal.
        if (CreateAlgorithmObject(&verifier.p) != 0) {
            return cs::kOutOfMemory;
        }
        if (SetAlgorithmInfo(verifier.p, pRow->identifier, pAlgorithmId) == 0) {
            break;
        }
        DestroyAlgorithmObject(&verifier.p);
    }
    if (pRow->signature == nullptr) {
        return cs::kUnknownSignatureAlgorithm;
    }
    int nStatus = VerifyInit(verifier.p, pPublicKey, kToolkitChooser, nullptr);
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kVerifySetUpFailed, kSiteVerify, pNotify);
    }
    nStatus = VerifyUpdate(verifier.p, pData, nData, nullptr);
    if (nStatus == 0) {
        nStatus = VerifyFinal(verifier.p, pSignature, nSignature, nullptr, nullptr);
    }
    // These statuses, from either the update or the final step, become 257; MapToolkitStatus would
    // otherwise fold them into a more general result.
    if (nStatus == 524 || nStatus == 525 || nStatus == 540) {
        return cs::kNotVerified;
    }
    return nStatus == 0 ? 0 : MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteVerify, pNotify);
}

// The output is written only on success.
int GetPublicKeySize(unsigned int* pnBits, CKeyObject* pPublicKey, const NotifyContext* pNotify) {
    void* pValue = nullptr;
    const int nStatus = GetKeyInfo(&pValue, pPublicKey, RsaPublicKeyInfo);
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteKeys, pNotify);
    }
    *pnBits = IntegerBits(static_cast<const RsaPublicKeyRecord*>(pValue)->modulus);
    return 0;
}

int GetPrivateKeySize(unsigned int* pnBits, CKeyObject* pPrivateKey, const NotifyContext* pNotify) {
    void* pValue = nullptr;
    const int nStatus = GetKeyInfo(&pValue, pPrivateKey, RsaKeyComponentsInfo);
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteKeys, pNotify);
    }
    *pnBits = IntegerBits(static_cast<const RsaPrivateKeyRecord*>(pValue)->modulus);
    return 0;
}

// Compares the private key record's own modulus and public exponent with the public key's; no
// trial signature is made.
int CheckKeysBelongTogether(CKeyObject* pPrivateKey, CKeyObject* pPublicKey,
                            const NotifyContext* pNotify) {
    void* pPrivateValue = nullptr;
    void* pPublicValue = nullptr;
    int nStatus = GetKeyInfo(&pPrivateValue, pPrivateKey, RsaKeyComponentsInfo);
    if (nStatus == 0) {
        nStatus = GetKeyInfo(&pPublicValue, pPublicKey, RsaPublicKeyInfo);
    }
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteKeys, pNotify);
    }
    const auto* pPrivate = static_cast<const RsaPrivateKeyRecord*>(pPrivateValue);
    const auto* pPublic = static_cast<const RsaPublicKeyRecord*>(pPublicValue);
    return SameInteger(pPrivate->modulus, pPublic->modulus) &&
                   SameInteger(pPrivate->publicExponent, pPublic->exponent)
               ? 0
               : cs::kKeysDiffer;
}
