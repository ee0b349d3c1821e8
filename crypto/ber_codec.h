// The table-driven ASN.1 codec: BER in, DER out. A template (an array of BerTemplateEntry, each
// constructed entry followed by its member entries and an END entry) describes one element; the
// caller passes a parallel array of value pointers indexed by the entries' index.
//
// Decoding stores into the values (by default a CryptoItem with the element's whole encoding;
// hooks convert); encoding builds an item list in a DerCoder and writes DER from it;
// CanonicaliseDer re-encodes a BER input as DER. Nesting is bounded at kBerMaxDepth levels in
// every walk, including skips over nested indefinite-length elements that only the input drives.
// Templates and markers are read-only statics; coders and readers live for one call; no lock.
#pragma once

#include <cstdint>

#include "crypto/toolkit_object.h"

// Flags of an entry's flags-and-tag word (the low byte is the identifier octet).
constexpr uint32_t kBerOptional = 0x100;
constexpr uint32_t kBerOf = 0x200;
constexpr uint32_t kBerPieces = 0x400;
constexpr uint32_t kBerGroup = 0x800;
constexpr uint32_t kBerSortedGroup = 0x1000;
constexpr uint32_t kBerIndefinite = 0x2000;

// Special tag bytes.
constexpr uint32_t kBerTagCopy = 27;  // the value is a complete encoding, copied unchanged
constexpr uint32_t kBerTagAny = 29;   // any element
constexpr uint32_t kBerTagEnd = 30;   // end of a group of member entries

constexpr uint32_t kBerConstructed = 0x20;
constexpr uint32_t kBerSequence = 0x30;
constexpr uint32_t kBerSet = 0x31;
constexpr uint32_t kBerInteger = 0x02;
constexpr uint32_t kBerBitString = 0x03;
constexpr uint32_t kBerOctetString = 0x04;
constexpr uint32_t kBerNull = 0x05;
constexpr uint32_t kBerObjectId = 0x06;

constexpr int kBerMaxDepth = 32;
constexpr unsigned int kDerMaxLength = 32767;

// What a decode hook sees of an element.
struct BerElement {
    unsigned int identifier;
    const unsigned char* afterIdentifier;
    const unsigned char* contents;
    unsigned int contentsLength;
    const unsigned char* start;
    unsigned int length;  // header and contents
    uint32_t flags;       // kBerPieces while more pieces of the contents follow (reader case)
};

struct DerCoder;
using BerDecodeHook = int (*)(const BerElement* pElement, void* pValue);
// Called with step 0 for the element; for an OF entry again with steps 1, 2, ... after each
// member, each time setting the member's value with DerSetMember or ending with DerAddEnd.
using BerEncodeHook = int (*)(DerCoder* pCoder, uint32_t identifier, unsigned int step,
                              void* pValue);

struct BerTemplateEntry {
    uint32_t flagsAndTag;
    BerDecodeHook decode;
    BerEncodeHook encode;
    int index;  // into the value array; -1 for none
};

// A value pointer equal to this marker: the element counts as present but is not decoded.
extern char BerSkipMarker;

// The value forms of the hooks below.
struct BerBitString {
    unsigned char* data;
    unsigned int length;
    unsigned int unusedBits;
};
struct BerItemList {
    const CryptoItem* items;
    unsigned int count;
};

// Decoding: 524 for any malformed or unexpected input.
int DecodeBer(unsigned int* pnConsumed, const BerTemplateEntry* pTemplate, void* const* ppValues,
              const unsigned char* pData, unsigned int nLength);

// Pulls its input through read(context, buffer, wanted, out got); fewer bytes than wanted mark
// the end of input. Reads into a window of 2,048 bytes, grown once to 32,000; an element larger
// still goes in pieces to the decode hook of a top entry of tag ANY with kBerPieces.
struct BerReader {
    int (*read)(void* pContext, unsigned char* pBuffer, unsigned int nWanted, unsigned int* pnGot);
    void* context;
};
int DecodeBerFromReader(const BerTemplateEntry* pTemplate, void* const* ppValues,
                        const BerReader* pReader);

// Encoding into a new CryptoAlloc buffer the caller frees (520 when the item already holds one).
int EncodeDerToItem(CryptoItem* pOutput, const BerTemplateEntry* pTemplate, void* const* ppValues);
// Encoding into the caller's buffer; 536 when it is too small (*pnOutput is the size needed).
int EncodeDerToBuffer(unsigned char* pOutput, unsigned int* pnOutput, unsigned int nCapacity,
                      const BerTemplateEntry* pTemplate, void* const* ppValues);
// The DER form of a BER input (a fresh CryptoAlloc buffer); ppDefaults holds the DEFAULT
// encodings of OPTIONAL entries (elements equal to them are dropped), or is null.
int CanonicaliseDer(CryptoItem* pOutput, const BerTemplateEntry* pTemplate, void* const* ppDefaults,
                    const unsigned char* pData, unsigned int nLength);

// Items for encode hooks. The data is copied into the coder.
int DerAddItem(DerCoder* pCoder, uint32_t flagsAndTag, const unsigned char* pData,
               unsigned int nLength);
int DerAddEnd(DerCoder* pCoder);
void DerSetMember(DerCoder* pCoder, void* pMemberValue);

// Hooks (decode side, encode side) over CryptoItem values unless noted.
int BerDecodeContents(const BerElement* pElement, void* pValue);  // {contents, length}
int BerEncodeContents(DerCoder* pCoder, uint32_t identifier, unsigned int step, void* pValue);
int BerDecodeElement(const BerElement* pElement, void* pValue);  // {start, length}
int BerEncodeElement(DerCoder* pCoder, uint32_t identifier, unsigned int step, void* pValue);
int BerDecodePositive(const BerElement* pElement, void* pValue);  // leading zeros dropped
int BerEncodePositive(DerCoder* pCoder, uint32_t identifier, unsigned int step, void* pValue);
// The value is a CryptoItem naming a buffer: the INTEGER right-aligned in it.
int BerDecodeFixedInteger(const BerElement* pElement, void* pValue);
// unsigned int values of at most 16 or 32 bits.
int BerDecodeInteger16(const BerElement* pElement, void* pValue);
int BerDecodeInteger32(const BerElement* pElement, void* pValue);
int BerEncodeInteger32(DerCoder* pCoder, uint32_t identifier, unsigned int step, void* pValue);
// BerBitString values.
int BerDecodeBitString(const BerElement* pElement, void* pValue);
int BerEncodeBitString(DerCoder* pCoder, uint32_t identifier, unsigned int step, void* pValue);
// OF members from a BerItemList of complete encodings.
int BerEncodeItemList(DerCoder* pCoder, uint32_t identifier, unsigned int step, void* pValue);
