// The BER decoder: headers, the template walk, and decoding from a reader.
#include "crypto/ber_internal.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"

// Decodes BER by matching the input against a flat array of template entries and filling the
// caller's value slots. DecodeBer enters DecodeEntry at entry 0; for a constructed entry
// DecodeMembers calls DecodeEntry again on the members, so nesting in the input becomes recursion
// limited by kBerMaxDepth. The DecodeContext goes along unchanged except for its two lists; in
// walk mode its values are encodings to compare with, not slots to fill. DecodeBerFromReader first
// buffers the element and then uses DecodeBer, or feeds an element too large for the window to the
// entry's hook piece by piece.
char BerSkipMarker = 0;

namespace security::ber {

namespace {

// DecodeEntry turns either status into Invalid(), but DecodeBerFromReader needs the difference: 6
// tells it that the element may simply go on past the window.
constexpr int kMalformed = 5;
constexpr int kShort = 6;

int Invalid() {
    return Code(CryptoStatus::kInvalidInput);
}

// With fewer than two bytes left the answer is false, so a caller's loop must notice exhausted
// input by other means.
bool AtEndOfContents(const unsigned char* p, unsigned int nAvailable) {
    return nAvailable >= 2 && p[0] == 0 && p[1] == 0;
}

// The marker is recognised by its address; its content plays no part.
bool IsSkip(const void* pValue) {
    return pValue == &BerSkipMarker;
}

// A negative index means the entry has no slot, and a null values array means that none has.
void* ValueOf(const DecodeContext* pContext, const BerTemplateEntry& entry) {
    return entry.index >= 0 && pContext->values != nullptr ? pContext->values[entry.index]
                                                           : nullptr;
}

// Whether entry i or one of its members has a value to receive.
bool SubtreeHasValue(const DecodeContext* pContext, const BerTemplateEntry* pTemplate, int i) {
    // Walk mode must descend even where no value is set, because sorted groups and defaults are
    // found on the way down.
    if (pContext->walk) {
        return true;
    }
    const int nEnd = NextEntry(pTemplate, i);
    for (int j = i; j < nEnd; ++j) {
        void* pValue = ValueOf(pContext, pTemplate[j]);
        // A subtree holding nothing but nulls and skip markers counts as empty. DecodeEntry then
        // just measures the element and does not match its members against the template.
        if (pValue != nullptr && !IsSkip(pValue)) {
            return true;
        }
    }
    return false;
}

void Record(const unsigned char** pList, unsigned int* pnCount, unsigned int nCapacity,
            const unsigned char* p) {
    // A full list drops further starts without an error. DecodeBer zeroes its context, so capacity
    // is 0 there and nothing is stored.
    if (*pnCount < nCapacity) {
        pList[(*pnCount)++] = p;
    }
}

// The members of a constructed element from contents [p, p + nAvailable); *pnUsed is what they
// took, up to and including the 00 00 of an indefinite length.
int DecodeMembers(DecodeContext* pContext, const BerTemplateEntry* pTemplate, int i,
                  const unsigned char* p, unsigned int nAvailable, bool bIndefinite,
                  unsigned int* pnUsed, int nDepth) {
    const BerTemplateEntry& entry = pTemplate[i];
    // Class bits without kBerGroup make the entry an explicit wrapper: it needs at least one
    // member, and a member that takes no bytes is an error.
    const bool bExplicit = (entry.flagsAndTag & 0xC0) != 0 && (entry.flagsAndTag & kBerGroup) == 0;
    const bool bOf = (entry.flagsAndTag & kBerOf) != 0;
    unsigned int nPosition = 0;
    // A definite length ends when exactly the stated contents are used up, an indefinite one at 00
    // 00.
    auto atEnd = [&] {
        return bIndefinite ? AtEndOfContents(p + nPosition, nAvailable - nPosition)
                           : nPosition == nAvailable;
    };
    int j = i + 1;
    int nMembers = 0;
    while (true) {
        if (atEnd()) {
            break;
        }
        // The input ran out before the closing 00 00. For a definite length the same position has
        // already ended the loop above.
        if (bIndefinite && nPosition >= nAvailable) {
            return Invalid();
        }
        if (TagOf(pTemplate[j]) == kBerTagEnd) {
            break;  // members left over in the input
        }
        unsigned int nUsed = 0;
        const int nStatus = DecodeEntry(pContext, pTemplate, j, p + nPosition,
                                        nAvailable - nPosition, &nUsed, nDepth + 1);
        if (nStatus != 0) {
            return nStatus;
        }
        nPosition += nUsed;
        ++nMembers;
        // j stays put for an OF entry, so the same member entry matches again and again. A member
        // that took no bytes would leave nPosition unchanged and the loop would not end.
        if (bOf) {
            if (nUsed == 0) {
                return Invalid();
            }
        } else if (bExplicit) {
            j = NextEntry(pTemplate, j);
            if (nUsed == 0) {
                return Invalid();
            }
        } else {
            // Zero bytes used is fine here: an absent OPTIONAL member leaves the position alone
            // and the next entry tries the same bytes. With an OPTIONAL INTEGER before an OCTET
            // STRING, input 04 01 AA gives 0 for the first and 3 for the second.
            j = NextEntry(pTemplate, j);
        }
    }
    // Bytes can remain here only after the break at the template's end, so surplus members fail
    // the element.
    if (!atEnd()) {
        return Invalid();
    }
    if (!bOf) {
        if (bExplicit && nMembers == 0) {
            return Invalid();
        }
        // Every member entry left over must be OPTIONAL or skipped.
        for (; TagOf(pTemplate[j]) != kBerTagEnd; j = NextEntry(pTemplate, j)) {
            const BerTemplateEntry& member = pTemplate[j];
            // In walk mode the values are defaults, so a skip marker does not excuse a missing
            // member there.
            if ((member.flagsAndTag & kBerOptional) == 0 &&
                !(IsSkip(ValueOf(pContext, member)) && !pContext->walk)) {
                return Invalid();
            }
        }
    }
    *pnUsed = nPosition + (bIndefinite ? 2 : 0);
    return 0;
}

}  // namespace

// Moves i over the identifier, the tag octets and the length octets, storing fields as it goes, so
// a failure leaves the earlier ones set. 30 03 followed by three bytes gives headerLength 2 and
// contentsLength 3.
int ReadHeader(const unsigned char* p, unsigned int nAvailable, Header* pHeader) {
    *pHeader = {};
    if (nAvailable == 0) {
        return kShort;
    }
    unsigned int i = 1;
    pHeader->identifier = p[0];
    // Low five bits all set announce a tag number in the following octets, where the top bit means
    // that another octet follows. BF 81 01 gives tagOctetsLength 2; more than four tag octets are
    // refused.
    if ((p[0] & 0x1F) == 0x1F) {
        pHeader->tagOctets = p + 1;
        while (i < nAvailable && (p[i] & 0x80) != 0) {
            if (++i > 5) {
                return kMalformed;
            }
        }
        if (i >= nAvailable) {
            return kShort;
        }
        ++i;
        pHeader->tagOctetsLength = i - 1;
        if (pHeader->tagOctetsLength > 4) {
            return kMalformed;
        }
    }
    if (i >= nAvailable) {
        return kShort;
    }
    const unsigned int nFirst = p[i++];
    if (nFirst < 0x80) {
        pHeader->contentsLength = nFirst;
        pHeader->shortest = true;
    } else if (nFirst == 0x80) {
        if ((pHeader->identifier & kBerConstructed) == 0) {
            return kMalformed;
        }
        pHeader->indefinite = true;
    } else if (nFirst == 0x81 || nFirst == 0x82) {
        // At most two length octets are taken, so a definite length cannot exceed 65535: 82 01 F4
        // is 500.
        const unsigned int nBytes = nFirst - 0x80;
        if (nAvailable - i < nBytes) {
            return kShort;
        }
        unsigned int nLength = 0;
        for (unsigned int k = 0; k < nBytes; ++k) {
            nLength = (nLength << 8) | p[i++];
        }
        pHeader->contentsLength = nLength;
        // A longer form than needed is noted, not refused: 81 7F gives false, 81 80 gives true, 82
        // 00 FF gives false.
        pHeader->shortest = nBytes == 1 ? nLength >= 0x80 : nLength >= 0x100;
    } else {
        return kMalformed;
    }
    pHeader->headerLength = i;
    // Comparing with the remainder avoids a sum that could wrap; i is at most nAvailable here.
    // headerLength is already set when this reports kShort.
    if (!pHeader->indefinite && pHeader->contentsLength > nAvailable - i) {
        return kShort;
    }
    return 0;
}

int ElementLength(const unsigned char* p, unsigned int nAvailable, int nDepth, const Header& header,
                  unsigned int* pnTotal) {
    if (nDepth > kBerMaxDepth) {
        return kMalformed;
    }
    // The header must come from a successful ReadHeader at p, which has already checked that
    // definite contents fit. They are not looked into.
    if (!header.indefinite) {
        *pnTotal = header.headerLength + header.contentsLength;
        return 0;
    }
    unsigned int nPosition = header.headerLength;
    // Steps over nested elements until 00 00 stands where a header would. 30 80 02 01 05 00 00
    // gives 2 + 3 + 2 = 7. When the bytes run out, ReadHeader gets length 0 and returns kShort.
    while (!AtEndOfContents(p + nPosition, nAvailable - nPosition)) {
        Header inner;
        if (const int nStatus = ReadHeader(p + nPosition, nAvailable - nPosition, &inner)) {
            return nStatus;
        }
        unsigned int nInner = 0;
        if (const int nStatus =
                ElementLength(p + nPosition, nAvailable - nPosition, nDepth + 1, inner, &nInner)) {
            return nStatus;
        }
        nPosition += nInner;
    }
    *pnTotal = nPosition + 2;
    return 0;
}

uint32_t TagOf(const BerTemplateEntry& entry) {
    return entry.flagsAndTag & 0xFF;
}

bool IsConstructed(const BerTemplateEntry& entry) {
    return (entry.flagsAndTag & kBerConstructed) != 0;
}

// A constructed entry extends to its own kBerTagEnd, and the recursion steps over nested groups.
// For SEQUENCE, INTEGER, END at 0, 1 and 2 the entry after 0 is 3. A group without its end entry
// would run past the array.
int NextEntry(const BerTemplateEntry* pTemplate, int i) {
    if (!IsConstructed(pTemplate[i])) {
        return i + 1;
    }
    int j = i + 1;
    while (TagOf(pTemplate[j]) != kBerTagEnd) {
        j = NextEntry(pTemplate, j);
    }
    return j + 1;
}

// Status 0 with *pnConsumed 0 means that the entry was absent or skipped and the same bytes are
// still to be matched. Values stored before a later member fails stay stored.
int DecodeEntry(DecodeContext* pContext, const BerTemplateEntry* pTemplate, int i,
                const unsigned char* p, unsigned int nAvailable, unsigned int* pnConsumed,
                int nDepth) {
    const BerTemplateEntry& entry = pTemplate[i];
    void* pValue = ValueOf(pContext, entry);
    *pnConsumed = 0;
    if (!pContext->walk && IsSkip(pValue)) {
        return 0;
    }
    if (nDepth > kBerMaxDepth) {
        return Invalid();
    }
    Header header;
    // Truncated or malformed bytes fail even an OPTIONAL entry; just an empty rest counts as
    // absence.
    if (ReadHeader(p, nAvailable, &header) != 0) {
        // Nothing of this entry's element is here; an OPTIONAL entry lets a later one try.
        return (entry.flagsAndTag & kBerOptional) != 0 && nAvailable == 0 ? 0 : Invalid();
    }
    const uint32_t tag = TagOf(entry);
    if (tag != kBerTagAny && header.identifier != tag) {
        const uint32_t nextTag = TagOf(pTemplate[i + 1]);
        // The input has the primitive form of a tag the template gives as constructed, so the
        // entry after it is tried as the alternative. An entry 0x24 meeting 04 02 ... drops the
        // constructed bit, gets 04, and hands over to entry i + 1.
        if ((entry.flagsAndTag & (kBerConstructed | kBerOf | kBerIndefinite)) != 0 &&
            (tag & ~kBerConstructed) == header.identifier && nextTag != kBerTagEnd &&
            !IsConstructed(pTemplate[i + 1])) {
            return DecodeEntry(pContext, pTemplate, i + 1, p, nAvailable, pnConsumed, nDepth);
        }
        return (entry.flagsAndTag & kBerOptional) != 0 ? 0 : Invalid();
    }
    unsigned int nTotal = 0;
    if (tag != kBerTagAny && IsConstructed(entry) && SubtreeHasValue(pContext, pTemplate, i)) {
        unsigned int nUsed = 0;
        // The size of indefinite contents is not known yet, so the whole rest is offered and
        // DecodeMembers reports where 00 00 ended it.
        const unsigned int nContents =
            header.indefinite ? nAvailable - header.headerLength : header.contentsLength;
        if (const int nStatus = DecodeMembers(pContext, pTemplate, i, p + header.headerLength,
                                              nContents, header.indefinite, &nUsed, nDepth)) {
            return nStatus;
        }
        nTotal = header.headerLength + nUsed;
        // The members are already decoded, so an inner sorted group is recorded before the one
        // around it.
        if ((entry.flagsAndTag & (kBerGroup | kBerSortedGroup)) == (kBerGroup | kBerSortedGroup)) {
            Record(pContext->sorted, &pContext->sortedCount, pContext->capacity, p);
        }
    } else if (ElementLength(p, nAvailable, nDepth, header, &nTotal) != 0) {
        return Invalid();
    }
    if (pContext->walk) {
        const auto* pDefault = static_cast<const CryptoItem*>(pValue);
        // The comparison covers the whole element with its header, so the same value in a longer
        // length form does not count as the default. Equal lengths are checked first to keep the
        // comparison inside both buffers.
        if ((entry.flagsAndTag & kBerOptional) != 0 && pDefault != nullptr &&
            pDefault->len == nTotal && CryptoCompare(pDefault->data, p, nTotal) == 0) {
            Record(pContext->dropped, &pContext->droppedCount, pContext->capacity, p);
        }
    } else if (pValue != nullptr) {
        // Without a hook the value is a CryptoItem pointing at the whole element, header included.
        // It refers to the input and is no copy, so it is usable only as long as those bytes are.
        if (entry.decode != nullptr) {
            const BerElement element = {
                header.identifier,
                p + 1,
                p + header.headerLength,
                header.indefinite ? nTotal - header.headerLength - 2 : header.contentsLength,
                p,
                nTotal,
                0};
            if (const int nStatus = entry.decode(&element, pValue)) {
                return nStatus;
            }
        } else {
            *static_cast<CryptoItem*>(pValue) = {const_cast<unsigned char*>(p), nTotal};
        }
    }
    *pnConsumed = nTotal;
    return 0;
}

}  // namespace security::ber

