// The key info types: raw key bytes, DES keys, the RSA key forms and their BER encodings
// (PKCS #8 PrivateKeyInfo, X.509 SubjectPublicKeyInfo). RSA components are kept in one component
// record per key object, from which the other forms are derived.
#include <initializer_list>

#include "crypto/ber_codec.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"
#include "crypto/key_templates.h"
#include "crypto/oids.h"
#include "crypto/rsa.h"
#include "crypto/toolkit.h"

namespace security::toolkit {

namespace {

// The component record's own entry in a key's info list.
const char kComponentRecord = 'C';

// Answers both an unusable argument to a setter and a key that lacks the parts a requested form
// needs. Encodings that are missing, malformed in structure or followed by extra bytes get
// Invalid() instead.
int WrongForm() {
    return Code(CryptoStatus::kWrongKeyForm);
}

int Invalid() {
    return Code(CryptoStatus::kInvalidInput);
}

// Calls the public info type function to get the address of its static record, which is the
// identifier the value is filed under. Its return value, 1 for key types, carries no status and is
// dropped. Callers here pass values that already lie in the key's tracked memory.
int Add(CKeyObject* pKey, InfoTypeFunction function, void* pValue) {
    const void* pType = nullptr;
    function(&pType);
    return AddInfo(&pKey->memory, &pKey->info, pType, pValue);
}

// A tracked copy of the item's bytes (without leading zero bytes when bStrip is set).
int CopyItem(CKeyObject* pKey, const CryptoItem& source, CryptoItem* pCopy, bool bStrip) {
    CryptoItem from = source;
    // Absent data is no error: the copy becomes an empty item with null data, which Present()
    // later reads as "component not given".
    if (from.data == nullptr) {
        *pCopy = {};
        return 0;
    }
    // RSA components are unsigned big-endian numbers, so leading zeros carry no value. Bytes 00 00
    // 01 03 with length 4 become 01 03 with length 2. Raw keys and encodings pass bStrip as false,
    // because there each byte counts.
    while (bStrip && from.len > 0 && from.data[0] == 0) {
        ++from.data;
        --from.len;
    }
    void* pBytes = nullptr;
    const int nStatus = TrackedAllocCopy(&pKey->memory, &pBytes, from.data, from.len);
    *pCopy = {static_cast<unsigned char*>(pBytes), from.len};
    return nStatus;
}

// Allocates a record in the key's tracked memory. Nothing here frees such a record singly, not
// even when a later step of the setter fails; it stays with the key's memory list.
template <typename Record>
int NewRecord(CKeyObject* pKey, Record** ppRecord) {
    void* p = nullptr;
    const int nStatus = TrackedAlloc(&pKey->memory, &p, sizeof(Record));
    *ppRecord = static_cast<Record*>(p);
    return nStatus;
}

// ---- key bytes and DES keys ---------------------------------------------------------------------

int SetKeyBytes(CKeyObject* pKey, const void* pInfo) {
    const auto* pItem = static_cast<const CryptoItem*>(pInfo);
    // Null data is accepted only together with length 0, which stores an empty key.
    if (pItem == nullptr || (pItem->len > 0 && pItem->data == nullptr)) {
        return WrongForm();
    }
    CryptoItem* pCopy = nullptr;
    int nStatus = NewRecord(pKey, &pCopy);
    if (nStatus == 0) {
        nStatus = CopyItem(pKey, *pItem, pCopy, false);
    }
    return nStatus == 0 ? Add(pKey, KeyBytesInfo, pCopy) : nStatus;
}

// Getter for raw key bytes: no other form leads back to them, so they exist only if a setter has
// stored them. The DES setters do so besides SetKeyBytes.
int CannotDerive(void**, CKeyObject*) {
    return WrongForm();
}

// Folds the byte onto itself until bit 0 holds the XOR of all eight bits. For 0x07 the steps give
// 07, 06, 05, and bit 0 is 1: three set bits, odd. For 0x03 they give 03, 03, 02, and bit 0 is 0:
// even.
bool OddParity(unsigned char b) {
    b ^= b >> 4;
    b ^= b >> 2;
    b ^= b >> 1;
    return (b & 1) != 0;
}

// Stores 8 bytes as the form and as KeyBytesInfo.
int SetDesBytes(CKeyObject* pKey, InfoTypeFunction form, const unsigned char* pBytes,
                bool bParity) {
    if (pBytes == nullptr) {
        return WrongForm();
    }
    void* pCopy = nullptr;
    // The parity step below changes this copy; the caller's bytes stay as they were. A DES key has
    // no length field, so the caller must supply 8 readable bytes.
    int nStatus = TrackedAllocCopy(&pKey->memory, &pCopy, pBytes, 8);
    if (nStatus != 0) {
        return nStatus;
    }
    auto* p = static_cast<unsigned char*>(pCopy);
    for (int i = 0; bParity && i < 8; ++i) {
        if (!OddParity(p[i])) {
            // Flipping one bit turns an even count into an odd one, so 0x03 becomes 0x02. The
            // lowest bit is the parity bit of a DES key byte, so the effective 56-bit key does not
            // change.
            p[i] ^= 1;
        }
    }
    CryptoItem* pItem = nullptr;
    nStatus = NewRecord(pKey, &pItem);
    if (nStatus == 0) {
        *pItem = {p, 8};
        // The form and the KeyBytesInfo item refer to the same 8 bytes, so code that changed one
        // in place would change the other. With bParity set, the raw bytes are therefore the
        // adjusted ones too.
        nStatus = Add(pKey, form, p);
    }
    return nStatus == 0 ? Add(pKey, KeyBytesInfo, pItem) : nStatus;
}

int SetDesKey(CKeyObject* pKey, const void* pInfo) {
    return SetDesBytes(pKey, DesKeyInfo, static_cast<const unsigned char*>(pInfo), false);
}

int SetDesKeyParity(CKeyObject* pKey, const void* pInfo) {
    return SetDesBytes(pKey, DesKeyParityInfo, static_cast<const unsigned char*>(pInfo), true);
}

int GetDesKey(void** ppValue, CKeyObject* pKey) {
    void* pBytes = nullptr;
    // Any key whose raw bytes number exactly 8 can serve as a DES key, including one set through
    // KeyBytesInfo. The length must be tested before the copy below, which reads 8 bytes
    // regardless.
    if (GetKeyInfo(&pBytes, pKey, KeyBytesInfo) != 0 ||
        static_cast<CryptoItem*>(pBytes)->len != 8) {
        return WrongForm();
    }
    return TrackedAllocCopy(&pKey->memory, ppValue, static_cast<CryptoItem*>(pBytes)->data, 8);
}

int GetDesKeyParity(void** ppValue, CKeyObject* pKey) {
    void* pDes = nullptr;
    // Goes through DesKeyInfo, which in turn rests on KeyBytesInfo, so the length check in
    // GetDesKey covers this form as well.
    if (const int nStatus = GetKeyInfo(&pDes, pKey, DesKeyInfo)) {
        return nStatus;
    }
    const auto* p = static_cast<const unsigned char*>(pDes);
    for (int i = 0; i < 8; ++i) {
        // Reading never repairs parity, unlike SetDesKeyParity. One byte with an even bit count,
        // such as 0x03, makes the key unavailable in this form.
        if (!OddParity(p[i])) {
            return WrongForm();
        }
    }
    return TrackedAllocCopy(&pKey->memory, ppValue, p, 8);
}

// ---- RSA forms
// ------------------------------------------------------------------------------------

int GetRecord(CKeyObject* pKey, RsaPrivateKeyRecord** ppRecord) {
    void* pValue = nullptr;
    // The address of kComponentRecord is the lookup key, not its character value. The entry exists
    // after SetRecord has succeeded; a key set only through SetPublic has none and gets the
    // wrong-form status.
    if (FindInfo(&pKey->info, &kComponentRecord, &pValue) != 0) {
        return WrongForm();
    }
    *ppRecord = static_cast<RsaPrivateKeyRecord*>(pValue);
    return 0;
}

// Copies the components (null data: absent) into a new record.
int SetRecord(CKeyObject* pKey, const CryptoItem* const* ppComponents,
              RsaPrivateKeyRecord** ppRecord) {
    RsaPrivateKeyRecord* pRecord = nullptr;
    int nStatus = NewRecord(pKey, &pRecord);
    // This order is a contract with the arrays in SetComponents and SetCrt, which are matched to
    // it by index alone: modulus, public exponent, private exponent, two primes, two prime
    // exponents, coefficient. Swapping two entries in one place would silently store a component
    // under the wrong name.
    CryptoItem* pFields[8] = {&pRecord->modulus,          &pRecord->publicExponent,
                              &pRecord->privateExponent,  &pRecord->prime[0],
                              &pRecord->prime[1],         &pRecord->primeExponent[0],
                              &pRecord->primeExponent[1], &pRecord->coefficient};
    for (int i = 0; i < 8 && nStatus == 0; ++i) {
        // A null entry leaves its field as the allocation made it, so the field reads as absent
        // only if TrackedAlloc returns zeroed memory.
        if (ppComponents[i] != nullptr) {
            nStatus = CopyItem(pKey, *ppComponents[i], pFields[i], true);
        }
    }
    if (nStatus == 0) {
        // The record is listed only after every copy has succeeded, so GetRecord cannot return a
        // half-filled one.
        nStatus = AddInfo(&pKey->memory, &pKey->info, &kComponentRecord, pRecord);
    }
    *ppRecord = pRecord;
    return nStatus;
}

// Tests the pointer, not the length: a component of length 0 with non-null data counts as present.
bool Present(const CryptoItem& item) {
    return item.data != nullptr;
}

int SetComponents(CKeyObject* pKey, const void* pInfo) {
    const auto* p = static_cast<const RsaPrivateKeyRecord*>(pInfo);
    if (p == nullptr) {
        return WrongForm();
    }
    const CryptoItem* components[8] = {
        &p->modulus,  &p->publicExponent,   &p->privateExponent,  &p->prime[0],
        &p->prime[1], &p->primeExponent[0], &p->primeExponent[1], &p->coefficient};
    // All eight must be given. A partial private key is refused here; one without the two
    // exponents goes through SetCrt.
    for (const CryptoItem* pItem : components) {
        if (!Present(*pItem)) {
            return WrongForm();
        }
    }
    RsaPrivateKeyRecord* pRecord = nullptr;
    const int nStatus = SetRecord(pKey, components, &pRecord);
    // The same record is filed twice, under the private component entry and under the public info
    // type. The derived forms read the first, callers the second.
    return nStatus == 0 ? Add(pKey, RsaKeyComponentsInfo, pRecord) : nStatus;
}

int GetComponents(void** ppValue, CKeyObject* pKey) {
    RsaPrivateKeyRecord* pRecord = nullptr;
    if (const int nStatus = GetRecord(pKey, &pRecord)) {
        return nStatus;
    }
    // The record may come from SetCrt, which leaves the public and private exponents out. Such a
    // key cannot be given as full components, and nothing tries to compute the missing ones.
    for (const CryptoItem* pItem :
         {&pRecord->modulus, &pRecord->publicExponent, &pRecord->privateExponent,
          &pRecord->prime[0], &pRecord->prime[1], &pRecord->primeExponent[0],
          &pRecord->primeExponent[1], &pRecord->coefficient}) {
        if (!Present(*pItem)) {
            return WrongForm();
        }
    }
    *ppValue = pRecord;
    return 0;
}

// Builds the CRT view of a component record for both SetCrt and GetCrt. Only the item headers are
// copied; the bytes stay shared with the record, which works because both live in the same key's
// memory.
int CrtFromRecord(CKeyObject* pKey, const RsaPrivateKeyRecord& record, void** ppValue) {
    if (!Present(record.modulus) || !Present(record.prime[0]) || !Present(record.prime[1]) ||
        !Present(record.primeExponent[0]) || !Present(record.primeExponent[1]) ||
        !Present(record.coefficient)) {
        return WrongForm();
    }
    RsaCrtKeyRecord* pCrt = nullptr;
    const int nStatus = NewRecord(pKey, &pCrt);
    if (nStatus == 0) {
        *pCrt = {record.modulus,
                 {record.prime[0], record.prime[1]},
                 {record.primeExponent[0], record.primeExponent[1]},
                 record.coefficient};
        *ppValue = pCrt;
    }
    return nStatus;
}

int SetCrt(CKeyObject* pKey, const void* pInfo) {
    const auto* p = static_cast<const RsaCrtKeyRecord*>(pInfo);
    if (p == nullptr) {
        return WrongForm();
    }
    // The two null entries stand at the indexes of the public and private exponents, which a CRT
    // key does not carry. SetRecord skips them.
    const CryptoItem* components[8] = {&p->modulus,          nullptr,        nullptr,
                                       &p->prime[0],         &p->prime[1],   &p->primeExponent[0],
                                       &p->primeExponent[1], &p->coefficient};
    for (const CryptoItem* pItem : components) {
        if (pItem != nullptr && !Present(*pItem)) {
            return WrongForm();
        }
    }
    RsaPrivateKeyRecord* pRecord = nullptr;
    void* pCrt = nullptr;
    int nStatus = SetRecord(pKey, components, &pRecord);
    if (nStatus == 0) {
        // The stored value is built from the copied record, not from the caller's struct, so it
        // holds the stripped components and no pointers into the caller's memory.
        nStatus = CrtFromRecord(pKey, *pRecord, &pCrt);
    }
    return nStatus == 0 ? Add(pKey, RsaCrtKeyInfo, pCrt) : nStatus;
}

int GetCrt(void** ppValue, CKeyObject* pKey) {
    RsaPrivateKeyRecord* pRecord = nullptr;
    if (const int nStatus = GetRecord(pKey, &pRecord)) {
        return nStatus;
    }
    return CrtFromRecord(pKey, *pRecord, ppValue);
}

// Stores the public form alone and creates no component record. The private forms therefore stay
// unavailable on such a key, while GetPublicKeyBer can still encode it.
int SetPublic(CKeyObject* pKey, const void* pInfo) {
    const auto* p = static_cast<const RsaPublicKeyRecord*>(pInfo);
    if (p == nullptr || !Present(p->modulus) || !Present(p->exponent)) {
        return WrongForm();
    }
    RsaPublicKeyRecord* pPublic = nullptr;
    int nStatus = NewRecord(pKey, &pPublic);
    if (nStatus == 0) {
        nStatus = CopyItem(pKey, p->modulus, &pPublic->modulus, true);
    }
    if (nStatus == 0) {
        nStatus = CopyItem(pKey, p->exponent, &pPublic->exponent, true);
    }
    return nStatus == 0 ? Add(pKey, RsaPublicKeyInfo, pPublic) : nStatus;
}

int GetPublic(void** ppValue, CKeyObject* pKey) {
    RsaPrivateKeyRecord* pRecord = nullptr;
    if (const int nStatus = GetRecord(pKey, &pRecord)) {
        return nStatus;
    }
    // A key set through SetCrt fails here, since its record has a modulus but no public exponent.
    if (!Present(pRecord->modulus) || !Present(pRecord->publicExponent)) {
        return WrongForm();
    }
    RsaPublicKeyRecord* pPublic = nullptr;
    const int nStatus = NewRecord(pKey, &pPublic);
    if (nStatus == 0) {
        *pPublic = {pRecord->modulus, pRecord->publicExponent};
        *ppValue = pPublic;
    }
    return nStatus;
}

// ---- encodings --------------------------------------------------------------------------------

constexpr unsigned char kNullParameters[] = {0x05, 0x00};

// Checks an AlgorithmIdentifier's OID against the accepted ones.
int CheckRsaIdentifier(const CryptoItem& identifier, bool bAcceptX500) {
    CryptoItem oid = {}, parameters = {};
    void* values[kAlgorithmIdValues] = {};
    values[kAlgorithmIdOid] = &oid;
    values[kAlgorithmIdParameters] = &parameters;
    if (const int nStatus =
            DecodeBer(nullptr, kAlgorithmIdTemplate, values, identifier.data, identifier.len)) {
        return nStatus;
    }
    const bool bRsa = oid::Equal(oid::kRsaEncryption, oid.data, oid.len) ||
                      (bAcceptX500 && oid::Equal(oid::kX500Rsa, oid.data, oid.len));
    return bRsa ? 0 : WrongForm();
}

// The DER rsaEncryption identifier with NULL parameters, into a buffer the caller frees.
int RsaIdentifier(CryptoItem* pIdentifier) {
    // The cast is needed only because CryptoItem holds a non-const pointer; the item refers to the
    // static OID bytes and must never be passed to FreeEncoding.
    CryptoItem oid = {const_cast<unsigned char*>(oid::kRsaEncryption.bytes),
                      oid::kRsaEncryption.length};
    CryptoItem parameters = {const_cast<unsigned char*>(kNullParameters), 2};
    void* values[kAlgorithmIdValues] = {};
    values[kAlgorithmIdOid] = &oid;
    values[kAlgorithmIdParameters] = &parameters;
    *pIdentifier = {};
    return EncodeDerToItem(pIdentifier, kAlgorithmIdTemplate, values);
}

// Wipes before freeing, since the buffer may hold an encoded private key. The item is reset last
// because the wipe needs its length, and the reset makes a second call harmless.
void FreeEncoding(CryptoItem* pItem) {
    if (pItem->data != nullptr) {
        CryptoZero(pItem->data, pItem->len);
        CryptoFree(pItem->data);
    }
    *pItem = {};
}

// Moves an encoding into the key's tracked memory as a CryptoItem value.
int Keep(CKeyObject* pKey, CryptoItem* pEncoding, void** ppValue) {
    // The encoding is used up whether or not the copy succeeds, so callers must not touch or free
    // it afterwards. *ppValue is written only on success.
    CryptoItem* pItem = nullptr;
    int nStatus = NewRecord(pKey, &pItem);
    if (nStatus == 0) {
        nStatus = CopyItem(pKey, *pEncoding, pItem, false);
    }
    FreeEncoding(pEncoding);
    if (nStatus == 0) {
        *ppValue = pItem;
    }
    return nStatus;
}

int SetPrivateKeyInfo(CKeyObject* pKey, const void* pInfo) {
    const auto* pBer = static_cast<const CryptoItem*>(pInfo);
    if (pBer == nullptr || pBer->data == nullptr) {
        return Invalid();
    }
    // Starts at a value the check below rejects, so only a version actually decoded as 0 passes.
    unsigned int nVersion = 1;
    CryptoItem identifier = {}, privateKey = {};
    void* values[kPrivateKeyInfoValues] = {};
    values[kPrivateKeyInfoVersion] = &nVersion;
    values[kPrivateKeyInfoAlgorithm] = &identifier;
    values[kPrivateKeyInfoKey] = &privateKey;
    unsigned int nUsed = 0;
    int nStatus = DecodeBer(&nUsed, kPrivateKeyInfoTemplate, values, pBer->data, pBer->len);
    // The structure must fill the input exactly. If 640 bytes are given and decoding uses 638, the
    // 2 left over make the whole input invalid.
    if (nStatus == 0 && (nVersion != 0 || nUsed != pBer->len)) {
        nStatus = Invalid();
    }
    if (nStatus == 0) {
        nStatus = CheckRsaIdentifier(identifier, false);
    }
    RsaPrivateKeyRecord record = {};
    CryptoItem* pFields[8] = {
        &record.modulus,  &record.publicExponent,   &record.privateExponent,  &record.prime[0],
        &record.prime[1], &record.primeExponent[0], &record.primeExponent[1], &record.coefficient};
    if (nStatus == 0) {
        unsigned int nKeyVersion = 1;
        void* keyValues[kRsaPrivateValues] = {};
        keyValues[kRsaPrivateVersion] = &nKeyVersion;
        for (int i = 0; i < 8; ++i) {
            // The components take consecutive template slots in the order of pFields, which is
            // also the order of the fields after the version in a PKCS #1 RSAPrivateKey.
            keyValues[kRsaPrivateComponents + i] = pFields[i];
        }
        nStatus =
            DecodeBer(&nUsed, kRsaPrivateKeyTemplate, keyValues, privateKey.data, privateKey.len);
        if (nStatus == 0 && (nKeyVersion != 0 || nUsed != privateKey.len)) {
            nStatus = Invalid();
        }
    }
    // Components of value zero decode to empty items; they are present all the same.
    for (CryptoItem* pField : pFields) {
        // Caught here so that an incomplete encoding is reported as invalid input; SetComponents
        // would answer the same gap with the wrong-form status.
        if (nStatus == 0 && pField->data == nullptr) {
            nStatus = Invalid();
        }
    }
    // SetComponents copies the components into the key's memory. The BER input itself is not kept,
    // so a later request for this form encodes the components afresh.
    return nStatus == 0 ? SetComponents(pKey, &record) : nStatus;
}

int GetPrivateKeyInfo(void** ppValue, CKeyObject* pKey) {
    void* pComponents = nullptr;
    // Needs all eight components, so a key set through RsaCrtKeyInfo or a public form cannot be
    // encoded as PrivateKeyInfo.
    if (const int nStatus = GetKeyInfo(&pComponents, pKey, RsaKeyComponentsInfo)) {
        return nStatus;
    }
    auto* pRecord = static_cast<RsaPrivateKeyRecord*>(pComponents);
    // One zero serves as the version of both the inner RSAPrivateKey and the outer PrivateKeyInfo.
    unsigned int nZero = 0;
    void* keyValues[kRsaPrivateValues] = {};
    keyValues[kRsaPrivateVersion] = &nZero;
    CryptoItem* pFields[8] = {&pRecord->modulus,          &pRecord->publicExponent,
                              &pRecord->privateExponent,  &pRecord->prime[0],
                              &pRecord->prime[1],         &pRecord->primeExponent[0],
                              &pRecord->primeExponent[1], &pRecord->coefficient};
    for (int i = 0; i < 8; ++i) {
        keyValues[kRsaPrivateComponents + i] = pFields[i];
    }
    // All three start empty so that the cleanup below can run on each of them, whichever step
    // failed.
    CryptoItem privateKey = {}, identifier = {}, encoding = {};
    // Encoded from the inside out: the finished RSAPrivateKey becomes the content of the key field
    // in the outer structure.
    int nStatus = EncodeDerToItem(&privateKey, kRsaPrivateKeyTemplate, keyValues);
    if (nStatus == 0) {
        nStatus = RsaIdentifier(&identifier);
    }
    if (nStatus == 0) {
        void* values[kPrivateKeyInfoValues] = {};
        values[kPrivateKeyInfoVersion] = &nZero;
        values[kPrivateKeyInfoAlgorithm] = &identifier;
        values[kPrivateKeyInfoKey] = &privateKey;
        nStatus = EncodeDerToItem(&encoding, kPrivateKeyInfoTemplate, values);
    }
    // Both parts are already contained in the outer encoding at this point and are released on
    // success and failure alike.
    FreeEncoding(&privateKey);
    FreeEncoding(&identifier);
    if (nStatus != 0) {
        FreeEncoding(&encoding);
        return nStatus;
    }
    return Keep(pKey, &encoding, ppValue);
}

int SetPublicKeyBer(CKeyObject* pKey, const void* pInfo) {
    const auto* pBer = static_cast<const CryptoItem*>(pInfo);
    if (pBer == nullptr || pBer->data == nullptr) {
        return Invalid();
    }
    CryptoItem identifier = {};
    BerBitString bits = {};
    void* values[kPublicKeyInfoValues] = {};
    values[kPublicKeyInfoAlgorithm] = &identifier;
    values[kPublicKeyInfoKey] = &bits;
    unsigned int nUsed = 0;
    int nStatus = DecodeBer(&nUsed, kPublicKeyInfoTemplate, values, pBer->data, pBer->len);
    // The bit string carries a DER structure, which is whole bytes, so any unused bits in its last
    // byte mean the input is invalid.
    if (nStatus == 0 && (nUsed != pBer->len || bits.unusedBits != 0)) {
        nStatus = Invalid();
    }
    if (nStatus == 0) {
        nStatus = CheckRsaIdentifier(identifier, true);
    }
    RsaPublicKeyRecord record = {};
    if (nStatus == 0) {
        void* keyValues[kRsaPublicValues] = {};
        keyValues[kRsaPublicModulus] = &record.modulus;
        keyValues[kRsaPublicExponent] = &record.exponent;
        nStatus = DecodeBer(&nUsed, kRsaPublicKeyTemplate, keyValues, bits.data, bits.length);
        // The inner key must fill the bit string as exactly as the outer structure fills the
        // input.
        if (nStatus == 0 && nUsed != bits.length) {
            nStatus = Invalid();
        }
    }
    if (nStatus == 0 && (record.modulus.data == nullptr || record.exponent.data == nullptr)) {
        nStatus = Invalid();
    }
    return nStatus == 0 ? SetPublic(pKey, &record) : nStatus;
}

int GetPublicKeyBer(void** ppValue, CKeyObject* pKey) {
    void* pPublicValue = nullptr;
    // Works both for a stored public key and for one that GetPublic derives from a component
    // record with modulus and public exponent.
    if (const int nStatus = GetKeyInfo(&pPublicValue, pKey, RsaPublicKeyInfo)) {
        return nStatus;
    }
    auto* pPublic = static_cast<RsaPublicKeyRecord*>(pPublicValue);
    void* keyValues[kRsaPublicValues] = {};
    keyValues[kRsaPublicModulus] = &pPublic->modulus;
    keyValues[kRsaPublicExponent] = &pPublic->exponent;
    CryptoItem publicKey = {}, identifier = {}, encoding = {};
    int nStatus = EncodeDerToItem(&publicKey, kRsaPublicKeyTemplate, keyValues);
    if (nStatus == 0) {
        // The identifier is always written with the rsaEncryption OID, so a key read with the
        // X.500 OID does not come back byte for byte.
        nStatus = RsaIdentifier(&identifier);
    }
    if (nStatus == 0) {
        // The bit string borrows publicKey's buffer, which must therefore stay allocated until the
        // outer encoding is done.
        BerBitString bits = {publicKey.data, publicKey.len, 0};
        void* values[kPublicKeyInfoValues] = {};
        values[kPublicKeyInfoAlgorithm] = &identifier;
        values[kPublicKeyInfoKey] = &bits;
        nStatus = EncodeDerToItem(&encoding, kPublicKeyInfoTemplate, values);
    }
    FreeEncoding(&publicKey);
    FreeEncoding(&identifier);
    if (nStatus != 0) {
        FreeEncoding(&encoding);
        return nStatus;
    }
    return Keep(pKey, &encoding, ppValue);
}

// Each record pairs the setter, which validates and stores a value, with the getter, which derives
// the form when it is not stored. The record's address is the type's identity, so these must
// remain single static objects.
const KeyInfoType kKeyBytesInfoType = {SetKeyBytes, CannotDerive};
const KeyInfoType kDesKeyInfoType = {SetDesKey, GetDesKey};
const KeyInfoType kDesKeyParityInfoType = {SetDesKeyParity, GetDesKeyParity};
const KeyInfoType kRsaKeyComponentsInfoType = {SetComponents, GetComponents};
const KeyInfoType kRsaCrtKeyInfoType = {SetCrt, GetCrt};
const KeyInfoType kRsaPublicKeyInfoType = {SetPublic, GetPublic};
const KeyInfoType kRsaPrivateKeyInfoType = {SetPrivateKeyInfo, GetPrivateKeyInfo};
const KeyInfoType kRsaPublicKeyBerInfoType = {SetPublicKeyBer, GetPublicKeyBer};

}  // namespace

}  // namespace security::toolkit

// Defines the public function for one type by pasting its name: KeyBytesInfo returns the address
// of kKeyBytesInfoType. The functions lie outside the namespace to match their global declarations
// in info_types.h, hence the qualified name. The result 1 marks a key info type, as against 0 for
// algorithms.
#define PORTOLAN_KEY_INFO(function)                          \
    int function(const void** ppInfoType) {                  \
        *ppInfoType = &security::toolkit::k##function##Type; \
        return 1;                                            \
    }
// A new key info type needs a record above named to fit the macro, a line here and a declaration
// in the header.
PORTOLAN_KEY_INFO(KeyBytesInfo)
PORTOLAN_KEY_INFO(DesKeyInfo)
PORTOLAN_KEY_INFO(DesKeyParityInfo)
PORTOLAN_KEY_INFO(RsaKeyComponentsInfo)
PORTOLAN_KEY_INFO(RsaCrtKeyInfo)
PORTOLAN_KEY_INFO(RsaPublicKeyInfo)
PORTOLAN_KEY_INFO(RsaPrivateKeyInfo)
PORTOLAN_KEY_INFO(RsaPublicKeyBerInfo)
#undef PORTOLAN_KEY_INFO
