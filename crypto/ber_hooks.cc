// The codec's hooks: raw contents, complete elements, positive INTEGERs (plain, right-aligned,
// 16 and 32 bits), BIT STRINGs, and OF members from an item list.
#include "crypto/ber_internal.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"

using security::Code;
using security::CryptoStatus;

namespace {

int Invalid() {
    return Code(CryptoStatus::kInvalidInput);
}

// The contents of a positive INTEGER without leading zero bytes.
int PositiveContents(const BerElement* pElement, CryptoItem* pDigits) {
    // Empty contents, a set sign bit and the constructed form are refused.
    if (pElement->contentsLength == 0 || (pElement->contents[0] & 0x80) != 0 ||
        (pElement->identifier & kBerConstructed) != 0) {
        return Invalid();
    }
    unsigned int i = 0;
    // Every leading zero goes, so 00 80 becomes 80 and the value zero becomes an item of length 0.
    // The item points into the element's contents.
    while (i < pElement->contentsLength && pElement->contents[i] == 0) {
        ++i;
    }
    *pDigits = {const_cast<unsigned char*>(pElement->contents) + i, pElement->contentsLength - i};
    return 0;
}

int DecodeSmallInteger(const BerElement* pElement, void* pValue, unsigned int nBytes) {
    CryptoItem digits;
    if (const int nStatus = PositiveContents(pElement, &digits)) {
        return nStatus;
    }
    // The limit applies after stripping: with nBytes 2, contents 00 FF FF give 65535 and 01 00 00
    // fails. The target is a whole unsigned int for both widths.
    if (digits.len > nBytes) {
        return Invalid();
    }
    unsigned int n = 0;
    for (unsigned int i = 0; i < digits.len; ++i) {
        n = (n << 8) | digits.data[i];
    }
    *static_cast<unsigned int*>(pValue) = n;
    return 0;
}

// Brings the value to the shortest INTEGER contents: leading zeros are stripped, then one 00 is
// put back if the top bit would otherwise read as a sign. 00 00 80 becomes 00 80, and zero or
// empty input becomes a single 00.
int EncodePositiveBytes(DerCoder* pCoder, uint32_t identifier, const unsigned char* pData,
                        unsigned int nLength) {
    while (nLength > 0 && *pData == 0) {
        ++pData;
        --nLength;
    }
    if (nLength == 0 || (pData[0] & 0x80) != 0) {
        static const unsigned char kZero = 0;
        // kBerPieces marks the 00 as a first part whose contents go on in the next item; for zero
        // it is the whole contents.
        const uint32_t flags = nLength == 0 ? identifier : identifier | kBerPieces;
        if (const int nStatus = DerAddItem(pCoder, flags, &kZero, 1)) {
            return nStatus;
        }
        if (nLength == 0) {
            return 0;
        }
    }
    return DerAddItem(pCoder, identifier, pData, nLength);
}

}  // namespace

// The item points into the input, without the header.
int BerDecodeContents(const BerElement* pElement, void* pValue) {
    *static_cast<CryptoItem*>(pValue) = {const_cast<unsigned char*>(pElement->contents),
                                         pElement->contentsLength};
    return 0;
}

int BerEncodeContents(DerCoder* pCoder, uint32_t identifier, unsigned int, void* pValue) {
    // A null value adds no item and still succeeds, which leaves the element out.
    if (pValue == nullptr) {
        return 0;
    }
    const auto* pItem = static_cast<const CryptoItem*>(pValue);
    return DerAddItem(pCoder, identifier, pItem->data, pItem->len);
}

int BerDecodeElement(const BerElement* pElement, void* pValue) {
    *static_cast<CryptoItem*>(pValue) = {const_cast<unsigned char*>(pElement->start),
                                         pElement->length};
    return 0;
}

int BerEncodeElement(DerCoder* pCoder, uint32_t, unsigned int, void* pValue) {
    if (pValue == nullptr) {
        return 0;
    }
    const auto* pItem = static_cast<const CryptoItem*>(pValue);
    // The data already carries its own header, so kBerTagCopy takes the place of the template's
    // identifier, which is ignored.
    return DerAddItem(pCoder, kBerTagCopy, pItem->data, pItem->len);
}

// The sign byte is dropped here and put back by BerEncodePositive, so callers handle plain
// magnitudes.
int BerDecodePositive(const BerElement* pElement, void* pValue) {
    return PositiveContents(pElement, static_cast<CryptoItem*>(pValue));
}

