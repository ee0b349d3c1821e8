// Inside the codec: element headers, template navigation, the coder's items and the DER writer,
// shared by the decoder, the encoder and the canonicaliser. Not for callers of the codec.
#pragma once

#include "crypto/ber_codec.h"

// An item of the coder: data (or the START marker), length, flags and tag, tag-number octets.
struct DerItem {
    unsigned char* data;
    unsigned int length;
    uint32_t flagsAndTag;
    const unsigned char* tagOctets;
    unsigned int tagOctetsLength;
};

struct DerCoder {
    TrackedMemory memory;  // copies of item data
    unsigned int count;
    unsigned int capacity;
    DerItem* items;
    void* member;  // the value an OF hook set for the next member
    bool memberSet;
};

namespace security::ber {

// On an item: the low byte is the element's own identifier even where it equals one of the
// template's special tag bytes (27, 29, 30 are also universal string tags).
constexpr uint32_t kDerLiteral = 0x4000;

extern unsigned char kStartMarker;
extern unsigned char kSortMarker;

struct Header {
    unsigned int identifier;
    const unsigned char* tagOctets;  // high tag numbers only
    unsigned int tagOctetsLength;
    unsigned int headerLength;
    unsigned int contentsLength;  // definite lengths only
    bool indefinite;
    bool shortest;  // the length in its shortest form
};

// Method statuses 5 (malformed) and 6 (runs past the input), or 0.
int ReadHeader(const unsigned char* p, unsigned int nAvailable, Header* pHeader);
// The whole length of the element at p (for the indefinite form up to its 00 00, walking the
// nested elements, at most kBerMaxDepth levels below depth).
int ElementLength(const unsigned char* p, unsigned int nAvailable, int nDepth, const Header& header,
                  unsigned int* pnTotal);

uint32_t TagOf(const BerTemplateEntry& entry);
bool IsConstructed(const BerTemplateEntry& entry);
// The entry after entry i and its members.
int NextEntry(const BerTemplateEntry* pTemplate, int i);

void InitCoder(DerCoder* pCoder);
void ReleaseCoder(DerCoder* pCoder);
int AddStart(DerCoder* pCoder, uint32_t flagsAndTag, const unsigned char* pTagOctets,
             unsigned int nTagOctets);
int AddEndMarked(DerCoder* pCoder, bool bSorted);
// The DER size of all items, then the items written into pOutput (nCapacity at least the size).
int MeasureItems(const DerCoder* pCoder, unsigned int* pnSize);
int WriteItems(const DerCoder* pCoder, unsigned char* pOutput, unsigned int nSize);
// Ends a coding: when nStatus is 0, the items written into a new block of nSize bytes that
// *pOutput then holds. The coder is released in every case; a block not handed out is zeroed
// and freed. Returns the first failure, else 0.
int FinishCoding(DerCoder* pCoder, int nStatus, unsigned int nSize, CryptoItem* pOutput);

// What the decoder needs beyond the template: the values, or in walk mode (canonicalising) the
// DEFAULT encodings, and the element starts it records there.
struct DecodeContext {
    void* const* values;
    bool walk;
    const unsigned char** dropped;  // elements equal to their DEFAULT
    unsigned int droppedCount;
    const unsigned char** sorted;  // sorted groups of the template
    unsigned int sortedCount;
    unsigned int capacity;  // of each list
};
int DecodeEntry(DecodeContext* pContext, const BerTemplateEntry* pTemplate, int i,
                const unsigned char* p, unsigned int nAvailable, unsigned int* pnConsumed,
                int nDepth);

}  // namespace security::ber