using namespace security::ber;
using security::Code;
using security::CryptoStatus;

int DecodeBer(unsigned int* pnConsumed, const BerTemplateEntry* pTemplate, void* const* ppValues,
              const unsigned char* pData, unsigned int nLength) {
    DecodeContext context = {};
    context.values = ppValues;
    unsigned int nConsumed = 0;
    const int nStatus = DecodeEntry(&context, pTemplate, 0, pData, nLength, &nConsumed, 1);
    // Nothing consumed is a success only if entry 0 itself is OPTIONAL or skipped. This catches a
    // primitive alternative at entry 1 that took no bytes.
    if (nStatus == 0 && nConsumed == 0 && (pTemplate[0].flagsAndTag & kBerOptional) == 0 &&
        !(pTemplate[0].index >= 0 && ppValues && ppValues[pTemplate[0].index] == &BerSkipMarker)) {
        return Code(CryptoStatus::kInvalidInput);
    }
    // Bytes after the element are no error; the caller can compare this count with nLength. A
    // failed decode stores 0 here.
    if (pnConsumed != nullptr) {
        *pnConsumed = nConsumed;
    }
    return nStatus;
}

namespace {

constexpr unsigned int kFirstWindow = 2048;
constexpr unsigned int kLargeWindow = 32000;

// The reader's window, cleared and freed when it goes.
class ReaderWindow {
  public:
    explicit ReaderWindow(const BerReader* pReader) : m_pReader(pReader) {}
    ~ReaderWindow() {
        if (m_pData != nullptr) {
            CryptoZero(m_pData, m_nSize);
            CryptoFree(m_pData);
        }
    }
    ReaderWindow(const ReaderWindow&) = delete;
    ReaderWindow& operator=(const ReaderWindow&) = delete;

