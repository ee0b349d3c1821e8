/*
 * Makes an RSA key pair and a signed PKCS #10 request in one call, drawing randomness from a
 * handle that must be seeded first. The handle counts down the seed bytes still wanted, and
 * output, key generation and access to its random object are refused until the count is zero. The
 * request call generates the keys, has BuildRequest encode and sign, protects the private key if a
 * password is given, passes the keys to the sink and only then writes the request. One
 * RequestObjects keeps the toolkit objects alive throughout, since later steps use encodings
 * obtained from them.
 */
#include "crypto/cert_request.h"

#include "platform/secure_zero.h"

#include "crypto/attribute_set.h"
#include "crypto/ber_codec.h"
#include "crypto/choosers.h"
#include "crypto/crypto_memory.h"
#include "crypto/der_pieces.h"
#include "crypto/info_types.h"
#include "crypto/key_protection.h"
#include "crypto/name_object.h"
#include "crypto/rsa.h"

namespace cs = security::cert_status;

using security::certs::AppendElement;
using security::certs::DerBytes;

// FindSignature looks a row up by number, while VerifySignedData tries the rows against an encoded
// identifier. Both stop at the null signature, so that row must stay last. Within a row, the
// digest entry must name the same hash as the signature entry, or the digest handed to the caller
// would not be the signed one.
const SignatureAlgorithmRow kSignatureAlgorithms[] = {
    {7, Md5RsaSignatureInfo, Md5RsaSignatureBerInfo, Md5DigestInfo},
    {6, Md2RsaSignatureInfo, Md2RsaSignatureBerInfo, Md2DigestInfo},
    {0, nullptr, nullptr, nullptr},
};

