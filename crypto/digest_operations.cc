/*
 * Runs one-shot digest, signature and cipher operations on top of the toolkit's init, update and
 * final calls. A single table turns algorithm numbers into toolkit info types; the digest
 * functions search its first section and MakeBulkCipherKey its second. SignDigest wraps a digest
 * in a DER DigestInfo and applies the private key, and RecoverDigest reverses this and checks the
 * structure. Toolkit failures are mapped to certificate statuses, with a default chosen for each
 * operation.
 */
#include "crypto/digest_operations.h"

#include "crypto/cert_status.h"

#include <cstring>

#include "crypto/ber_codec.h"
#include "crypto/cert_request.h"
#include "crypto/choosers.h"
#include "crypto/crypto_holders.h"
#include "crypto/der_pieces.h"
#include "crypto/info_types.h"
#include "crypto/rc2.h"
#include "platform/secure_zero.h"

namespace cs = security::cert_status;

using security::certs::AppendElement;
using security::certs::DerBytes;
using security::certs::DerElement;
using security::certs::ReadDerElement;

namespace {

// The site values go to MapToolkitStatus along with a failing status, one for each kind of
// operation.
constexpr unsigned int kSiteDigest = 0x5207;
constexpr unsigned int kSiteSign = 0x5208;
constexpr unsigned int kSiteRecover = 0x5209;
constexpr unsigned int kSiteCipher = 0x520A;
constexpr unsigned int kSiteBulkKey = 0x520B;
// Limits the DigestInfo that SignDigest will build and sizes the buffer RecoverDigest opens a
// signature into, so the two should change together.
constexpr unsigned int kBlockRoom = 128;
constexpr unsigned int kDesCbc = 1;
constexpr unsigned int kRc2Cbc = 2;
// Used for both the IV and the random key bytes, for either bulk cipher.
constexpr unsigned int kBulkLength = 8;

// Steps over the digest rows and their terminator to the first cipher row. This depends on
// kDigestAlgorithms keeping both sections, each closed by a row with a null digest.
const DigestAlgorithmRow* BulkCiphers() {
    const DigestAlgorithmRow* pRow = kDigestAlgorithms;
    while (pRow->digest != nullptr) {
        ++pRow;
    }
    return pRow + 1;
}

// An algorithm object configured with the type, in the holder.
int Configured(CCryptoAlgorithm* pHolder, InfoTypeFunction type, const void* pInfo) {
    pHolder->m_bThrowOnError = FALSE;
    int nStatus = CreateAlgorithmObject(pHolder->Slot());
    if (nStatus == 0) {
        nStatus = SetAlgorithmInfo(pHolder->Object(), type, pInfo);
    }
    return nStatus;
}

// The digest's AlgorithmIdentifier in DER (from an object of the row's digest).
int DigestIdentifier(const DigestAlgorithmRow* pRow, DerBytes* pIdentifier) {
    CCryptoAlgorithm digest;
    void* pValue = nullptr;
    int nStatus = Configured(&digest, pRow->digest, nullptr);
    if (nStatus == 0) {
        nStatus = GetAlgorithmInfo(&pValue, digest.Object(), pRow->identifier);
    }
    if (nStatus == 0) {
        // The bytes are copied out while the digest object that supplied them is still in scope.
        const auto* pItem = static_cast<const CryptoItem*>(pValue);
        pIdentifier->assign(pItem->data, pItem->data + pItem->len);
    }
    return nStatus;
}

// Init done; one update and the final, the final's output after the update's.
int UpdateAndFinal(CAlgorithmObject* pCipher, bool bEncrypt, const unsigned char* pInput,
                   unsigned int nInput, unsigned char* pOutput, unsigned int* pnOutput,
                   unsigned int nCapacity, CAlgorithmObject* pRandom) {
    // The final writes directly behind the update's output and gets only the remaining room. If
    // the update produced 8 bytes of a 24-byte capacity, the final starts at offset 8 with 16
    // left. *pnOutput is set only when both steps succeed, although pOutput may have been partly
    // written by then.
    unsigned int nUpdate = 0;
    unsigned int nFinal = 0;
    int nStatus = (bEncrypt ? EncryptUpdate : DecryptUpdate)(pCipher, pOutput, &nUpdate, nCapacity,
                                                             pInput, nInput, pRandom, nullptr);
    if (nStatus == 0) {
        nStatus = (bEncrypt ? EncryptFinal : DecryptFinal)(pCipher, pOutput + nUpdate, &nFinal,
                                                           nCapacity - nUpdate, pRandom, nullptr);
    }
    if (nStatus == 0) {
        *pnOutput = nUpdate + nFinal;
    }
    return nStatus;
}

// 301 for a toolkit "output too small", else the mapping with the default.
int MapOnce(int nStatus, int nDefault, unsigned int nSite, const NotifyContext* pNotify) {
    // Tested first so that a caller can tell a short buffer from a real failure; this path returns
    // without using the default or pNotify.
    if (TranslateToolkitStatus(nStatus) == cs::kOutputTooSmall) {
        return cs::kOutputTooSmall;
    }
    return MapToolkitStatus(nStatus, nDefault, nSite, pNotify);
}

}  // namespace