    // Grows the window to nSize and fills it from the reader.
    int Fill(unsigned int nSize) {
        if (nSize > m_nSize) {
            auto* pNew = static_cast<unsigned char*>(CryptoAlloc(nSize));
            if (pNew == nullptr) {
                return Code(CryptoStatus::kOutOfMemory);
            }
            // Bytes already read move to the new block, since the reader is not asked for them
            // again.
            CryptoCopy(pNew, m_pData, m_nFilled);
            if (m_pData != nullptr) {
                CryptoZero(m_pData, m_nSize);
                CryptoFree(m_pData);
            }
            m_pData = pNew;
            m_nSize = nSize;
        }
        while (!m_bEnd && m_nFilled < m_nSize) {
            unsigned int nGot = 0;
            const unsigned int nWanted = m_nSize - m_nFilled;
            if (m_pReader->read(m_pReader->context, m_pData + m_nFilled, nWanted, &nGot) != 0) {
                return Code(CryptoStatus::kInvalidInput);
            }
            m_nFilled += nGot < nWanted ? nGot : nWanted;
            // A read shorter than asked is taken as the end of the input, so a reader has to fill
            // its requests completely until it has no more.
            m_bEnd = nGot < nWanted;
        }
        return 0;
    }
    // The next piece of at most the window's size, replacing what the window held.
    int NextPiece(unsigned int nWanted) {
        m_nFilled = 0;
        if (m_bEnd) {
            return Code(CryptoStatus::kInvalidInput);
        }
        unsigned int nGot = 0;
        // Asking for no more than the missing contents leaves whatever follows the element unread.
        const unsigned int nAsk = nWanted < m_nSize ? nWanted : m_nSize;
        // An empty read fails, since the caller is still waiting for contents.
        if (m_pReader->read(m_pReader->context, m_pData, nAsk, &nGot) != 0 || nGot == 0) {
            return Code(CryptoStatus::kInvalidInput);
        }
        m_nFilled = nGot < nAsk ? nGot : nAsk;
        m_bEnd = nGot < nAsk;
        return 0;
    }
    const unsigned char* Data() const { return m_pData; }
    unsigned int Filled() const { return m_nFilled; }
    bool End() const { return m_bEnd; }

