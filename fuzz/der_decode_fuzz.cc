// Fuzz target of the toolkit's DER codec and the decoders above it: every input is decoded with
// the key and parameter templates, set as a private and as a public key, canonicalised, read
// through a reader in small pieces, decoded as printable text, and taken as a name, an
// attribute set, a UTCTime, a certification request, a protected key and a pasted key text.
// Whatever the input, each call must end with a status, without a crash, a leak or undefined
// behaviour; a key that is accepted must encode again.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <string>

#include "crypto/attribute_set.h"
#include "crypto/ber_codec.h"
#include "crypto/cert_operations.h"
#include "crypto/crypto_memory.h"
#include "crypto/der_pieces.h"
#include "crypto/info_types.h"
#include "crypto/key_protection.h"
#include "crypto/key_templates.h"
#include "crypto/key_texts.h"
#include "crypto/name_object.h"
#include "crypto/single_attributes.h"
#include "crypto/toolkit.h"
#include "crypto/utc_time.h"

namespace {

// The cursor of ReadSome over the input. position never passes size, so size - position cannot
// wrap.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// Serves as the read callback of a BerReader. It copies the smaller of what is wanted and what is
// left, so a short count is normal: with size 10 and position 8, a request for 5 gives 2 bytes and
// the next one gives 0. The status is 0 even at the end, so the count alone tells that the input
// has run out.
int ReadSome(void* pContext, unsigned char* pBuffer, unsigned int nWanted, unsigned int* pnGot) {
    auto* pSource = static_cast<Source*>(pContext);
    const size_t n = std::min<size_t>(pSource->size - pSource->position, nWanted);
    std::copy_n(pSource->data + pSource->position, n, pBuffer);
    pSource->position += n;
    *pnGot = static_cast<unsigned int>(n);
    return 0;
}

// Adds up the content lengths of the pieces in the size_t that the value slot points to; the
// piece's bytes are not looked at.
int TakePieces(const BerElement* pElement, void* pValue) {
    *static_cast<size_t*>(pValue) += pElement->contentsLength;
    return 0;
}

const BerTemplateEntry kPiecesTemplate[] = {{kBerTagAny | kBerPieces, TakePieces, nullptr, 0}};

// Decodes with a template whose values are all CryptoItems, unsigned ints or bit strings big
// enough for any of them.
union AnyValue {
    CryptoItem item;
    unsigned int number;
    BerBitString bits;
};

// Decodes the input once into value slots and once into a canonical encoding. nValues must not
// exceed 16, the size of both arrays, and nothing here checks it. A refused input is an ordinary
// outcome, so the status of the first decode is not looked at.
void DecodeWith(const BerTemplateEntry* pTemplate, int nValues, const uint8_t* data,
                unsigned int nSize) {
    AnyValue storage[16] = {};
    void* values[16] = {};
    for (int i = 0; i < nValues; ++i) {
        // Each slot points at its own union, so the template's entries can store any of the three
        // value kinds without overlapping one another.
        values[i] = &storage[i];
    }
    unsigned int nUsed = 0;
    DecodeBer(&nUsed, pTemplate, values, data, nSize);
    CryptoItem canonical = {};
    if (CanonicaliseDer(&canonical, pTemplate, nullptr, data, nSize) == 0) {
        // The canonical copy belongs to this function once the call succeeds. It may hold private
        // key material, so it is cleared before it is freed.
        CryptoZero(canonical.data, canonical.len);
        CryptoFree(canonical.data);
    }
}

// form says how the input is read as a key, encoding which form is asked back first. The key
// object is destroyed whether or not it took the input.
void SetKey(InfoTypeFunction form, InfoTypeFunction encoding, const uint8_t* data,
            unsigned int nSize) {
    CKeyObject* pKey = nullptr;
    if (CreateKeyObject(&pKey) != 0) {
        return;
    }
    CryptoItem item = {const_cast<uint8_t*>(data), nSize};
    if (SetKeyInfo(pKey, form, &item) == 0) {
        void* pValue = nullptr;
        // With RsaPrivateKeyInfo the key is asked for its private encoding and then for its public
        // one; with RsaPublicKeyBerInfo the same encoding is asked for twice in a row.
        GetKeyInfo(&pValue, pKey, encoding);
        GetKeyInfo(&pValue, pKey, RsaPublicKeyBerInfo);
    }
    DestroyKeyObject(&pKey);
}

// Does for algorithm identifiers what SetKey does for keys, with one type used both to read the
// input and to ask for it back.
void SetIdentifier(InfoTypeFunction type, const uint8_t* data, unsigned int nSize) {
    CAlgorithmObject* pObject = nullptr;
    if (CreateAlgorithmObject(&pObject) != 0) {
        return;
    }
    CryptoItem item = {const_cast<uint8_t*>(data), nSize};
    if (SetAlgorithmInfo(pObject, type, &item) == 0) {
        void* pValue = nullptr;
        GetAlgorithmInfo(&pValue, pObject, type);
    }
    DestroyAlgorithmObject(&pObject);
}

void DecodePrintable(const uint8_t* data, unsigned int nSize) {
    CAlgorithmObject* pObject = nullptr;
    if (CreateAlgorithmObject(&pObject) != 0) {
        return;
    }
    if (SetAlgorithmInfo(pObject, PrintableEncodingInfo, nullptr) == 0 &&
        DecodeInit(pObject) == 0) {
        // The room is the input's length plus 4. The entry point's size limit keeps this sum from
        // overflowing.
        auto* pOut = static_cast<unsigned char*>(CryptoAlloc(nSize + 4));
        unsigned int n = 0, nFinal = 0;
        if (pOut != nullptr && DecodeUpdate(pObject, pOut, &n, nSize + 4, data, nSize) == 0) {
            // The final part goes behind the n bytes already written and is given only the room
            // left. For 8 input bytes the buffer has 12; if the update wrote 6, the final call
            // gets 6.
            DecodeFinal(pObject, pOut + n, &nFinal, nSize + 4 - n);
        }
        CryptoFree(pOut);
    }
    DestroyAlgorithmObject(&pObject);
}

}  // namespace

