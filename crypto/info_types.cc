// The algorithm info types: what each set stores, which handler it creates, and the algorithm
// identifiers that stand for a base type with its parameters in BER.
#include "crypto/info_types.h"

#include <initializer_list>

#include "crypto/ber_codec.h"
#include "crypto/composite_handlers.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/key_templates.h"
#include "crypto/oids.h"
#include "crypto/rc2.h"
#include "crypto/rsa.h"

namespace security::toolkit {

namespace {

// Each algorithm choice is a constant record that pairs a table of set, new-handler and get
// operations with the details those operations read. A base type copies the caller's parameters
// into memory tracked by the algorithm object, files them in the object's info list under its
// record, and looks them up there when a handler is made. An identifier type decodes BER, checks
// the object identifier and hands the parameters to its base type's set; its get encodes the
// stored base value again. So a set has to come before a get. The macros near the end build the
// records and the public functions that give out their addresses.
enum class Maker {
    kCipher,
    kDigest,
    kRandom,
    kPrivateBlock,
    kPublicBlock,
    kCbcPad,
    kKeyGen,
    kEncoding,
    kPbe,
    kSignature
};

// Copies the caller's info into the object's tracked memory; *ppValue is the stored value.
using CopyInfo = int (*)(CAlgorithmObject* pObject, const void* pInfo, void** ppValue);

// The makers for encoding, PBE and signatures do not read kind: the first needs no algorithm, and
// the other two take theirs from extra.
struct TypeDetails {
    Maker maker;
    InfoTypeFunction kind;  // the raw kind the handler binds
    CopyInfo copy;          // null: no value
    const void* extra;      // PbeDetails or SignatureDetails
};

int BadParameters() {
    return Code(CryptoStatus::kBadParameters);
}

int Copy(CAlgorithmObject* pObject, const void* pSource, unsigned int nSize, void** ppCopy) {
    return TrackedAllocCopy(&pObject->memory, ppCopy, pSource, nSize);
}

// No length comes with the IV, so the caller must supply 8 readable bytes, one cipher block of DES
// or RC2.
int CopyIv(CAlgorithmObject* pObject, const void* pInfo, void** ppValue) {
    return pInfo == nullptr ? BadParameters() : Copy(pObject, pInfo, 8, ppValue);
}

// Makes two copies, the IV and the structure. A copy made before a failure is not freed here but
// stays with the object's tracked memory.
int CopyRc2(CAlgorithmObject* pObject, const void* pInfo, void** ppValue) {
    const auto* pRc2 = static_cast<const Rc2CbcParameters*>(pInfo);
    if (pRc2 == nullptr || pRc2->iv == nullptr) {
        return BadParameters();
    }
    void* pIv = nullptr;
    int nStatus = Copy(pObject, pRc2->iv, 8, &pIv);
    if (nStatus == 0) {
        nStatus = Copy(pObject, pRc2, sizeof *pRc2, ppValue);
    }
    if (nStatus == 0) {
        // The copied structure still points to the caller's IV. It is turned to the object's own
        // copy, so that the stored value does not depend on the caller's buffer.
        static_cast<Rc2CbcParameters*>(*ppValue)->iv = static_cast<unsigned char*>(pIv);
    }
    return nStatus;
}

// Stores the key generation parameters with their own copy of the public exponent, brought to its
// shortest form.
int CopyKeyGen(CAlgorithmObject* pObject, const void* pInfo, void** ppValue) {
    const auto* pGen = static_cast<const RsaKeyGenParameters*>(pInfo);
    if (pGen == nullptr || (pGen->publicExponent.len > 0 && pGen->publicExponent.data == nullptr)) {
        return BadParameters();
    }
    CryptoItem exponent = pGen->publicExponent;
    // Leading zero bytes are dropped from a local item, so the caller's structure is not changed:
    // 00 01 00 01 with length 4 becomes 01 00 01 with length 3. An exponent that is empty or all
    // zeros ends with length 0, gets no copy and is stored with a null pointer.
    while (exponent.len > 0 && exponent.data[0] == 0) {
        ++exponent.data;
        --exponent.len;
    }
    void* pExponent = nullptr;
    int nStatus = exponent.len > 0 ? Copy(pObject, exponent.data, exponent.len, &pExponent) : 0;
    if (nStatus == 0) {
        nStatus = Copy(pObject, pGen, sizeof *pGen, ppValue);
    }
    if (nStatus == 0) {
        static_cast<RsaKeyGenParameters*>(*ppValue)->publicExponent = {
            static_cast<unsigned char*>(pExponent), exponent.len};
    }
    return nStatus;
}

// Serves both PBE parameter structures, since it needs nothing of them but a salt member. The salt
// has no length field and is taken as 8 bytes; DecodePbeParameters checks that length for a salt
// that comes from BER.
template <typename Parameters>
int CopyPbe(CAlgorithmObject* pObject, const void* pInfo, void** ppValue) {
    const auto* pPbe = static_cast<const Parameters*>(pInfo);
    if (pPbe == nullptr || pPbe->salt == nullptr) {
        return BadParameters();
    }
    void* pSalt = nullptr;
    int nStatus = Copy(pObject, pPbe->salt, 8, &pSalt);
    if (nStatus == 0) {
        nStatus = Copy(pObject, pPbe, sizeof *pPbe, ppValue);
    }
    if (nStatus == 0) {
        static_cast<Parameters*>(*ppValue)->salt = static_cast<unsigned char*>(pSalt);
    }
    return nStatus;
}

// A type without a copy function ignores pInfo and is filed with a null value. The entry still
// matters: GetIdentifier looks for it to learn that the base type was set on the object.
int SetBasic(const AlgorithmInfoType* pType, CAlgorithmObject* pObject, const void* pInfo) {
    const auto* pDetails = static_cast<const TypeDetails*>(pType->details);
    void* pValue = nullptr;
    if (pDetails->copy != nullptr) {
        if (const int nStatus = pDetails->copy(pObject, pInfo, &pValue)) {
            return nStatus;
        }
    }
    return AddInfo(&pObject->memory, &pObject->info, pType, pValue);
}

ToolkitHandler* NewBasicHandler(const AlgorithmInfoType* pType, CAlgorithmObject* pObject) {
    const auto* pDetails = static_cast<const TypeDetails*>(pType->details);
    void* pValue = nullptr;
    FindInfo(&pObject->info, pType, &pValue);
    // The cipher, CBC padding, key generation and PBE makers receive the stored value. The others
    // are fully described by their record.
    switch (pDetails->maker) {
        case Maker::kCipher:
            return NewCipherHandler(pDetails->kind, pValue);
        case Maker::kDigest:
            return NewDigestHandler(pDetails->kind);
        case Maker::kRandom:
            return NewRandomHandler(pDetails->kind);
        case Maker::kPrivateBlock:
            return NewRsaBlockHandler(pDetails->kind, &kPrivateKeyPadding);
        case Maker::kPublicBlock:
            return NewRsaBlockHandler(pDetails->kind, &kPublicKeyPadding);
        case Maker::kCbcPad:
            return NewCbcPadHandler(pDetails->kind, pValue);
        case Maker::kKeyGen:
            return NewKeyGenHandler(pDetails->kind, pValue);
        case Maker::kEncoding:
            return NewEncodingHandler();
        case Maker::kPbe:
            return NewPbeHandler(static_cast<const PbeDetails*>(pDetails->extra), pValue);
        case Maker::kSignature:
            return NewSignatureHandler(static_cast<const SignatureDetails*>(pDetails->extra));
    }
    // Reached just for a value outside the enumeration. Without a default case, a compiler that
    // warns about unhandled enumerators can point to a newly added Maker.
    return nullptr;
}

// A base type's value is stored by its set; no other form derives it.
int GetBasic(const AlgorithmInfoType*, void**, CAlgorithmObject*) {
    // This is the status GetIdentifier also gives when the object does not hold the base type.
    return Code(CryptoStatus::kWrongFamily);
}

const AlgorithmInfoOperations kBasicOperations = {SetBasic, NewBasicHandler, GetBasic};

// ---- algorithm identifiers ----------------------------------------------------------------------

struct IdentifierDetails {
    // A set accepts an encoding with this object identifier and no other, and a get writes the
    // same one.
    const ObjectId* oid;
    // Sets the base type on the object from the parameters' complete encoding (data null when
    // absent).
    int (*decode)(CAlgorithmObject* pObject, InfoTypeFunction base, const CryptoItem& parameters);
    // The parameters' DER from the base type's value, into a CryptoAlloc buffer (data null and
    // length 0 for none).
    int (*encode)(const void* pBaseValue, CryptoItem* pParameters);
    // Given as a function and resolved to its record at each use. Values are filed under the
    // base's record, so a type set from BER and one set directly look the same to the handlers.
    InfoTypeFunction base;
};

// Goes through the base type's own set, which copies what it is given. That is why the decoders
// can pass a structure on their stack with a salt pointer they do not own.
int SetBase(CAlgorithmObject* pObject, InfoTypeFunction base, const void* pInfo) {
    const AlgorithmInfoType* pBase = nullptr;
    if (const int nStatus = ResolveAlgorithmInfo(base, &pBase)) {
        return nStatus;
    }
    return pBase->operations->set(pBase, pObject, pInfo);
}

// The DER encoding of NULL: tag 5, length 0.
constexpr unsigned char kNullParameters[] = {0x05, 0x00};

int DecodeNull(CAlgorithmObject* pObject, InfoTypeFunction base, const CryptoItem& parameters) {
    // The parameters must be present and be exactly these two bytes. Absent parameters are
    // refused, and so is a longer BER form of NULL such as 05 81 00.
    if (parameters.data == nullptr || parameters.len != 2 ||
        CryptoCompare(parameters.data, kNullParameters, 2) != 0) {
        return Code(CryptoStatus::kInvalidInput);
    }
    return SetBase(pObject, base, nullptr);
}

int EncodeNull(const void*, CryptoItem* pParameters) {
    // GetIdentifier wipes and frees the parameters it gets from an encoder, so the constant has to
    // be copied into a CryptoAlloc buffer and cannot be handed out itself.
    auto* p = static_cast<unsigned char*>(CryptoAlloc(2));
    if (p == nullptr) {
        return Code(CryptoStatus::kOutOfMemory);
    }
    CryptoCopy(p, kNullParameters, 2);
    *pParameters = {p, 2};
    return 0;
}

// The RC2 version codes of the effective key sizes below 256 bits (RFC 2268).
constexpr unsigned char kRc2Versions[256] = {
    0xbd, 0x56, 0xea, 0xf2, 0xa2, 0xf1, 0xac, 0x2a, 0xb0, 0x93, 0xd1, 0x9c, 0x1b, 0x33, 0xfd, 0xd0,
    0x30, 0x04, 0xb6, 0xdc, 0x7d, 0xdf, 0x32, 0x4b, 0xf7, 0xcb, 0x45, 0x9b, 0x31, 0xbb, 0x21, 0x5a,
    0x41, 0x9f, 0xe1, 0xd9, 0x4a, 0x4d, 0x9e, 0xda, 0xa0, 0x68, 0x2c, 0xc3, 0x27, 0x5f, 0x80, 0x36,
    0x3e, 0xee, 0xfb, 0x95, 0x1a, 0xfe, 0xce, 0xa8, 0x34, 0xa9, 0x13, 0xf0, 0xa6, 0x3f, 0xd8, 0x0c,
    0x78, 0x24, 0xaf, 0x23, 0x52, 0xc1, 0x67, 0x17, 0xf5, 0x66, 0x90, 0xe7, 0xe8, 0x07, 0xb8, 0x60,
    0x48, 0xe6, 0x1e, 0x53, 0xf3, 0x92, 0xa4, 0x72, 0x8c, 0x08, 0x15, 0x6e, 0x86, 0x00, 0x84, 0xfa,
    0xf4, 0x7f, 0x8a, 0x42, 0x19, 0xf6, 0xdb, 0xcd, 0x14, 0x8d, 0x50, 0x12, 0xba, 0x3c, 0x06, 0x4e,
    0xec, 0xb3, 0x35, 0x11, 0xa1, 0x88, 0x8e, 0x2b, 0x94, 0x99, 0xb7, 0x71, 0x74, 0xd3, 0xe4, 0xbf,
    0x3a, 0xde, 0x96, 0x0e, 0xbc, 0x0a, 0xed, 0x77, 0xfc, 0x37, 0x6b, 0x03, 0x79, 0x89, 0x62, 0xc6,
    0xd7, 0xc0, 0xd2, 0x7c, 0x6a, 0x8b, 0x22, 0xa3, 0x5b, 0x05, 0x5d, 0x02, 0x75, 0xd5, 0x61, 0xe3,
    0x18, 0x8f, 0x55, 0x51, 0xad, 0x1f, 0x0b, 0x5e, 0x85, 0xe5, 0xc2, 0x57, 0x63, 0xca, 0x3d, 0x6c,
    0xb4, 0xc5, 0xcc, 0x70, 0xb2, 0x91, 0x59, 0x0d, 0x47, 0x20, 0xc8, 0x4f, 0x58, 0xe0, 0x01, 0xe2,
    0x16, 0x38, 0xc4, 0x6f, 0x3b, 0x0f, 0x65, 0x46, 0xbe, 0x7e, 0x2d, 0x7b, 0x82, 0xf9, 0x40, 0xb5,
    0x1d, 0x73, 0xf8, 0xeb, 0x26, 0xc7, 0x87, 0x97, 0x25, 0x54, 0xb1, 0x28, 0xaa, 0x98, 0x9d, 0xa5,
    0x64, 0x6d, 0x7a, 0xd4, 0x10, 0x81, 0x44, 0xef, 0x49, 0xd6, 0xae, 0x2e, 0xdd, 0x76, 0x5c, 0x2f,
    0xa7, 0x1c, 0xc9, 0x09, 0x69, 0x9a, 0x83, 0xcf, 0x29, 0x39, 0xb9, 0xe9, 0x4c, 0xff, 0x43, 0xab,
};

// Marks an absent version. The versions EncodePbeRc2 writes are single bytes, so none of them can
// be mistaken for it.
constexpr unsigned int kNoVersion = 0xFFFFFFFFu;
// The key size an absent version stands for. DecodePbeRc2 and EncodePbeRc2 must share it, or an
// identifier would not come back with the same key bits.
constexpr unsigned int kRc2DefaultBits = 32;

// The PBE parameters: *pnVersion stays kNoVersion when the version is absent.
int DecodePbeParameters(const CryptoItem& parameters, unsigned int* pnVersion, CryptoItem* pSalt,
                        unsigned int* pnIterations) {
    // PBE cannot run without a salt and an iteration count, so absent parameters are an error
    // here.
    if (parameters.data == nullptr) {
        return Code(CryptoStatus::kInvalidInput);
    }
    *pnVersion = kNoVersion;
    void* values[kPbeValues] = {};
    // The slots give the decoder its destinations: a number for the version, an item for the salt
    // and a number for the iterations.
    values[kPbeVersion] = pnVersion;
    values[kPbeSalt] = pSalt;
    values[kPbeIterations] = pnIterations;
    unsigned int nUsed = 0;
    const int nStatus =
        DecodeBer(&nUsed, kPbeParametersTemplate, values, parameters.data, parameters.len);
    if (nStatus != 0) {
        return nStatus;
    }
    // Bytes after the encoded sequence are refused. The salt must be 8 bytes because CopyPbe
    // copies that many without seeing a length.
    return nUsed == parameters.len && pSalt->len == 8 ? 0 : Code(CryptoStatus::kInvalidInput);
}

int DecodePbeDes(CAlgorithmObject* pObject, InfoTypeFunction base, const CryptoItem& parameters) {
    unsigned int nVersion = 0, nIterations = 0;
    CryptoItem salt = {};
    if (const int nStatus = DecodePbeParameters(parameters, &nVersion, &salt, &nIterations)) {
        return nStatus;
    }
    // The version carries the effective key bits of RC2. It has no meaning for DES, so an encoding
    // that has one is refused.
    if (nVersion != kNoVersion) {
        return Code(CryptoStatus::kInvalidInput);
    }
    const PbeDesParameters des = {salt.data, nIterations};
    return SetBase(pObject, base, &des);
}

int DecodePbeRc2(CAlgorithmObject* pObject, InfoTypeFunction base, const CryptoItem& parameters) {
    unsigned int nVersion = 0, nIterations = 0;
    CryptoItem salt = {};
    if (const int nStatus = DecodePbeParameters(parameters, &nVersion, &salt, &nIterations)) {
        return nStatus;
    }
    // An absent version keeps the default of 32 bits. A present one is replaced by the key size
    // found in the table.
    unsigned int nBits = kRc2DefaultBits;
    if (nVersion != kNoVersion) {
        // 256 serves as the mark for not found, since the table's indexes end at 255.
        nBits = 256;
        // Searches the table backwards, from code to index: version 0xA0 stands at index 40, so it
        // means 40 effective bits. The low byte of the version is what gets compared.
        for (unsigned int i = 0; i < 256; ++i) {
            if (kRc2Versions[i] == (nVersion & 0xFF)) {
                nBits = i;
                break;
            }
        }
        if (nBits == 256) {
            return Code(CryptoStatus::kInvalidInput);
        }
    }
    const PbeRc2Parameters rc2 = {nBits, salt.data, nIterations};
    return SetBase(pObject, base, &rc2);
}

// Shared by both PBE encoders. A null pnVersion leaves its slot null, and the version is then left
// out of the encoding. The salt must point to 8 bytes, and the casts are there because the item
// and the value slots are not const.
int EncodePbe(const unsigned char* pSalt, unsigned int nIterations, const unsigned int* pnVersion,
              CryptoItem* pParameters) {
    CryptoItem salt = {const_cast<unsigned char*>(pSalt), 8};
    void* values[kPbeValues] = {};
    values[kPbeVersion] = const_cast<unsigned int*>(pnVersion);
    values[kPbeSalt] = &salt;
    values[kPbeIterations] = &nIterations;
    *pParameters = {};
    return EncodeDerToItem(pParameters, kPbeParametersTemplate, values);
}

int EncodePbeDes(const void* pBaseValue, CryptoItem* pParameters) {
    const auto* pDes = static_cast<const PbeDesParameters*>(pBaseValue);
    return EncodePbe(pDes->salt, pDes->iterations, nullptr, pParameters);
}

int EncodePbeRc2(const void* pBaseValue, CryptoItem* pParameters) {
    const auto* pRc2 = static_cast<const PbeRc2Parameters*>(pBaseValue);
    // The table has 256 entries, so a larger key size has no code and would read past its end.
    if (pRc2->effectiveBits >= 256) {
        return BadParameters();
    }
    const unsigned int nVersion = kRc2Versions[pRc2->effectiveBits];
    // The default size is written without a version, which DecodePbeRc2 reads back as 32. For 40
    // bits the version written is 0xA0.
    return EncodePbe(pRc2->salt, pRc2->iterations,
                     pRc2->effectiveBits == kRc2DefaultBits ? nullptr : &nVersion, pParameters);
}

// Takes the complete BER of an algorithm identifier and stores nothing under its own type: the
// value ends up under the base type, through the decode function of the record.
int SetIdentifier(const AlgorithmInfoType* pType, CAlgorithmObject* pObject, const void* pInfo) {
    const auto* pDetails = static_cast<const IdentifierDetails*>(pType->details);
    const auto* pBer = static_cast<const CryptoItem*>(pInfo);
    if (pBer == nullptr) {
        return Code(CryptoStatus::kInvalidInput);
    }
    CryptoItem oid = {}, parameters = {};
    void* values[kAlgorithmIdValues] = {};
    values[kAlgorithmIdOid] = &oid;
    values[kAlgorithmIdParameters] = &parameters;
    unsigned int nUsed = 0;
    if (const int nStatus =
            DecodeBer(&nUsed, kAlgorithmIdTemplate, values, pBer->data, pBer->len)) {
        return nStatus;
    }
    // The encoding must fill the item exactly; bytes after it are refused.
    if (nUsed != pBer->len) {
        return Code(CryptoStatus::kInvalidInput);
    }
    // A well-formed identifier of a different algorithm gets a status of its own, so a caller can
    // tell it from a bad encoding and try another type.
    if (!oid::Equal(*pDetails->oid, oid.data, oid.len)) {
        return Code(CryptoStatus::kOtherAlgorithm);
    }
    // Absent parameters arrive as an item with null data, and each decode function decides whether
    // it accepts that.
    return pDetails->decode(pObject, pDetails->base, parameters);
}

ToolkitHandler* NewIdentifierHandler(const AlgorithmInfoType* pType, CAlgorithmObject* pObject) {
    const auto* pDetails = static_cast<const IdentifierDetails*>(pType->details);
    const AlgorithmInfoType* pBase = nullptr;
    if (ResolveAlgorithmInfo(pDetails->base, &pBase) != 0) {
        return nullptr;
    }
    // The base's record is passed on, not pType, because the handler maker looks up the parameters
    // under the record it is given.
    return pBase->operations->newHandler(pBase, pObject);
}

// Builds the identifier from the base type's stored value, so it also works when that type was set
// directly and never came from BER. Temporary encodings are made first, then copied into the
// object's tracked memory.
int GetIdentifier(const AlgorithmInfoType* pType, void** ppValue, CAlgorithmObject* pObject) {
    const auto* pDetails = static_cast<const IdentifierDetails*>(pType->details);
    const AlgorithmInfoType* pBase = nullptr;
    if (const int nStatus = ResolveAlgorithmInfo(pDetails->base, &pBase)) {
        return nStatus;
    }
    void* pBaseValue = nullptr;
    // The lookup fails unless the base type was set on this object, and there is then nothing to
    // encode.
    if (FindInfo(&pObject->info, pBase, &pBaseValue) != 0) {
        return Code(CryptoStatus::kWrongFamily);
    }
    CryptoItem parameters = {};
    int nStatus = pDetails->encode(pBaseValue, &parameters);
    CryptoItem encoded = {};
    if (nStatus == 0) {
        CryptoItem oid = {const_cast<unsigned char*>(pDetails->oid->bytes), pDetails->oid->length};
        void* values[kAlgorithmIdValues] = {};
        values[kAlgorithmIdOid] = &oid;
        // A null slot leaves the parameters out of the sequence, for an encoder that returned
        // none.
        values[kAlgorithmIdParameters] = parameters.data ? &parameters : nullptr;
        nStatus = EncodeDerToItem(&encoded, kAlgorithmIdTemplate, values);
    }
    void* pItem = nullptr;
    void* pBytes = nullptr;
    if (nStatus == 0) {
        // Two tracked copies are needed, the bytes and then the item that points to them. Both
        // belong to the object, so the caller must not free the result.
        nStatus = TrackedAllocCopy(&pObject->memory, &pBytes, encoded.data, encoded.len);
    }
    if (nStatus == 0) {
        const CryptoItem item = {static_cast<unsigned char*>(pBytes), encoded.len};
        nStatus = TrackedAllocCopy(&pObject->memory, &pItem, &item, sizeof item);
    }
    // Runs on success and on failure. Both items start out empty, so one that was never filled has
    // null data and is skipped.
    for (CryptoItem* p : {&parameters, &encoded}) {
        if (p->data != nullptr) {
            CryptoZero(p->data, p->len);
            CryptoFree(p->data);
        }
    }
    // The caller's pointer is written on success and otherwise left as it was.
    if (nStatus == 0) {
        *ppValue = pItem;
    }
    return nStatus;
}

// The order is set, new handler, get, as in kBasicOperations.
const AlgorithmInfoOperations kIdentifierOperations = {SetIdentifier, NewIdentifierHandler,
                                                       GetIdentifier};

// ---- the records ----------------------------------------------------------------------------

const PbeDetails kPbeMd5Des = {Md5DigestInfo, DesCbcRawInfo, false};
const PbeDetails kPbeMd2Des = {Md2DigestInfo, DesCbcRawInfo, false};
// The last field is true for the two RC2 records, whose stored value is a PbeRc2Parameters; for
// the DES records it is a PbeDesParameters. It has to agree with the CopyPbe instance in the
// type's row below.
const PbeDetails kPbeMd5Rc2 = {Md5DigestInfo, Rc2CbcRawInfo, true};
const PbeDetails kPbeMd2Rc2 = {Md2DigestInfo, Rc2CbcRawInfo, true};
// Pairs a digest with the identifier type of that same digest. Both must name one algorithm.
const SignatureDetails kMd5Signature = {Md5DigestInfo, Md5DigestBerInfo};
const SignatureDetails kMd2Signature = {Md2DigestInfo, Md2DigestBerInfo};

// Pastes the function's name into the names of two constants, the details and the type record. The
// public functions at the end find the record by the same pasted name, so a new type needs a row
// here and one there.
#define PORTOLAN_BASIC_TYPE(function, maker, kind, copy, extra)                 \
    const TypeDetails k##function##Details = {Maker::maker, kind, copy, extra}; \
    const AlgorithmInfoType k##function##Type = {&kBasicOperations, &k##function##Details};

// A padded type names the raw type beneath it as its kind: DesCbcPadInfo works over DesCbcRawInfo,
// while DesCbcRawInfo names itself. The copy function must store the structure that the maker
// expects, because the value travels as a void pointer and the compiler cannot check it.
PORTOLAN_BASIC_TYPE(RsaDecryptionInfo, kPrivateBlock, RsaPrivateRawInfo, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(RsaEncryptionInfo, kPublicBlock, RsaPublicRawInfo, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(RsaKeyGenInfo, kKeyGen, RsaKeyGenInfo, CopyKeyGen, nullptr)
PORTOLAN_BASIC_TYPE(Md5DigestInfo, kDigest, Md5DigestInfo, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(Md2DigestInfo, kDigest, Md2DigestInfo, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(Md5RandomInfo, kRandom, Md5RandomInfo, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(Rc4Info, kCipher, Rc4Info, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(PrintableEncodingInfo, kEncoding, nullptr, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(DesCbcPadInfo, kCbcPad, DesCbcRawInfo, CopyIv, nullptr)
PORTOLAN_BASIC_TYPE(Rc2CbcPadInfo, kCbcPad, Rc2CbcRawInfo, CopyRc2, nullptr)
PORTOLAN_BASIC_TYPE(PbeMd5DesCbcInfo, kPbe, DesCbcRawInfo, CopyPbe<PbeDesParameters>, &kPbeMd5Des)
PORTOLAN_BASIC_TYPE(PbeMd2DesCbcInfo, kPbe, DesCbcRawInfo, CopyPbe<PbeDesParameters>, &kPbeMd2Des)
PORTOLAN_BASIC_TYPE(PbeMd5Rc2CbcInfo, kPbe, Rc2CbcRawInfo, CopyPbe<PbeRc2Parameters>, &kPbeMd5Rc2)
PORTOLAN_BASIC_TYPE(PbeMd2Rc2CbcInfo, kPbe, Rc2CbcRawInfo, CopyPbe<PbeRc2Parameters>, &kPbeMd2Rc2)
PORTOLAN_BASIC_TYPE(Md5RsaSignatureInfo, kSignature, nullptr, nullptr, &kMd5Signature)
PORTOLAN_BASIC_TYPE(Md2RsaSignatureInfo, kSignature, nullptr, nullptr, &kMd2Signature)
PORTOLAN_BASIC_TYPE(RsaPrivateRawInfo, kCipher, RsaPrivateRawInfo, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(RsaPublicRawInfo, kCipher, RsaPublicRawInfo, nullptr, nullptr)
PORTOLAN_BASIC_TYPE(DesCbcRawInfo, kCipher, DesCbcRawInfo, CopyIv, nullptr)
PORTOLAN_BASIC_TYPE(Rc2CbcRawInfo, kCipher, Rc2CbcRawInfo, CopyRc2, nullptr)
#undef PORTOLAN_BASIC_TYPE

#define PORTOLAN_IDENTIFIER_TYPE(function, oid, decode, encode, base)            \
    const IdentifierDetails k##function##Details = {&oid, decode, encode, base}; \
    const AlgorithmInfoType k##function##Type = {&kIdentifierOperations, &k##function##Details};

PORTOLAN_IDENTIFIER_TYPE(RsaEncryptionBerInfo, oid::kRsaEncryption, DecodeNull, EncodeNull,
                         RsaEncryptionInfo)
PORTOLAN_IDENTIFIER_TYPE(Md5DigestBerInfo, oid::kMd5, DecodeNull, EncodeNull, Md5DigestInfo)
PORTOLAN_IDENTIFIER_TYPE(Md2DigestBerInfo, oid::kMd2, DecodeNull, EncodeNull, Md2DigestInfo)
PORTOLAN_IDENTIFIER_TYPE(Md5RsaSignatureBerInfo, oid::kMd5WithRsa, DecodeNull, EncodeNull,
                         Md5RsaSignatureInfo)
PORTOLAN_IDENTIFIER_TYPE(Md2RsaSignatureBerInfo, oid::kMd2WithRsa, DecodeNull, EncodeNull,
                         Md2RsaSignatureInfo)
PORTOLAN_IDENTIFIER_TYPE(PbeMd5DesCbcBerInfo, oid::kPbeMd5DesCbc, DecodePbeDes, EncodePbeDes,
                         PbeMd5DesCbcInfo)
PORTOLAN_IDENTIFIER_TYPE(PbeMd2DesCbcBerInfo, oid::kPbeMd2DesCbc, DecodePbeDes, EncodePbeDes,
                         PbeMd2DesCbcInfo)
PORTOLAN_IDENTIFIER_TYPE(PbeMd5Rc2CbcBerInfo, oid::kPbeMd5Rc2Cbc, DecodePbeRc2, EncodePbeRc2,
                         PbeMd5Rc2CbcInfo)
PORTOLAN_IDENTIFIER_TYPE(PbeMd2Rc2CbcBerInfo, oid::kPbeMd2Rc2Cbc, DecodePbeRc2, EncodePbeRc2,
                         PbeMd2Rc2CbcInfo)
#undef PORTOLAN_IDENTIFIER_TYPE

}  // namespace

}  // namespace security::toolkit

// Defines the public functions outside the namespace. Each gives out the address of a constant
// that lives as long as the program, so the address can serve as the key under which values are
// filed.
#define PORTOLAN_ALGORITHM_INFO(function)                    \
    int function(const void** ppInfoType) {                  \
        *ppInfoType = &security::toolkit::k##function##Type; \
        return 0;                                            \
    }
// A name listed here without a record of the same name above does not compile.
PORTOLAN_ALGORITHM_INFO(RsaDecryptionInfo)
PORTOLAN_ALGORITHM_INFO(RsaEncryptionInfo)
PORTOLAN_ALGORITHM_INFO(RsaKeyGenInfo)
PORTOLAN_ALGORITHM_INFO(Md5DigestInfo)
PORTOLAN_ALGORITHM_INFO(Md2DigestInfo)
PORTOLAN_ALGORITHM_INFO(Md5RandomInfo)
PORTOLAN_ALGORITHM_INFO(Rc4Info)
PORTOLAN_ALGORITHM_INFO(PrintableEncodingInfo)
PORTOLAN_ALGORITHM_INFO(DesCbcPadInfo)
PORTOLAN_ALGORITHM_INFO(Rc2CbcPadInfo)
PORTOLAN_ALGORITHM_INFO(PbeMd5DesCbcInfo)
PORTOLAN_ALGORITHM_INFO(PbeMd2DesCbcInfo)
PORTOLAN_ALGORITHM_INFO(PbeMd5Rc2CbcInfo)
PORTOLAN_ALGORITHM_INFO(PbeMd2Rc2CbcInfo)
PORTOLAN_ALGORITHM_INFO(Md5RsaSignatureInfo)
PORTOLAN_ALGORITHM_INFO(Md2RsaSignatureInfo)
PORTOLAN_ALGORITHM_INFO(RsaPrivateRawInfo)
PORTOLAN_ALGORITHM_INFO(RsaPublicRawInfo)
PORTOLAN_ALGORITHM_INFO(DesCbcRawInfo)
PORTOLAN_ALGORITHM_INFO(Rc2CbcRawInfo)
PORTOLAN_ALGORITHM_INFO(RsaEncryptionBerInfo)
PORTOLAN_ALGORITHM_INFO(Md5DigestBerInfo)
PORTOLAN_ALGORITHM_INFO(Md2DigestBerInfo)
PORTOLAN_ALGORITHM_INFO(Md5RsaSignatureBerInfo)
PORTOLAN_ALGORITHM_INFO(Md2RsaSignatureBerInfo)
PORTOLAN_ALGORITHM_INFO(PbeMd5DesCbcBerInfo)
PORTOLAN_ALGORITHM_INFO(PbeMd2DesCbcBerInfo)
PORTOLAN_ALGORITHM_INFO(PbeMd5Rc2CbcBerInfo)
PORTOLAN_ALGORITHM_INFO(PbeMd2Rc2CbcBerInfo)
#undef PORTOLAN_ALGORITHM_INFO