namespace {

// A count of seed bytes, distinct from the status cs::kSeedWanted.
constexpr unsigned int kSeedWanted = 256;
constexpr unsigned int kSiteRandom = 0x5201;
constexpr unsigned int kSiteRequest = 0x5202;

// Lives in the handle's data block. After creation seedWanted only falls, from 256 to 0; the
// algorithm object is owned here.
struct RandomData {
    unsigned int seedWanted;
    CAlgorithmObject* algorithm;
};

void ClearRandom(void* pData) {
    auto* pRandom = static_cast<RandomData*>(pData);
    if (pRandom->algorithm != nullptr) {
        DestroyAlgorithmObject(&pRandom->algorithm);
    }
}

// ClearRandom also serves as the mark of the handle's kind: it is given to CreateCertHandle, and
// the check asks for the same routine. The data is cast only after that check passes.
RandomData* RandomOf(CCertHandle* pRandom) {
    return CheckCertHandle(pRandom, ClearRandom) == 0 ? static_cast<RandomData*>(pRandom->data)
                                                      : nullptr;
}

// The toolkit objects of one request, destroyed together.
struct RequestObjects {
    // Members start null so that the destructor can run after a failure at any step and destroy
    // just what was created. Pass the struct by pointer, since a copy would destroy the same
    // objects twice.
    CKeyObject* publicKey = nullptr;
    CKeyObject* privateKey = nullptr;
    CAlgorithmObject* generator = nullptr;
    CAlgorithmObject* signer = nullptr;
    CAlgorithmObject* digest = nullptr;
    ~RequestObjects() {
        // Algorithm objects go before the keys they were used with.
        for (CAlgorithmObject** pp : {&generator, &signer, &digest}) {
            if (*pp != nullptr) {
                DestroyAlgorithmObject(pp);
            }
        }
        for (CKeyObject** pp : {&publicKey, &privateKey}) {
            if (*pp != nullptr) {
                DestroyKeyObject(pp);
            }
        }
    }
};

const SignatureAlgorithmRow* FindSignature(unsigned int nNumber) {
    // The last row is recognised before its number is compared, so number 0 finds nothing.
    for (const SignatureAlgorithmRow* pRow = kSignatureAlgorithms; pRow->signature != nullptr;
         ++pRow) {
        if (pRow->number == nNumber) {
            return pRow;
        }
    }
    return nullptr;
}

// Signs the CertificationRequestInfo and wraps it into the CertificationRequest.
int BuildRequest(RequestObjects* pObjects, DerBytes* pRequest, unsigned char* pDigest,
                 unsigned int* pnDigest, CCertHandle* pSubject, unsigned int nVersion,
                 unsigned int nSignatureAlgorithm, CCertHandle* pAttributes,
                 const CryptoItem* pPublicKey, const NotifyContext* pNotify,
                 const SurrenderContext* pSurrender) {
    if (nVersion != 0) {
        return cs::kBadVersion;
    }
    unsigned int nName = 0;
    const unsigned char* pName = nullptr;
    // Any failure to get the name is reported as kNoName, whatever GetNameDer returned.
    if (GetNameDer(&nName, &pName, pSubject, pNotify) != 0) {
        return cs::kNoName;
    }
    CryptoItem attributes{nullptr, 0};  // none: the empty [0] that PKCS #10 requires
    if (pAttributes != nullptr) {
        const int nStatus = GetAttributesContents(&attributes, pAttributes, pNotify);
        if (nStatus != 0) {
            return nStatus;
        }
    }
    // The fields must keep this order: version, subject, public key, attributes. Version becomes
    // 02 01 00, the name and key are complete encodings copied as they are, and a request without
    // attributes ends in A0 00.
    DerBytes infoContents;
    static const unsigned char kVersionZero[] = {0x00};
    AppendElement(&infoContents, kBerInteger, kVersionZero, 1);
    infoContents.insert(infoContents.end(), pName, pName + nName);
    infoContents.insert(infoContents.end(), pPublicKey->data, pPublicKey->data + pPublicKey->len);
    AppendElement(&infoContents, 0xA0, attributes.data, attributes.len);
    DerBytes info;
    AppendElement(&info, kBerSequence, infoContents);

    const SignatureAlgorithmRow* pRow = FindSignature(nSignatureAlgorithm);
    if (pRow == nullptr) {
        return cs::kUnknownSignatureAlgorithm;
    }
    const auto nInfo = static_cast<unsigned int>(info.size());
    // From here each step runs only while nStatus is 0, so the first failure falls through to the
    // single MapToolkitStatus call below.
    int nStatus = CreateAlgorithmObject(&pObjects->signer);
    if (nStatus == 0) {
        nStatus = SetAlgorithmInfo(pObjects->signer, pRow->signature, nullptr);
    }
    if (nStatus == 0) {
        nStatus = SignInit(pObjects->signer, pObjects->privateKey, kToolkitChooser, pSurrender);
    }
    if (nStatus == 0) {
        // The signature covers the whole SEQUENCE, tag and length included, so these same bytes
        // must go into the final request unchanged.
        nStatus = SignUpdate(pObjects->signer, info.data(), nInfo, pSurrender);
    }
    // An RSA signature is as long as the modulus: 1024 bits need all 128 bytes. A larger modulus
    // limit would need a larger buffer.
    unsigned char signature[128];
    unsigned int nSignature = 0;
    if (nStatus == 0) {
        nStatus = SignFinal(pObjects->signer, signature, &nSignature, sizeof(signature), nullptr,
                            pSurrender);
    }
    // A separate run over the signed bytes, made only when both outputs are given. MD5 and MD2
    // digests are 16 bytes, so pDigest needs room for that many. It may already be filled when a
    // later step fails the whole call.
    if (nStatus == 0 && pDigest != nullptr && pnDigest != nullptr) {
        nStatus = CreateAlgorithmObject(&pObjects->digest);
        if (nStatus == 0) {
            nStatus = SetAlgorithmInfo(pObjects->digest, pRow->digest, nullptr);
        }
        if (nStatus == 0) {
            nStatus = DigestInit(pObjects->digest, nullptr, kToolkitChooser, pSurrender);
        }
        if (nStatus == 0) {
            nStatus = DigestUpdate(pObjects->digest, info.data(), nInfo, pSurrender);
        }
        if (nStatus == 0) {
            nStatus = DigestFinal(pObjects->digest, pDigest, pnDigest, 16, pSurrender);
        }
    }
    void* pIdentifier = nullptr;
    // Read from the signer itself, so the identifier in the request matches the algorithm that
    // signed it.
    if (nStatus == 0) {
        nStatus = GetAlgorithmInfo(&pIdentifier, pObjects->signer, pRow->identifier);
    }
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteRequest, pNotify);
    }
    const auto* pAlgorithmId = static_cast<const CryptoItem*>(pIdentifier);
    DerBytes contents = info;
    contents.insert(contents.end(), pAlgorithmId->data, pAlgorithmId->data + pAlgorithmId->len);
    // A BIT STRING begins with its count of unused bits, here 0. A 64-byte signature from a
    // 512-bit key therefore gives 65 content bytes.
    DerBytes bits{0x00};
    bits.insert(bits.end(), signature, signature + nSignature);
    AppendElement(&contents, kBerBitString, bits);
    AppendElement(pRequest, kBerSequence, contents);
    return 0;
}

}  // namespace