// The certificate layer over the input: as a Name and as a SET OF Attribute (each value read as a
// string and as a postal address), and as UTCTime text.
static void CertificateForms(const uint8_t* data, unsigned int nSize) {
    // The three forms are tried independently: a refusal as a Name does not keep the input from
    // being tried as an attribute set or a time.
    CCertHandle* pName = nullptr;
    if (CreateNameObject(&pName, nullptr) == 0) {
        unsigned int nCount = 0;
        unsigned int nDer = 0;
        const unsigned char* pDer = nullptr;
        if (SetNameFromBer(pName, data, nSize, nullptr) == 0 &&
            CountNameAttributes(&nCount, pName, nullptr) == 0) {
            GetNameDer(&nDer, &pDer, pName, nullptr);
        }
        DestroyNameObject(&pName, nullptr);
    }
    CCertHandle* pSet = nullptr;
    if (CreateAttributeSet(&pSet, nullptr) == 0) {
        unsigned int nCount = 0;
        if (SetAttributesFromBer(pSet, data, nSize, nullptr) == 0 &&
            CountAttributes(&nCount, pSet, nullptr) == 0) {
            for (unsigned int i = 0; i < nCount; ++i) {
                const unsigned char* pOid = nullptr;
                unsigned int nOid = 0;
                unsigned int nValues = 0;
                if (GetAttributeType(&pOid, &nOid, pSet, i, nullptr) != 0 ||
                    CountAttributeValues(&nValues, pSet, pOid, nOid, nullptr) != 0) {
                    // An attribute whose type or value count cannot be read is skipped, and the
                    // rest of the set is still visited.
                    continue;
                }
                for (unsigned int j = 0; j < nValues; ++j) {
                    unsigned int nTag = 0;
                    unsigned int nLength = 0;
                    const unsigned char* pData = nullptr;
                    // Called for values of whatever type, so it also meets those that are not
                    // strings; the status is ignored for that reason.
                    GetStringAttributeValue(&nTag, &pData, &nLength, pSet, pOid, nOid, j, nullptr);
                }
            }
            PostalAddressValue address{};
            GetPostalAddress(&address, pSet, 0, nullptr);
            unsigned int nDer = 0;
            const unsigned char* pDer = nullptr;
            // The removal comes before the encoding, so GetAttributesDer works on a set changed
            // since it was decoded. It also comes after the loop, which walks the set by index and
            // by the count taken beforehand.
            RemovePostalAddress(pSet, nullptr);
            GetAttributesDer(&nDer, &pDer, pSet, nullptr);
        }
        DestroyAttributeSet(&pSet, nullptr);
    }
    uint32_t nSeconds = 0;
    // The input has no terminating NUL, so the length passed here is the only bound on the text.
    DecodeUtcTime(&nSeconds, reinterpret_cast<const char*>(data), nSize);
}