// Numbers are unique only within a section: 2 is MD2 in the first and RC2 in the second. The null
// rows end each search, so a new digest belongs before the first one and a new cipher before the
// second. Cipher rows have no identifier type.
const DigestAlgorithmRow kDigestAlgorithms[] = {
    {5, Md5DigestInfo, Md5DigestBerInfo},
    {2, Md2DigestInfo, Md2DigestBerInfo},
    {0, nullptr, nullptr},
    {kDesCbc, DesCbcPadInfo, nullptr},
    {kRc2Cbc, Rc2CbcPadInfo, nullptr},
    {0, nullptr, nullptr},
};

int FindDigestAlgorithm(const DigestAlgorithmRow** ppRow, unsigned int nNumber) {
    // The loop ends at the first null digest, so the cipher rows are out of reach: number 1 is
    // unknown here even though the second section has it. Number 0 fails too, because the
    // terminator is never compared.
    for (const DigestAlgorithmRow* pRow = kDigestAlgorithms; pRow->digest != nullptr; ++pRow) {
        if (pRow->number == nNumber) {
            *ppRow = pRow;
            return 0;
        }
    }
    return cs::kUnknownDigest;
}

int GetDigestAlgorithmNumber(unsigned int* pnNumber, CAlgorithmObject* pDigest,
                             const NotifyContext*) {
    for (const DigestAlgorithmRow* pRow = kDigestAlgorithms; pRow->digest != nullptr; ++pRow) {
        void* pValue = nullptr;
        // The object is asked for its identifier under each row's type in turn, and the first type
        // it answers to decides the number. A refusal is not an error, just a reason to try the
        // next row.
        if (GetAlgorithmInfo(&pValue, pDigest, pRow->identifier) == 0) {
            *pnNumber = pRow->number;
            return 0;
        }
    }
    return cs::kUnknownDigestObject;
}

int SignDigest(unsigned char* pSignature, unsigned int* pnSignature, unsigned int nCapacity,
               unsigned int nDigestAlgorithm, const unsigned char* pDigest, unsigned int nDigest,
               CKeyObject* pPrivateKey, const NotifyContext* pNotify) {
    const DigestAlgorithmRow* pRow = nullptr;
    int nStatus = FindDigestAlgorithm(&pRow, nDigestAlgorithm);
    if (nStatus != 0) {
        return nStatus;
    }
    DerBytes contents;
    nStatus = DigestIdentifier(pRow, &contents);
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteSign, pNotify);
    }
    // The identifier is already in contents, so appending the OCTET STRING gives the two members
    // of the SEQUENCE in order. With a 14-byte identifier and a 16-byte digest, contents is 14 +
    // 18 = 32 bytes and digestInfo 34.
    AppendElement(&contents, kBerOctetString, pDigest, nDigest);
    DerBytes digestInfo;
    AppendElement(&digestInfo, kBerSequence, contents);
    if (digestInfo.size() > kBlockRoom) {
        return cs::kOutputTooSmall;
    }
    CCryptoAlgorithm signer;
    nStatus = Configured(&signer, RsaDecryptionInfo, nullptr);
    if (nStatus == 0) {
        // The private-key operation goes through the toolkit's encrypt calls; RecoverDigest undoes
        // it with the decrypt calls and the public key.
        nStatus = EncryptInit(signer.Object(), pPrivateKey, kToolkitChooser, nullptr);
    }
    if (nStatus == 0) {
        nStatus = UpdateAndFinal(signer.Object(), true, digestInfo.data(),
                                 static_cast<unsigned int>(digestInfo.size()), pSignature,
                                 pnSignature, nCapacity, nullptr);
    }
    return nStatus == 0 ? 0 : MapOnce(nStatus, cs::kToolkitFailure, kSiteSign, pNotify);
}

