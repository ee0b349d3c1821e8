// CanonicaliseDer: a BER input checked against its template, then written again as DER:
// definite shortest lengths, sets in order, BIT STRINGs with clear unused bits, DEFAULT values
// left out. An input that already is DER comes out as an unchanged copy.
#include "crypto/ber_internal.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"

namespace security::ber {

namespace {

// Works in two passes over one input. DecodeEntry checks it against the template and is handed two
// lists in which to mark elements to leave out and elements to sort. Rewrite then walks the same
// bytes again and turns them into coder items, which the encoder measures and writes. The marks
// are addresses in the input, so the buffer must stay in place until FinishCoding returns.
constexpr unsigned int kMarks = 64;

int Invalid() {
    return Code(CryptoStatus::kInvalidInput);
}

bool Listed(const unsigned char* const* pList, unsigned int nCount, const unsigned char* p) {
    for (unsigned int i = 0; i < nCount; ++i) {
        if (pList[i] == p) {
            return true;
        }
    }
    return false;
}

// Adds the items of the element at p; *pnUsed is its whole length in the input.
int Rewrite(DerCoder* pCoder, const DecodeContext& marks, const unsigned char* p,
            unsigned int nAvailable, int nDepth, unsigned int* pnUsed) {
    if (nDepth > kBerMaxDepth) {
        return Invalid();
    }
    Header header;
    if (ReadHeader(p, nAvailable, &header) != 0) {
        return Invalid();
    }
    unsigned int nTotal = 0;
    if (ElementLength(p, nAvailable, nDepth, header, &nTotal) != 0) {
        return Invalid();
    }
    *pnUsed = nTotal;
    // *pnUsed is already set, so the caller steps over a dropped element.
    if (Listed(marks.dropped, marks.droppedCount, p)) {
        return 0;
    }
    const unsigned char* pContents = p + header.headerLength;
    if ((header.identifier & kBerConstructed) == 0) {
        const unsigned int nContents = header.contentsLength;
        if (header.identifier == kBerBitString) {
            // The first octet counts the unused bits, 0 to 7, and a count above 0 needs at least
            // one data octet to apply to.
            if (nContents == 0 || pContents[0] > 7 || (pContents[0] > 0 && nContents < 2)) {
                return Invalid();
            }
        }
        // kDerLiteral lets an identifier with tag bits 1F through DerAddItem; its tag-number
        // octets are attached just below.
        int nStatus = DerAddItem(pCoder, header.identifier | kDerLiteral, pContents, nContents);
        if (nStatus == 0) {
            DerItem& item = pCoder->items[pCoder->count - 1];
            item.tagOctets = header.tagOctets;  // the input outlives the coder
            item.tagOctetsLength = header.tagOctetsLength;
        }
        if (nStatus == 0 && header.identifier == kBerBitString && nContents > 1) {
            DerItem& item = pCoder->items[pCoder->count - 1];
            // Works on the coder's copy. With 3 unused bits the mask is F8, which clears the low
            // three bits of the last octet.
            item.data[nContents - 1] &= static_cast<unsigned char>(0xFF << item.data[0]);
        }
        return nStatus;
    }
    if (const int nStatus = AddStart(pCoder, header.identifier | kDerLiteral, header.tagOctets,
                                     header.tagOctetsLength)) {
        return nStatus;
    }
    // An indefinite element ends with two zero octets that belong to no member, so they are not
    // walked.
    const unsigned int nContents = nTotal - header.headerLength - (header.indefinite ? 2 : 0);
    for (unsigned int nAt = 0; nAt < nContents;) {
        unsigned int nUsed = 0;
        if (const int nStatus =
                Rewrite(pCoder, marks, pContents + nAt, nContents - nAt, nDepth + 1, &nUsed)) {
            return nStatus;
        }
        nAt += nUsed;
    }
    const bool bSorted = header.identifier == kBerSet || Listed(marks.sorted, marks.sortedCount, p);
    return AddEndMarked(pCoder, bSorted);
}

}  // namespace

}  // namespace security::ber

using namespace security::ber;
using security::Code;
using security::CryptoStatus;

int CanonicaliseDer(CryptoItem* pOutput, const BerTemplateEntry* pTemplate, void* const* ppDefaults,
                    const unsigned char* pData, unsigned int nLength) {
    const unsigned char* dropped[kMarks];
    const unsigned char* sorted[kMarks];
    DecodeContext context = {ppDefaults, true, dropped, 0, sorted, 0, kMarks};
    unsigned int nConsumed = 0;
    int nStatus = DecodeEntry(&context, pTemplate, 0, pData, nLength, &nConsumed, 1);
    if (nStatus != 0) {
        return nStatus;
    }
    // A template can match without using any input; there is then no element to rewrite.
    if (nConsumed == 0) {
        return Code(CryptoStatus::kInvalidInput);
    }
    DerCoder coder;
    InitCoder(&coder);
    unsigned int nUsed = 0;
    nStatus = Rewrite(&coder, context, pData, nConsumed, 1, &nUsed);
    unsigned int nSize = 0;
    if (nStatus == 0) {
        nStatus = MeasureItems(&coder, &nSize);
    }
    // Called after a failure too, since it releases the coder and hands the status back.
    return FinishCoding(&coder, nStatus, nSize, pOutput);
}