// The input as a CertificationRequest ::= SEQUENCE { SEQUENCE { version INTEGER, subject Name,
// subjectPublicKeyInfo, attributes [0] }, signatureAlgorithm, signature BIT STRING }: each part
// through the layer's decoder, and the signature checked with the key it carries.
static void CertificationRequestForms(const uint8_t* data, unsigned int nSize) {
    using security::certs::DerElement;
    using security::certs::ReadDerElement;
    // Each nesting level has its own cursor and end: p walks the input, q the contents of the
    // outer sequence, r those of info. Successive reads through one cursor yield sibling elements,
    // so their order must follow the request's layout.
    const unsigned char* p = data;
    DerElement whole{}, info{}, algorithm{}, signature{};
    if (!ReadDerElement(&p, data + nSize, &whole)) {
        return;
    }
    const unsigned char* q = whole.contents;
    const unsigned char* const qEnd = q + whole.contentsLength;
    if (!ReadDerElement(&q, qEnd, &info) || !ReadDerElement(&q, qEnd, &algorithm) ||
        !ReadDerElement(&q, qEnd, &signature)) {
        return;
    }
    const unsigned char* r = info.contents;
    const unsigned char* const rEnd = r + info.contentsLength;
    DerElement version{}, subject{}, publicKey{}, attributes{};
    if (!ReadDerElement(&r, rEnd, &version) || !ReadDerElement(&r, rEnd, &subject) ||
        !ReadDerElement(&r, rEnd, &publicKey)) {
        return;
    }
    CCertHandle* pName = nullptr;
    if (CreateNameObject(&pName, nullptr) == 0) {
        // The Name is passed whole, from its tag on.
        SetNameFromBer(pName, subject.start, subject.length, nullptr);
        DestroyNameObject(&pName, nullptr);
    }
    // The attributes are optional here: without them only this block is skipped, and the key and
    // signature are still tried.
    if (ReadDerElement(&r, rEnd, &attributes)) {
        CCertHandle* pSet = nullptr;
        if (CreateAttributeSet(&pSet, nullptr) == 0) {
            // Only the contents are passed, because the element carries the request's context tag
            // in place of that of a SET.
            const CryptoItem contents = {const_cast<unsigned char*>(attributes.contents),
                                         attributes.contentsLength};
            if (SetAttributesFromContents(pSet, &contents, nullptr) == 0) {
                unsigned int nTag = 0;
                const unsigned char* pData = nullptr;
                unsigned int nLength = 0;
                uint32_t nValue = 0;
                GetStringAttribute(&nTag, &pData, &nLength, pSet, nullptr);
                GetIntegerAttribute(&nValue, pSet, nullptr);
            }
            DestroyAttributeSet(&pSet, nullptr);
        }
    }
    CKeyObject* pKey = nullptr;
    if (CreateKeyObject(&pKey) == 0) {
        CryptoItem keyItem = {const_cast<unsigned char*>(publicKey.start), publicKey.length};
        const CryptoItem algorithmId = {const_cast<unsigned char*>(algorithm.start),
                                        algorithm.length};
        // The length test guards both the read of contents[0] and the subtraction below, which
        // would wrap for an empty signature. The first content byte of a BIT STRING counts its
        // unused bits, so 129 content bytes mean 128 bytes of signature.
        if (SetKeyInfo(pKey, RsaPublicKeyBerInfo, &keyItem) == 0 && signature.contentsLength > 0) {
            // The signature covers the info element with its tag and length, hence start and
            // length rather than the contents.
            VerifySignedData(info.start, info.length, &algorithmId, signature.contents + 1,
                             signature.contentsLength - 1, signature.contents[0], pKey, nullptr);
        }
        DestroyKeyObject(&pKey);
    }
}