int CreateRandomGenerator(CCertHandle** ppRandom) {
    int nStatus = CreateCertHandle(ppRandom, ClearRandom, sizeof(RandomData), nullptr);
    if (nStatus != 0) {
        return cs::kOutOfMemory;
    }
    auto* pData = static_cast<RandomData*>((*ppRandom)->data);
    pData->seedWanted = kSeedWanted;
    nStatus = CreateAlgorithmObject(&pData->algorithm);
    if (nStatus == 0) {
        nStatus = SetAlgorithmInfo(pData->algorithm, Md5RandomInfo, nullptr);
    }
    if (nStatus != 0) {
        DestroyCertHandle(ppRandom);
        return cs::kOutOfMemory;
    }
    nStatus = RandomInit(pData->algorithm, kToolkitChooser, nullptr);
    if (nStatus != 0) {
        DestroyCertHandle(ppRandom);
        // Failures other than lack of memory all become 283; this call takes no notification
        // context to tell more.
        return TranslateToolkitStatus(nStatus) == cs::kOutOfMemory ? cs::kOutOfMemory
                                                                   : cs::kRandomFailed;
    }
    return 0;
}

int SeedRandomGenerator(CCertHandle* pRandom, const unsigned char* pSeed, unsigned int nSeed,
                        const NotifyContext* pNotify) {
    RandomData* pData = RandomOf(pRandom);
    if (pData == nullptr) {
        return cs::kInvalidRandom;
    }
    // The count is lowered only after the bytes are mixed in, so a failed update earns no credit.
    const int nStatus = RandomUpdate(pData->algorithm, pSeed, nSeed, nullptr);
    if (nStatus != 0) {
        NotifyDetail(pNotify, kSiteRandom, TranslateToolkitStatus(nStatus));
        return cs::kRandomFailed;
    }
    // Stops at 0 instead of wrapping: 100 bytes leave 156 wanted, and 200 more leave 0.
    pData->seedWanted = nSeed >= pData->seedWanted ? 0 : pData->seedWanted - nSeed;
    return 0;
}

int GenerateRandomOutput(unsigned char* pOutput, unsigned int nCount, CCertHandle* pRandom,
                         const NotifyContext* pNotify) {
    RandomData* pData = RandomOf(pRandom);
    if (pData == nullptr) {
        return cs::kInvalidRandom;
    }
    if (pData->seedWanted != 0) {
        return cs::kSeedWanted;
    }
    const int nStatus = GenerateRandomBytes(pData->algorithm, pOutput, nCount, nullptr);
    if (nStatus != 0) {
        NotifyDetail(pNotify, kSiteRandom, TranslateToolkitStatus(nStatus));
        return cs::kRandomFailed;
    }
    return 0;
}

int GetRandomSeedNeeded(unsigned int* pnNeeded, CCertHandle* pRandom, const NotifyContext*) {
    // Answers before seeding is complete too, so a caller can ask how much is left.
    RandomData* pData = RandomOf(pRandom);
    if (pData == nullptr) {
        return cs::kInvalidRandom;
    }
    *pnNeeded = pData->seedWanted;
    return 0;
}

// Lends the handle's own object: the caller must not destroy it or use it after the handle is
// gone.
int GetRandomAlgorithm(CAlgorithmObject** ppAlgorithm, CCertHandle* pRandom) {
    RandomData* pData = RandomOf(pRandom);
    if (pData == nullptr) {
        return cs::kInvalidRandom;
    }
    if (pData->seedWanted != 0) {
        return cs::kSeedWanted;
    }
    *ppAlgorithm = pData->algorithm;
    return 0;
}

void DestroyRandomGenerator(CCertHandle** ppRandom) {
    // A handle that fails the check is left alone, and the caller's pointer keeps its value.
    if (*ppRandom != nullptr && RandomOf(*ppRandom) != nullptr) {
        DestroyCertHandle(ppRandom);
    }
}

