/*
 * Stores and reads two single-valued attributes of an attribute set, one text and one integer,
 * through the set's own count, get, add and remove calls. A setter checks or encodes its input
 * first, then removes the old values and adds the new one, so refused input leaves the set as it
 * was. A getter makes sure there is exactly one value, reads it, checks its type and contents, and
 * writes its results only when all of that has passed.
 */
#include "crypto/single_attributes.h"

#include "crypto/cert_status.h"

#include "crypto/attribute_set.h"
#include "crypto/ber_codec.h"
#include "crypto/der_pieces.h"
#include "crypto/name_object.h"

namespace cs = security::cert_status;

// The contents bytes of the OID, without tag and length. 2A is 40 * 1 + 2, for 1.2; 86 48 is 6 *
// 128 + 72 = 840; 86 F7 0D is 113549.
const unsigned char kStringAttributeOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x02};
const unsigned char kIntegerAttributeOid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                               0x0D, 0x01, 0x09, 0x18};

namespace {

// Passed with either array above, so both must keep this length.
constexpr unsigned int kOidLength = 9;

// 0 when the attribute has exactly one value (260 absent, 259 another count).
int CheckSingleValue(CCertHandle* pSet, const unsigned char* pOid, const NotifyContext* pNotify) {
    unsigned int nCount = 0;
    const int nStatus = CountAttributeValues(&nCount, pSet, pOid, kOidLength, pNotify);
    if (nStatus != 0) {
        return nStatus;
    }
    return nCount == 1 ? 0 : cs::kNotSingleValue;
}

}  // namespace

int SetStringAttribute(CCertHandle* pSet, unsigned int nTag, const unsigned char* pData,
                       unsigned int nLength, const NotifyContext* pNotify) {
    if (nTag != kPrintableStringTag && nTag != kT61StringTag) {
        return cs::kBadTag;
    }
    // Only a PrintableString has its characters checked; T61String bytes are taken as they come.
    if (nTag == kPrintableStringTag && !IsPrintableStringText(pData, nLength)) {
        return cs::kBadCharacter;
    }
    if (nLength == 0) {
        return cs::kBadLength;
    }
    const int nStatus = RemoveAttribute(pSet, kStringAttributeOid, kOidLength, pNotify);
    if (nStatus != 0) {
        return nStatus;
    }
    return AddTypedAttributeValue(pSet, kStringAttributeOid, kOidLength, nTag, pData, nLength,
                                  pNotify);
}

int GetStringAttribute(unsigned int* pnTag, const unsigned char** ppData, unsigned int* pnLength,
                       CCertHandle* pSet, const NotifyContext* pNotify) {
    int nStatus = CheckSingleValue(pSet, kStringAttributeOid, pNotify);
    unsigned int nTag = 0;
    const unsigned char* pData = nullptr;
    unsigned int nLength = 0;
    if (nStatus == 0) {
        nStatus = GetStringAttributeValue(&nTag, &pData, &nLength, pSet, kStringAttributeOid,
                                          kOidLength, 0, pNotify);
    }
    if (nStatus != 0) {
        return nStatus;
    }
    if (nTag == kPrintableStringTag) {
        if (!IsPrintableStringText(pData, nLength)) {
            return cs::kBadCharacter;
        }
    } else if (nTag != kT61StringTag) {
        return cs::kBadTag;
    }
    *pnTag = nTag;
    *ppData = pData;
    *pnLength = nLength;
    return 0;
}

int SetIntegerAttribute(CCertHandle* pSet, uint32_t nValue, const NotifyContext* pNotify) {
    // The fewest bytes, with a leading zero when the top bit is set (the value is positive).
    unsigned char bytes[5] = {
        0, static_cast<unsigned char>(nValue >> 24), static_cast<unsigned char>(nValue >> 16),
        static_cast<unsigned char>(nValue >> 8), static_cast<unsigned char>(nValue)};
    unsigned int nFirst = 1;
    // Drops a zero byte only while the next byte has its top bit clear, and keeps the last byte.
    // 300 gives 01 2C, 128 gives 00 80 and 0 gives 00.
    while (nFirst < 4 && bytes[nFirst] == 0 && (bytes[nFirst + 1] & 0x80) == 0) {
        ++nFirst;
    }
    // True only when nFirst is still 1, since the loop does not step onto a byte with its top bit
    // set. bytes[0] is the spare zero: 0xFFFFFFFF gives 00 FF FF FF FF.
    if ((bytes[nFirst] & 0x80) != 0) {
        --nFirst;
    }
    security::certs::DerBytes der;
    security::certs::AppendElement(&der, kBerInteger, bytes + nFirst, 5 - nFirst);
    const int nStatus = RemoveAttribute(pSet, kIntegerAttributeOid, kOidLength, pNotify);
    if (nStatus != 0) {
        return nStatus;
    }
    return AddAttributeValue(pSet, kIntegerAttributeOid, kOidLength, der.data(),
                             static_cast<unsigned int>(der.size()), pNotify);
}

int GetIntegerAttribute(uint32_t* pnValue, CCertHandle* pSet, const NotifyContext* pNotify) {
    int nStatus = CheckSingleValue(pSet, kIntegerAttributeOid, pNotify);
    const unsigned char* pDer = nullptr;
    unsigned int nDer = 0;
    if (nStatus == 0) {
        nStatus =
            GetAttributeValue(&pDer, &nDer, pSet, kIntegerAttributeOid, kOidLength, 0, pNotify);
    }
    if (nStatus != 0) {
        return nStatus;
    }
    const unsigned char* p = pDer;
    security::certs::DerElement element{};
    // A set top bit in the first contents byte means a negative INTEGER, which is refused.
    if (!security::certs::ReadDerElement(&p, pDer + nDer, &element) ||
        element.identifier != kBerInteger || element.contentsLength == 0 ||
        (element.contents[0] & 0x80) != 0) {
        return cs::kBadEncoding;
    }
    unsigned int nFirst = 0;
    while (nFirst + 1 < element.contentsLength && element.contents[nFirst] == 0) {
        ++nFirst;
    }
    // Counted without leading zeros: 00 FF FF FF FF has four bytes left and passes, while 01 00 00
    // 00 00 has five and would overflow the 32 bits.
    if (element.contentsLength - nFirst > 4) {
        return cs::kBadEncoding;
    }
    uint32_t nValue = 0;
    for (unsigned int i = nFirst; i < element.contentsLength; ++i) {
        nValue = (nValue << 8) | element.contents[i];
    }
    *pnValue = nValue;
    return 0;
}