// The input as a password-protected key, and as a pasted certificate or key text.
static void KeyTextForms(const uint8_t* data, unsigned int nSize) {
    static const unsigned char kPassword[] = "fuzz";
    unsigned char plain[4096];
    unsigned int nPlain = 0;
    // The password's length is given as 4, which leaves out the array's terminating NUL. The
    // output is bounded by the size of plain.
    UnprotectPrivateKey(plain, &nPlain, sizeof(plain), data, nSize, kPassword, 4, nullptr);
    const std::string text(reinterpret_cast<const char*>(data), nSize);
    // Both copies are made with an explicit length, so a NUL in the input does not cut the text at
    // this point.
    const CString stripped =
        security::certs::StripPemArmour(CString(text.c_str(), static_cast<int>(text.size())));
    security::certs::IsCertificateText(stripped);
    security::certs::IsPrivateKeyText(stripped, 1024);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The limit keeps the later casts to unsigned int and int lossless and bounds the work for one
    // input.
    if (size > 65536) {
        return 0;
    }
    const auto nSize = static_cast<unsigned int>(size);
    // Every step below gets the same bytes and runs whatever the earlier ones returned. The
    // helpers create and destroy their own objects, so no step depends on the state another has
    // left.
    DecodeWith(kPrivateKeyInfoTemplate, kPrivateKeyInfoValues, data, nSize);
    DecodeWith(kRsaPrivateKeyTemplate, kRsaPrivateValues, data, nSize);
    DecodeWith(kPublicKeyInfoTemplate, kPublicKeyInfoValues, data, nSize);
    DecodeWith(kDigestInfoTemplate, kDigestInfoValues, data, nSize);
    DecodeWith(kAlgorithmIdTemplate, kAlgorithmIdValues, data, nSize);
    DecodeWith(kPbeParametersTemplate, kPbeValues, data, nSize);
    SetKey(RsaPrivateKeyInfo, RsaPrivateKeyInfo, data, nSize);
    SetKey(RsaPublicKeyBerInfo, RsaPublicKeyBerInfo, data, nSize);
    SetIdentifier(PbeMd5DesCbcBerInfo, data, nSize);
    SetIdentifier(PbeMd5Rc2CbcBerInfo, data, nSize);
    SetIdentifier(Md5RsaSignatureBerInfo, data, nSize);

    Source source = {data, size, 0};
    // The reader keeps a pointer to source, which must outlive the decoding call and starts at
    // position 0.
    const BerReader reader = {ReadSome, &source};
    size_t nPieces = 0;
    void* values[] = {&nPieces};
    // TakePieces adds to nPieces through values[0]; the sum is not compared with anything, as the
    // call is made only to run the reader path.
    DecodeBerFromReader(kPiecesTemplate, values, &reader);

    DecodePrintable(data, nSize);
    CertificateForms(data, nSize);
    CertificationRequestForms(data, nSize);
    KeyTextForms(data, nSize);
    return 0;
}