int GenerateKeyAndCertificateRequest(CPrintableWriter* pOutput, unsigned char* pDigest,
                                     unsigned int* pnDigest, CCertHandle* pSubject,
                                     unsigned int nVersion, unsigned int nSignatureAlgorithm,
                                     unsigned int nModulusBits, unsigned int nExponentChoice,
                                     CCertHandle* pAttributes, const unsigned char* pPassword,
                                     unsigned int nPassword, unsigned int nPasswordAlgorithm,
                                     CCertHandle* pRandom, const KeyPairSink* pSink,
                                     const NotifyContext* pNotify,
                                     const SurrenderContext* pSurrender) {
    RequestObjects objects;
    int nStatus = CreateKeyObject(&objects.publicKey);
    if (nStatus == 0) {
        nStatus = CreateKeyObject(&objects.privateKey);
    }
    if (nStatus == 0) {
        nStatus = CreateAlgorithmObject(&objects.generator);
    }
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteRequest, pNotify);
    }
    RandomData* pRandomData = RandomOf(pRandom);
    if (pRandomData == nullptr) {
        return cs::kInvalidRandom;
    }
    // Tested here because key generation uses the random object directly and does not pass through
    // GenerateRandomOutput.
    if (pRandomData->seedWanted != 0) {
        return cs::kSeedWanted;
    }
    // Big-endian values, 17 and 65537. The casts below only satisfy CryptoItem's non-const
    // pointer.
    static const unsigned char kSmallExponent[] = {0x11};
    static const unsigned char kLargeExponent[] = {0x01, 0x00, 0x01};
    const RsaKeyGenParameters parameters = {
        nModulusBits, nExponentChoice != 0
                          ? CryptoItem{const_cast<unsigned char*>(kLargeExponent), 3}
                          : CryptoItem{const_cast<unsigned char*>(kSmallExponent), 1}};
    nStatus = SetAlgorithmInfo(objects.generator, RsaKeyGenInfo, &parameters);
    if (nStatus == 0) {
        nStatus = GenerateInit(objects.generator, kToolkitChooser, pSurrender);
        // Picked out before MapToolkitStatus, which would return 274 and give 295 only to the
        // notification.
        if (TranslateToolkitStatus(nStatus) == cs::kModulusSize) {
            return cs::kModulusSize;
        }
    }
    if (nStatus == 0) {
        nStatus = GenerateKeypair(objects.generator, objects.publicKey, objects.privateKey,
                                  pRandomData->algorithm, pSurrender);
    }
    void* pPublicValue = nullptr;
    if (nStatus == 0) {
        nStatus = GetKeyInfo(&pPublicValue, objects.publicKey, RsaPublicKeyBerInfo);
    }
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteRequest, pNotify);
    }
    DerBytes request;
    nStatus = BuildRequest(&objects, &request, pDigest, pnDigest, pSubject, nVersion,
                           nSignatureAlgorithm, pAttributes,
                           static_cast<const CryptoItem*>(pPublicValue), pNotify, pSurrender);
    // BuildRequest has already mapped its failures to layer statuses, so they are returned as they
    // are.
    if (nStatus != 0) {
        return nStatus;
    }
    void* pPrivateValue = nullptr;
    nStatus = GetKeyInfo(&pPrivateValue, objects.privateKey, RsaPrivateKeyInfo);
    if (nStatus != 0) {
        return MapToolkitStatus(nStatus, cs::kToolkitFailure, kSiteRequest, pNotify);
    }
    const auto* pPublicKey = static_cast<const CryptoItem*>(pPublicValue);
    CryptoItem privateKey = *static_cast<const CryptoItem*>(pPrivateValue);
    // Declared outside the password branch because privateKey may point into it until the sink
    // returns.
    unsigned char protectedKey[kProtectedKeyCapacity];
    // Clears the buffer on every way out from here, including a refusal by the sink or a failed
    // write. The full capacity is wiped, not just the bytes used.
    struct Wipe {
        unsigned char* p;
        ~Wipe() { platform::SecureZero(p, kProtectedKeyCapacity); }
    } wipe{protectedKey};
    // Only a null password leaves the key unprotected; a non-null one of length 0 still goes to
    // ProtectPrivateKey.
    if (pPassword != nullptr) {
        unsigned int nProtected = 0;
        nStatus =
            ProtectPrivateKey(protectedKey, &nProtected, sizeof(protectedKey), privateKey.data,
                              privateKey.len, pPassword, nPassword, nPasswordAlgorithm, pNotify);
        if (nStatus != 0) {
            return nStatus;
        }
        privateKey = CryptoItem{protectedKey, nProtected};
    }
    const CryptoItem* pPrivateKey = &privateKey;
    // A missing sink counts as a refusal, since the new keys would otherwise be lost on return.
    // The sink must copy what it wants to keep: its pointers lead to storage released or wiped
    // when this call ends.
    if (pSink == nullptr || pSink->receive == nullptr ||
        pSink->receive(pPublicKey->data, pPublicKey->len, pPrivateKey->data, pPrivateKey->len,
                       pSink->pUserData) != 0) {
        return cs::kKeysRefused;
    }
    // Written last, so no request goes out for keys the caller did not take. If the write fails,
    // the sink already has the keys.
    if (pOutput->writeBytes(request.data(), static_cast<unsigned int>(request.size()),
                            pOutput->pContext) != 0) {
        return cs::kWriteFailed;
    }
    return 0;
}