int RecoverDigest(unsigned char* pDigest, unsigned int* pnDigest, unsigned int nCapacity,
                  unsigned int nDigestAlgorithm, const unsigned char* pSignature,
                  unsigned int nSignature, CKeyObject* pPublicKey, const NotifyContext* pNotify) {
    const DigestAlgorithmRow* pRow = nullptr;
    int nStatus = FindDigestAlgorithm(&pRow, nDigestAlgorithm);
    if (nStatus != 0) {
        return nStatus;
    }
    // The identifier is encoded afresh from the requested algorithm, so the one found in the
    // signature can be compared byte for byte instead of being interpreted.
    DerBytes expected;
    nStatus = DigestIdentifier(pRow, &expected);
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteRecover, pNotify);
    }
    CCryptoAlgorithm opener;
    nStatus = Configured(&opener, RsaEncryptionInfo, nullptr);
    if (nStatus == 0) {
        nStatus = DecryptInit(opener.Object(), pPublicKey, kToolkitChooser, nullptr);
    }
    unsigned char block[kBlockRoom];
    unsigned int nBlock = 0;
    if (nStatus == 0) {
        nStatus = UpdateAndFinal(opener.Object(), false, pSignature, nSignature, block, &nBlock,
                                 sizeof(block), nullptr);
    }
    if (nStatus != 0) {
        // MapOnce is not used because the output buffer is the local block, so a size failure
        // would not be about the caller's capacity. Other failures default to kBadSignature.
        return MapToolkitStatus(nStatus, cs::kBadSignature, kSiteRecover, pNotify);
    }
    const unsigned char* p = block;
    DerElement whole{}, algorithm{}, digest{};
    // The SEQUENCE must fill the recovered block exactly; bytes after it make the signature bad.
    if (!ReadDerElement(&p, block + nBlock, &whole) || whole.identifier != kBerSequence ||
        p != block + nBlock) {
        return cs::kBadSignature;
    }
    const unsigned char* q = whole.contents;
    const unsigned char* const qEnd = q + whole.contentsLength;
    // Exactly two elements are accepted, the identifier and an OCTET STRING, with nothing after
    // them. The lengths are compared before memcmp, which keeps it inside the algorithm element.
    if (!ReadDerElement(&q, qEnd, &algorithm) || !ReadDerElement(&q, qEnd, &digest) || q != qEnd ||
        digest.identifier != kBerOctetString || algorithm.length != expected.size() ||
        std::memcmp(algorithm.start, expected.data(), expected.size()) != 0) {
        return cs::kBadSignature;
    }
    // Checked only after the structure has been accepted, so kOutputTooSmall here refers to a
    // well-formed signature. The digest is returned, not compared with anything; that is left to
    // the caller.
    if (digest.contentsLength > nCapacity) {
        return cs::kOutputTooSmall;
    }
    std::memcpy(pDigest, digest.contents, digest.contentsLength);
    *pnDigest = digest.contentsLength;
    return 0;
}

int EncryptOnce(CAlgorithmObject* pCipher, CKeyObject* pKey, const unsigned char* pInput,
                unsigned int nInput, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, CCertHandle* pRandom, const NotifyContext* pNotify) {
    CAlgorithmObject* pRandomObject = nullptr;
    // Randomness is optional: without a handle the toolkit gets a null random object. A failure to
    // get the object is returned as it stands, without mapping.
    if (pRandom != nullptr) {
        const int nStatus = GetRandomAlgorithm(&pRandomObject, pRandom);
        if (nStatus != 0) {
            return nStatus;
        }
    }
    int nStatus = EncryptInit(pCipher, pKey, kToolkitChooser, nullptr);
    if (nStatus == 0) {
        nStatus = UpdateAndFinal(pCipher, true, pInput, nInput, pOutput, pnOutput, nCapacity,
                                 pRandomObject);
    }
    // The default differs from DecryptOnce: an unrecognised failure reports kNotSupported here and
    // kDecryptionFailed there.
    return nStatus == 0 ? 0 : MapOnce(nStatus, cs::kNotSupported, kSiteCipher, pNotify);
}

int DecryptOnce(CAlgorithmObject* pCipher, CKeyObject* pKey, const unsigned char* pInput,
                unsigned int nInput, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, const NotifyContext* pNotify) {
    // The cipher must already be configured by the caller, for example by MakeBulkCipherKey; only
    // the key is bound here. No random object is passed when decrypting.
    int nStatus = DecryptInit(pCipher, pKey, kToolkitChooser, nullptr);
    if (nStatus == 0) {
        nStatus =
            UpdateAndFinal(pCipher, false, pInput, nInput, pOutput, pnOutput, nCapacity, nullptr);
    }
    return nStatus == 0 ? 0 : MapOnce(nStatus, cs::kDecryptionFailed, kSiteCipher, pNotify);
}

int SignOnce(CAlgorithmObject* pSigner, CKeyObject* pPrivateKey, const unsigned char* pData,
             unsigned int nData, unsigned char* pSignature, unsigned int* pnSignature,
             unsigned int nCapacity, const NotifyContext* pNotify) {
    // Takes the data itself rather than a finished digest, unlike SignDigest, and the configured
    // pSigner determines the algorithm. Only the final produces output, so it receives the full
    // capacity.
    int nStatus = SignInit(pSigner, pPrivateKey, kToolkitChooser, nullptr);
    if (nStatus == 0) {
        nStatus = SignUpdate(pSigner, pData, nData, nullptr);
    }
    if (nStatus == 0) {
        nStatus = SignFinal(pSigner, pSignature, pnSignature, nCapacity, nullptr, nullptr);
    }
    return nStatus == 0 ? 0 : MapOnce(nStatus, cs::kToolkitFailure, kSiteSign, pNotify);
}