  private:
    const BerReader* m_pReader;
    unsigned char* m_pData = nullptr;
    unsigned int m_nSize = 0;
    unsigned int m_nFilled = 0;
    bool m_bEnd = false;
};

// Whether the window holds the whole first element.
bool Fits(const ReaderWindow& window) {
    Header header;
    unsigned int nTotal = 0;
    // Malformed bytes give false just like cut-off ones, so the caller looks at ReadHeader's
    // status again before it goes on in pieces.
    return ReadHeader(window.Data(), window.Filled(), &header) == 0 &&
           ElementLength(window.Data(), window.Filled(), 1, header, &nTotal) == 0;
}

}  // namespace

int DecodeBerFromReader(const BerTemplateEntry* pTemplate, void* const* ppValues,
                        const BerReader* pReader) {
    ReaderWindow window(pReader);
    int nStatus = window.Fill(kFirstWindow);
    if (nStatus == 0 && !Fits(window) && !window.End()) {
        nStatus = window.Fill(kLargeWindow);
    }
    if (nStatus != 0) {
        return nStatus;
    }
    if (Fits(window)) {
        return DecodeBer(nullptr, pTemplate, ppValues, window.Data(), window.Filled());
    }
    if (window.End()) {
        return Code(CryptoStatus::kInvalidInput);  // the input ends inside the element
    }
    // Too large for the window: in pieces, to an ANY entry that takes them.
    const BerTemplateEntry& entry = pTemplate[0];
    void* pValue = entry.index >= 0 && ppValues ? ppValues[entry.index] : nullptr;
    Header header;
    // An indefinite element yields status 0 here, not 6, and is refused: its end could not be told
    // from the header.
    if ((entry.flagsAndTag & kBerPieces) == 0 || TagOf(entry) != kBerTagAny ||
        entry.decode == nullptr || pValue == nullptr ||
        ReadHeader(window.Data(), window.Filled(), &header) != 6) {
        return Code(CryptoStatus::kInvalidInput);
    }
    // The header must be whole and definite; ReadHeader reports only that the contents run on.
    Header whole;
    unsigned int nContents = 0;
    {
        // Re-read the header as if the contents were all here.
        if (ReadHeader(window.Data(), 0xFFFFFFFFu, &whole) != 0 || whole.indefinite ||
            whole.headerLength > window.Filled()) {
            return Code(CryptoStatus::kInvalidInput);
        }
        nContents = whole.contentsLength;
    }
    const unsigned int nTotal = whole.headerLength + nContents;
    // For 04 82 9C 40 the contents are 40000 bytes; the full window of 32000 holds 31996 of them
    // after the 4-byte header, and one further piece brings the other 8004.
    unsigned int nDelivered = window.Filled() - whole.headerLength;
    BerElement element = {whole.identifier, window.Data() + 1, window.Data() + whole.headerLength,
                          nDelivered,       window.Data(),     nTotal,
                          kBerPieces};
    nStatus = entry.decode(&element, pValue);
    while (nStatus == 0 && nDelivered < nContents) {
        nStatus = window.NextPiece(nContents - nDelivered);
        if (nStatus != 0) {
            break;
        }
        const unsigned int nPiece = window.Filled();
        nDelivered += nPiece;
        // The window's bytes are replaced by each piece, so a hook must take what it needs before
        // returning. The element's other pointers still lead into the window, where the header no
        // longer is.
        element.contents = window.Data();
        element.contentsLength = nPiece;
        // A flag of 0 tells the hook that this piece is the last.
        element.flags = nDelivered < nContents ? kBerPieces : 0;
        nStatus = entry.decode(&element, pValue);
    }
    return nStatus;
}
