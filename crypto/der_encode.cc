// The DER encoder: the item list that the template walk and the hooks fill, and the writer that
// turns it into DER (members of sorted sets in the order of their encodings).
#include "crypto/ber_internal.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"

namespace security::ber {

// Encodes in two stages over a flat list of DerItem records in a DerCoder. EncodeEntry walks the
// template with its values and appends items: a constructed element is a start item, its members
// and an end item, while a primitive one carries copied bytes. MeasureItems then checks that
// starts and ends pair up and finds the size; it must succeed before WriteItems, which checks no
// room. FinishCoding and EncodeDerToBuffer join the stages and release the coder on success and
// failure alike. The two markers count by address, not by value.
unsigned char kStartMarker = 0;
unsigned char kSortMarker = 0;

namespace {

constexpr unsigned int kItemGrowth = 10;
constexpr unsigned int kMaxItems = 8190;

int Unexpected() {
    return Code(CryptoStatus::kUnexpected);
}

// A start is known by the address in data, so its flags stay free to carry the element's real
// identifier.
bool IsStart(const DerItem& item) {
    return item.data == &kStartMarker;
}

// Keeping kDerLiteral in the mask stops an identifier octet copied from an input, which Rewrite
// marks literal, from passing for an end when it happens to have the same value.
bool IsEnd(const DerItem& item) {
    return (item.flagsAndTag & (0xFF | kDerLiteral)) == kBerTagEnd;
}

bool IsCopy(const DerItem& item) {
    return (item.flagsAndTag & (0xFF | kDerLiteral)) == kBerTagCopy;
}

// Octets of a length field: 127 takes 1, 200 takes 2 (81 C8), 300 takes 3 (82 01 2C). Three are
// enough because Measure refuses contents above kDerMaxLength.
unsigned int LengthOctets(unsigned int n) {
    return n < 0x80 ? 1 : n < 0x100 ? 2 : 3;
}

int Add(DerCoder* pCoder, const DerItem& item) {
    if (pCoder->count == pCoder->capacity) {
        if (pCoder->capacity + kItemGrowth > kMaxItems + kItemGrowth - 1 ||
            pCoder->count >= kMaxItems) {
            return Code(CryptoStatus::kEncodingTooLong);
        }
        // Growing may move the list, so a DerItem reference taken before an Add must not be used
        // after it.
        void* pItems = pCoder->items;
        if (const int nStatus = security::toolkit::TrackedRealloc(
                &pCoder->memory, &pItems, (pCoder->capacity + kItemGrowth) * sizeof(DerItem))) {
            return nStatus;
        }
        pCoder->items = static_cast<DerItem*>(pItems);
        pCoder->capacity += kItemGrowth;
    }
    pCoder->items[pCoder->count++] = item;
    return 0;
}

// The size of the element that starts at item i; *pnNext is the item after it.
int Measure(const DerCoder* pCoder, unsigned int i, unsigned int* pnNext, unsigned int* pnSize) {
    if (i >= pCoder->count || IsEnd(pCoder->items[i])) {
        return Unexpected();
    }
    const DerItem& first = pCoder->items[i];
    if (IsCopy(first)) {
        *pnNext = i + 1;
        *pnSize = first.length;
        return first.length > kDerMaxLength ? Code(CryptoStatus::kEncodingTooLong) : 0;
    }
    unsigned int nContents = 0;
    unsigned int j = i;
    if (IsStart(first)) {
        for (j = i + 1; j < pCoder->count && !IsEnd(pCoder->items[j]);) {
            unsigned int nMember = 0;
            if (const int nStatus = Measure(pCoder, j, &j, &nMember)) {
                return nStatus;
            }
            nContents += nMember;
            if (nContents > kDerMaxLength) {
                return Code(CryptoStatus::kEncodingTooLong);
            }
        }
        if (j >= pCoder->count) {
            return Unexpected();
        }
        *pnNext = j + 1;
    } else {
        nContents = first.length;
        // Items flagged kBerPieces share one header: the run ends with the first item that lacks
        // the flag, or with the list.
        while ((pCoder->items[j].flagsAndTag & kBerPieces) != 0 && j + 1 < pCoder->count) {
            nContents += pCoder->items[++j].length;
            if (nContents > kDerMaxLength) {
                return Code(CryptoStatus::kEncodingTooLong);
            }
        }
        *pnNext = j + 1;
    }
    if (nContents > kDerMaxLength) {
        return Code(CryptoStatus::kEncodingTooLong);
    }
    // An indefinite element counts 3 octets of framing, 80 before the contents and 00 00 after
    // them; a definite one counts its length field. With a single tag octet, 200 octets of
    // contents give 1 + 2 + 200 = 203.
    const bool bIndefinite = IsStart(first) && (first.flagsAndTag & kBerIndefinite) != 0;
    *pnSize = 1 + first.tagOctetsLength + (bIndefinite ? 3 : LengthOctets(nContents)) + nContents;
    return *pnSize > kDerMaxLength ? Code(CryptoStatus::kEncodingTooLong) : 0;
}

unsigned int WriteHeader(unsigned char* p, const DerItem& first, unsigned int nContents,
                         bool bIndefinite) {
    unsigned int n = 0;
    p[n++] = static_cast<unsigned char>(first.flagsAndTag & 0xFF);
    CryptoCopy(p + n, first.tagOctets, first.tagOctetsLength);
    n += first.tagOctetsLength;
    if (bIndefinite) {
        p[n++] = 0x80;
    } else if (nContents < 0x80) {
        p[n++] = static_cast<unsigned char>(nContents);
    } else if (nContents < 0x100) {
        p[n++] = 0x81;
        p[n++] = static_cast<unsigned char>(nContents);
    } else {
        p[n++] = 0x82;
        p[n++] = static_cast<unsigned char>(nContents >> 8);
        p[n++] = static_cast<unsigned char>(nContents);
    }
    return n;
}

struct Span {
    unsigned int offset;
    unsigned int length;
};

// Bytes decide first; length decides only when the shorter encoding is a prefix of the longer.
// Equal encodings give false both ways, so the insertion sort keeps their order.
bool Before(const unsigned char* p, const Span& a, const Span& b) {
    const unsigned int n = a.length < b.length ? a.length : b.length;
    const int nOrder = CryptoCompare(p + a.offset, p + b.offset, n);
    return nOrder < 0 || (nOrder == 0 && a.length < b.length);
}

// Puts the nMembers consecutive encodings at p in ascending order.
int SortMembers(unsigned char* p, const Span* pMembers, unsigned int nMembers,
                unsigned int nTotal) {
    if (nMembers < 2) {
        return 0;
    }
    auto* pOrder = static_cast<Span*>(CryptoAlloc(nMembers * sizeof(Span)));
    auto* pCopy = static_cast<unsigned char*>(CryptoAlloc(nTotal));
    if (pOrder == nullptr || pCopy == nullptr) {
        CryptoFree(pOrder);
        CryptoFree(pCopy);
        return Code(CryptoStatus::kOutOfMemory);
    }
    // Only the spans are sorted here; the bytes stay put because Before reads them at their old
    // offsets. With 02 01 05 at offset 2 and 02 01 03 at offset 5, the second span moves ahead and
    // pOrder holds offsets 5, 2.
    for (unsigned int i = 0; i < nMembers; ++i) {
        Span span = pMembers[i];
        unsigned int j = i;
        for (; j > 0 && Before(p, span, pOrder[j - 1]); --j) {
            pOrder[j] = pOrder[j - 1];
        }
        pOrder[j] = span;
    }
    const unsigned int nBase = pMembers[0].offset;
    unsigned int nAt = 0;
    for (unsigned int i = 0; i < nMembers; ++i) {
        CryptoCopy(pCopy + nAt, p + pOrder[i].offset, pOrder[i].length);
        nAt += pOrder[i].length;
    }
    CryptoCopy(p + nBase, pCopy, nTotal);
    CryptoZero(pCopy, nTotal);
    CryptoFree(pCopy);
    CryptoFree(pOrder);
    return 0;
}

// Writes the element at item i at p (its size measured before); *pnNext as in Measure.
int Write(const DerCoder* pCoder, unsigned int i, unsigned char* pBase, unsigned int nAt,
          unsigned int* pnNext, unsigned int* pnWritten) {
    const DerItem& first = pCoder->items[i];
    unsigned int nSize = 0;
    if (const int nStatus = Measure(pCoder, i, pnNext, &nSize)) {
        return nStatus;
    }
    unsigned char* p = pBase + nAt;
    if (IsCopy(first)) {
        CryptoCopy(p, first.data, first.length);
        *pnWritten = first.length;
        return 0;
    }
    const bool bIndefinite = IsStart(first) && (first.flagsAndTag & kBerIndefinite) != 0;
    if (!IsStart(first)) {
        unsigned int nLength = 0;
        unsigned int j = i;
        for (;; ++j) {
            nLength += pCoder->items[j].length;
            if ((pCoder->items[j].flagsAndTag & kBerPieces) == 0 || j + 1 >= pCoder->count) {
                break;
            }
        }
        unsigned int n = WriteHeader(p, first, nLength, false);
        for (unsigned int k = i; k <= j; ++k) {
            CryptoCopy(p + n, pCoder->items[k].data, pCoder->items[k].length);
            n += pCoder->items[k].length;
        }
        *pnWritten = n;
        return 0;
    }
    // Constructed: members first (measured), then the header in front of them.
    unsigned int nMembersSize = 0;
    unsigned int nMembers = 0;
    for (unsigned int j = i + 1; !IsEnd(pCoder->items[j]);) {
        unsigned int nMember = 0;
        if (const int nStatus = Measure(pCoder, j, &j, &nMember)) {
            return nStatus;
        }
        nMembersSize += nMember;
        ++nMembers;
    }
    // The header's size depends on the contents, 2 octets for 127 and 3 for 128 with a single tag
    // octet, so the first member's place is known only after the sum above.
    const unsigned int nHead = WriteHeader(p, first, nMembersSize, bIndefinite);
    Span* pSpans = nullptr;
    if (nMembers > 0) {
        pSpans = static_cast<Span*>(CryptoAlloc(nMembers * sizeof(Span)));
        if (pSpans == nullptr) {
            return Code(CryptoStatus::kOutOfMemory);
        }
    }
    unsigned int nOffset = nAt + nHead;
    unsigned int j = i + 1;
    int nStatus = 0;
    for (unsigned int m = 0; m < nMembers && nStatus == 0; ++m) {
        unsigned int nWritten = 0;
        nStatus = Write(pCoder, j, pBase, nOffset, &j, &nWritten);
        pSpans[m] = {nOffset, nWritten};
        nOffset += nWritten;
    }
    const DerItem& end = pCoder->items[j];
    // Sorting waits until all the members are written, since the order is that of their finished
    // encodings.
    if (nStatus == 0 && end.data == &kSortMarker) {
        nStatus = SortMembers(pBase, pSpans, nMembers, nMembersSize);
    }
    CryptoFree(pSpans);
    if (nStatus != 0) {
        return nStatus;
    }
    if (bIndefinite) {
        pBase[nOffset++] = 0;
        pBase[nOffset++] = 0;
    }
    *pnWritten = nOffset - nAt;
    return 0;
}

// An entry with a negative index takes no value, and BerSkipMarker reads as none, so callers need
// to test only for null.
void* ValueOf(void* const* ppValues, const BerTemplateEntry& entry) {
    void* pValue = entry.index >= 0 && ppValues ? ppValues[entry.index] : nullptr;
    return pValue == &BerSkipMarker ? nullptr : pValue;
}

bool SubtreeHasValue(const BerTemplateEntry* pTemplate, int i, void* const* ppValues) {
    const int nEnd = NextEntry(pTemplate, i);
    for (int j = i; j < nEnd; ++j) {
        if (ValueOf(ppValues, pTemplate[j]) != nullptr) {
            return true;
        }
    }
    return false;
}

bool SortedEnd(uint32_t flags) {
    return (flags & 0xFF) == kBerSet || (flags & (kBerGroup | kBerSortedGroup | kBerConstructed)) ==
                                            (kBerGroup | kBerSortedGroup | kBerConstructed);
}

// Adds the items of template entry i, trying in turn its hook, a ready encoding in its value, and
// its nested entries. With bOverride the value is pOverride, which is how each member of a list
// reaches the one template entry that describes them all.
int EncodeEntry(DerCoder* pCoder, const BerTemplateEntry* pTemplate, int i, void* const* ppValues,
                bool bOverride, void* pOverride) {
    const BerTemplateEntry& entry = pTemplate[i];
    const uint32_t identifier = entry.flagsAndTag & 0xFF;
    void* pValue = bOverride ? pOverride : ValueOf(ppValues, entry);
    const bool bOptional = (entry.flagsAndTag & kBerOptional) != 0;
    if (entry.encode != nullptr) {
        const unsigned int nBefore = pCoder->count;
        pCoder->memberSet = false;
        if (const int nStatus = entry.encode(pCoder, identifier, 0, pValue)) {
            return nStatus;
        }
        if (pCoder->count > nBefore) {
            // A hook that ends at once, as for an empty list, leaves only an end item; a proper
            // start and end pair replaces it.
            if (IsEnd(pCoder->items[pCoder->count - 1])) {
                // An empty constructed element of the entry's identifier.
                pCoder->count = nBefore;
                if (const int nStatus = AddStart(pCoder, identifier, nullptr, 0)) {
                    return nStatus;
                }
                return AddEndMarked(pCoder, false);
            }
            return 0;
        }
    } else if (pValue != nullptr) {
        // Without a hook the value is a CryptoItem with a complete encoding, header included, so
        // it goes in as a copy item.
        const auto* pItem = static_cast<const CryptoItem*>(pValue);
        return DerAddItem(pCoder, kBerTagCopy, pItem->data, pItem->len);
    }
    if (!IsConstructed(entry)) {
        // A value can be present here only if the hook ran and added nothing, which leaves the
        // element out without an error.
        return pValue != nullptr || bOptional ? 0 : Unexpected();
    }
    // Class bits other than universal on an entry that is no group mean an explicit tag around one
    // inner entry: A0 & C0 is 80, so it wraps, while 30 & C0 is 0, an ordinary SEQUENCE.
    const bool bExplicit = (identifier & 0xC0) != 0 && (entry.flagsAndTag & kBerGroup) == 0;
    const uint32_t startFlags = identifier | (entry.flagsAndTag & kBerIndefinite);
    if (bOptional && pValue == nullptr && !SubtreeHasValue(pTemplate, i, ppValues)) {
        return 0;
    }
    if ((entry.flagsAndTag & kBerOf) != 0) {
        if (entry.encode == nullptr) {
            return Unexpected();
        }
        if (const int nStatus = AddStart(pCoder, startFlags, nullptr, 0)) {
            return nStatus;
        }
        // The hook feeds the list through DerSetMember. For members A and B, step 0 sets A, which
        // is encoded with entry i + 1, step 1 sets B, and step 2 adds the end that stops the loop.
        for (unsigned int nStep = 1;; ++nStep) {
            if (!pCoder->memberSet) {
                return Unexpected();
            }
            if (const int nStatus =
                    EncodeEntry(pCoder, pTemplate, i + 1, ppValues, true, pCoder->member)) {
                return nStatus;
            }
            // Encoding the member may have run a nested list that set this flag. Clearing it makes
            // a hook that neither sets a member nor ends the list fail on the next round instead
            // of repeating a member.
            pCoder->memberSet = false;
            const unsigned int nBefore = pCoder->count;
            if (const int nStatus = entry.encode(pCoder, identifier, nStep, pValue)) {
                return nStatus;
            }
            if (pCoder->count > nBefore && IsEnd(pCoder->items[pCoder->count - 1])) {
                // Hooks end a list with DerAddEnd, which never asks for sorting, so the mark is
                // added here from the entry's flags.
                if (SortedEnd(entry.flagsAndTag)) {
                    pCoder->items[pCoder->count - 1].data = &kSortMarker;
                }
                return 0;
            }
        }
    }
    if (TagOf(pTemplate[i + 1]) == kBerTagEnd) {
        return bOptional ? 0 : Unexpected();
    }
    if (bOptional && !SubtreeHasValue(pTemplate, i, ppValues)) {
        return 0;
    }
    if (const int nStatus = AddStart(pCoder, startFlags, nullptr, 0)) {
        return nStatus;
    }
    if (bExplicit) {
        if (const int nStatus = EncodeEntry(pCoder, pTemplate, i + 1, ppValues, false, nullptr)) {
            return nStatus;
        }
    } else {
        for (int j = i + 1; TagOf(pTemplate[j]) != kBerTagEnd; j = NextEntry(pTemplate, j)) {
            if (const int nStatus = EncodeEntry(pCoder, pTemplate, j, ppValues, false, nullptr)) {
                return nStatus;
            }
        }
    }
    return AddEndMarked(pCoder, SortedEnd(entry.flagsAndTag));
}

// Encodes the template into a coder and measures it.
int Encode(DerCoder* pCoder, const BerTemplateEntry* pTemplate, void* const* ppValues,
           unsigned int* pnSize) {
    InitCoder(pCoder);
    const int nStatus = EncodeEntry(pCoder, pTemplate, 0, ppValues, false, nullptr);
    return nStatus != 0 ? nStatus : MeasureItems(pCoder, pnSize);
}

}  // namespace

void InitCoder(DerCoder* pCoder) {
    *pCoder = {};
}

void ReleaseCoder(DerCoder* pCoder) {
    security::toolkit::TrackedFreeAll(&pCoder->memory);
    *pCoder = {};
}

// The tag octets are kept by pointer, not copied, so they must stay valid until the items have
// been written.
int AddStart(DerCoder* pCoder, uint32_t flagsAndTag, const unsigned char* pTagOctets,
             unsigned int nTagOctets) {
    return Add(pCoder, {&kStartMarker, 0, flagsAndTag, pTagOctets, nTagOctets});
}

int AddEndMarked(DerCoder* pCoder, bool bSorted) {
    return Add(pCoder, {bSorted ? &kSortMarker : nullptr, 0, kBerTagEnd, nullptr, 0});
}

// Several elements may stand side by side at the top level, and their total is held to
// kDerMaxLength too. *pnSize is set on success only.
int MeasureItems(const DerCoder* pCoder, unsigned int* pnSize) {
    unsigned int nTotal = 0;
    for (unsigned int i = 0; i < pCoder->count;) {
        unsigned int nSize = 0;
        if (const int nStatus = Measure(pCoder, i, &i, &nSize)) {
            return nStatus;
        }
        nTotal += nSize;
        if (nTotal > kDerMaxLength) {
            return Code(CryptoStatus::kEncodingTooLong);
        }
    }
    *pnSize = nTotal;
    return 0;
}

// Takes the status so far, so that callers have one exit: the coder is released in every case, and
// *pOutput changes only on success, when the caller gets a buffer to free with CryptoFree.
int FinishCoding(DerCoder* pCoder, int nStatus, unsigned int nSize, CryptoItem* pOutput) {
    unsigned char* pBuffer = nullptr;
    if (nStatus == 0) {
        // A null result means an exhausted heap even for size 0, for which CryptoAlloc still asks
        // for one byte.
        pBuffer = static_cast<unsigned char*>(CryptoAlloc(nSize));
        nStatus = pBuffer ? WriteItems(pCoder, pBuffer, nSize) : Code(CryptoStatus::kOutOfMemory);
    }
    ReleaseCoder(pCoder);
    if (nStatus != 0) {
        if (pBuffer != nullptr) {
            CryptoZero(pBuffer, nSize);
            CryptoFree(pBuffer);
        }
        return nStatus;
    }
    *pOutput = {pBuffer, nSize};
    return 0;
}

// pOutput must have room for the size that MeasureItems gave for the same, unchanged list.
int WriteItems(const DerCoder* pCoder, unsigned char* pOutput, unsigned int) {
    unsigned int nAt = 0;
    for (unsigned int i = 0; i < pCoder->count;) {
        unsigned int nWritten = 0;
        if (const int nStatus = Write(pCoder, i, pOutput, nAt, &i, &nWritten)) {
            return nStatus;
        }
        nAt += nWritten;
    }
    return 0;
}

}  // namespace security::ber