int BerEncodePositive(DerCoder* pCoder, uint32_t identifier, unsigned int, void* pValue) {
    if (pValue == nullptr) {
        return 0;
    }
    const auto* pItem = static_cast<const CryptoItem*>(pValue);
    return EncodePositiveBytes(pCoder, identifier, pItem->data, pItem->len);
}

int BerDecodeFixedInteger(const BerElement* pElement, void* pValue) {
    CryptoItem digits;
    if (const int nStatus = PositiveContents(pElement, &digits)) {
        return nStatus;
    }
    // The value is input as well as output: the caller sets data and len beforehand, and len stays
    // as it is.
    const auto* pBuffer = static_cast<const CryptoItem*>(pValue);
    if (digits.len > pBuffer->len) {
        return Invalid();
    }
    // Filling from the left keeps the number right-aligned: digits 12 34 in a buffer of 4 give 00
    // 00 12 34. Digits longer than the buffer have failed above.
    const unsigned int nZeros = pBuffer->len - digits.len;
    CryptoFill(pBuffer->data, 0, nZeros);
    CryptoCopy(pBuffer->data + nZeros, digits.data, digits.len);
    return 0;
}

int BerDecodeInteger16(const BerElement* pElement, void* pValue) {
    return DecodeSmallInteger(pElement, pValue, 2);
}

int BerDecodeInteger32(const BerElement* pElement, void* pValue) {
    return DecodeSmallInteger(pElement, pValue, 4);
}

int BerEncodeInteger32(DerCoder* pCoder, uint32_t identifier, unsigned int, void* pValue) {
    if (pValue == nullptr) {
        return 0;
    }
    const unsigned int n = *static_cast<const unsigned int*>(pValue);
    // Big-endian bytes, which EncodePositiveBytes then shortens: 128 goes from 00 00 00 80 to 00
    // 80.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
        static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    return EncodePositiveBytes(pCoder, identifier, bytes, 4);
}

int BerDecodeBitString(const BerElement* pElement, void* pValue) {
    // The first contents byte counts the unused bits of the last byte, so it is at most 7 and must
    // be 0 without data. Contents 04 F0 give one data byte and 4 unused bits.
    if (pElement->contentsLength == 0 || pElement->contents[0] > 7 ||
        (pElement->contents[0] > 0 && pElement->contentsLength < 2) ||
        (pElement->identifier & kBerConstructed) != 0) {
        return Invalid();
    }
    *static_cast<BerBitString*>(pValue) = {const_cast<unsigned char*>(pElement->contents) + 1,
                                           pElement->contentsLength - 1, pElement->contents[0]};
    return 0;
}

int BerEncodeBitString(DerCoder* pCoder, uint32_t identifier, unsigned int, void* pValue) {
    if (pValue == nullptr) {
        return 0;
    }
    const auto* pBits = static_cast<const BerBitString*>(pValue);
    // A bad count here comes from the caller's value and not from decoded input, hence the
    // different status.
    if (pBits->unusedBits > 7 || (pBits->unusedBits > 0 && pBits->length == 0)) {
        return Code(CryptoStatus::kUnexpected);
    }
    const unsigned char nUnused = static_cast<unsigned char>(pBits->unusedBits);
    // The count byte and the data are two items of one element; without data the count byte stands
    // alone.
    const uint32_t flags = pBits->length > 0 ? identifier | kBerPieces : identifier;
    if (const int nStatus = DerAddItem(pCoder, flags, &nUnused, 1)) {
        return nStatus;
    }
    if (pBits->length == 0) {
        return 0;
    }
    if (const int nStatus = DerAddItem(pCoder, identifier, pBits->data, pBits->length)) {
        return nStatus;
    }
    // DER wants the unused bits to be zero, so the item just added is masked: with 4 unused bits
    // FF becomes F0. The return above ensures that it has a last byte.
    DerItem& last = pCoder->items[pCoder->count - 1];
    last.data[last.length - 1] &= static_cast<unsigned char>(0xFF << pBits->unusedBits);
    return 0;
}

int BerEncodeItemList(DerCoder* pCoder, uint32_t, unsigned int step, void* pValue) {
    const auto* pList = static_cast<const BerItemList*>(pValue);
    // step is the index of the member wanted. A null or empty list ends at step 0, which encodes
    // no members.
    if (pList == nullptr || step >= pList->count) {
        return DerAddEnd(pCoder);
    }
    DerSetMember(pCoder, const_cast<CryptoItem*>(&pList->items[step]));
    return 0;
}