int DigestOnce(unsigned int nDigestAlgorithm, const unsigned char* pData, unsigned int nData,
               unsigned char* pDigest, unsigned int* pnDigest, unsigned int nCapacity,
               const NotifyContext* pNotify) {
    const DigestAlgorithmRow* pRow = nullptr;
    int nStatus = FindDigestAlgorithm(&pRow, nDigestAlgorithm);
    if (nStatus != 0) {
        return nStatus;
    }
    CCryptoAlgorithm digest;
    nStatus = Configured(&digest, pRow->digest, nullptr);
    if (nStatus == 0) {
        // A digest has no key, hence the null key object.
        nStatus = DigestInit(digest.Object(), nullptr, kToolkitChooser, nullptr);
    }
    if (nStatus == 0) {
        nStatus = DigestUpdate(digest.Object(), pData, nData, nullptr);
    }
    if (nStatus == 0) {
        nStatus = DigestFinal(digest.Object(), pDigest, pnDigest, nCapacity, nullptr);
    }
    return nStatus == 0 ? 0 : MapOnce(nStatus, cs::kToolkitFailure, kSiteDigest, pNotify);
}

int MakeBulkCipherKey(CAlgorithmObject** ppCipher, CKeyObject** ppKey, unsigned char* pIv,
                      unsigned int nAlgorithm, CCertHandle* pRandom, const NotifyContext* pNotify) {
    const DigestAlgorithmRow* pRow = BulkCiphers();
    // The low four bits of nAlgorithm select the cipher row and the bits above them carry the RC2
    // parameter. The null check comes first, so a selector of 0 ends as kUnknownBulkCipher instead
    // of matching the terminator.
    while (pRow->digest != nullptr && pRow->number != (nAlgorithm & 0x0F)) {
        ++pRow;
    }
    if (pRow->digest == nullptr) {
        return cs::kUnknownBulkCipher;
    }
    unsigned char iv[kBulkLength];
    unsigned char keyBytes[kBulkLength];
    // The IV and the key come from separate random requests. If either fails, the key buffer is
    // wiped and the status is returned unmapped.
    int nStatus = GenerateRandomOutput(iv, sizeof(iv), pRandom, pNotify);
    if (nStatus == 0) {
        nStatus = GenerateRandomOutput(keyBytes, sizeof(keyBytes), pRandom, pNotify);
    }
    if (nStatus != 0) {
        platform::SecureZero(keyBytes, sizeof(keyBytes));
        return nStatus;
    }
    CCryptoAlgorithm cipher;
    CCryptoKey key;
    key.m_bThrowOnError = FALSE;
    // For nAlgorithm 0x82 the low bits give 2 (RC2) and the upper part 8, so the first parameter
    // is 8 + 32 = 40. The mask keeps it within 0 to 255. DES ignores this value.
    const Rc2CbcParameters rc2 = {((nAlgorithm >> 4) + 32) & 0xFF, iv};
    if (pRow->number == kDesCbc) {
        nStatus = Configured(&cipher, pRow->digest, iv);
    } else {
        nStatus = Configured(&cipher, pRow->digest, &rc2);
    }
    if (nStatus == 0) {
        nStatus = CreateKeyObject(key.Slot());
    }
    if (nStatus == 0) {
        // The two key types take different arguments: DES gets a bare pointer to its 8 bytes,
        // while RC2 gets an item that also carries the length.
        if (pRow->number == kDesCbc) {
            nStatus = SetKeyInfo(key.Object(), DesKeyParityInfo, keyBytes);
        } else {
            CryptoItem item{keyBytes, sizeof(keyBytes)};
            nStatus = SetKeyInfo(key.Object(), KeyBytesInfo, &item);
        }
    }
    // Wiped before the status is examined, so the success and failure paths both clear the local
    // key bytes.
    platform::SecureZero(keyBytes, sizeof(keyBytes));
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteBulkKey, pNotify);
    }
    // The caller's outputs are written only from here on, after everything has succeeded. A caller
    // with no use for the IV may pass null.
    if (pIv != nullptr) {
        std::memcpy(pIv, iv, sizeof(iv));
    }
    *ppCipher = cipher.Object();
    *ppKey = key.Object();
    // Both objects now belong to the caller. Clearing the holders makes them let go; otherwise
    // they would still refer to the objects when they go out of scope.
    cipher.m_pObject = nullptr;
    key.m_pObject = nullptr;
    return 0;
}