using namespace security::ber;
using security::Code;
using security::CryptoStatus;

int DerAddItem(DerCoder* pCoder, uint32_t flagsAndTag, const unsigned char* pData,
               unsigned int nLength) {
    if ((flagsAndTag & 0x1F) == 0x1F && (flagsAndTag & kDerLiteral) == 0) {
        return Code(CryptoStatus::kUnexpected);  // a high tag needs its tag-number octets
    }
    if (nLength > kDerMaxLength) {
        return Code(CryptoStatus::kEncodingTooLong);
    }
    // The bytes are copied so that the caller's buffer may go away before writing; an empty item
    // keeps a null pointer.
    void* pCopy = nullptr;
    if (nLength > 0) {
        if (const int nStatus =
                security::toolkit::TrackedAllocCopy(&pCoder->memory, &pCopy, pData, nLength)) {
            return nStatus;
        }
    }
    return Add(pCoder, {static_cast<unsigned char*>(pCopy), nLength, flagsAndTag, nullptr, 0});
}

int DerAddEnd(DerCoder* pCoder) {
    return AddEndMarked(pCoder, false);
}

// The flag is separate from the pointer so that a null member still counts as set; EncodeEntry
// then treats it as a missing value.
void DerSetMember(DerCoder* pCoder, void* pMemberValue) {
    pCoder->member = pMemberValue;
    pCoder->memberSet = true;
}

int EncodeDerToItem(CryptoItem* pOutput, const BerTemplateEntry* pTemplate, void* const* ppValues) {
    // An item that already has data is refused, so a buffer that it holds is not overwritten and
    // lost.
    if (pOutput->data != nullptr) {
        return Code(CryptoStatus::kUnexpected);
    }
    DerCoder coder;
    unsigned int nSize = 0;
    int nStatus = Encode(&coder, pTemplate, ppValues, &nSize);
    return FinishCoding(&coder, nStatus, nSize, pOutput);
}

int EncodeDerToBuffer(unsigned char* pOutput, unsigned int* pnOutput, unsigned int nCapacity,
                      const BerTemplateEntry* pTemplate, void* const* ppValues) {
    DerCoder coder;
    unsigned int nSize = 0;
    int nStatus = Encode(&coder, pTemplate, ppValues, &nSize);
    // The needed size is reported even when nCapacity is too small, so a caller can retry with
    // enough room; nothing is written to pOutput then.
    if (nStatus == 0) {
        *pnOutput = nSize;
        nStatus = nSize > nCapacity ? Code(CryptoStatus::kOutputTooSmall)
                                    : WriteItems(&coder, pOutput, nSize);
    }
    ReleaseCoder(&coder);
    return nStatus;
}
