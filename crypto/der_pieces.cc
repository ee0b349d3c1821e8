/*
 * Writes and reads DER elements in caller-owned buffers. AppendElement adds one element to the end
 * of a vector, so nested structures are built from the inside out. ReadDerElement walks a buffer
 * by moving the caller's pointer past one element per call, and SortedSetContents joins finished
 * encodings after sorting them.
 */
#include "crypto/der_pieces.h"

#include <algorithm>

namespace security::certs {

void AppendElement(DerBytes* pOutput, unsigned int nIdentifier, const unsigned char* pContents,
                   unsigned int nLength) {
    pOutput->push_back(static_cast<unsigned char>(nIdentifier));
    if (nLength < 0x80) {
        pOutput->push_back(static_cast<unsigned char>(nLength));
    } else {
        // The length bytes are collected lowest first and then written in reverse. For nLength 300
        // (0x012C) the array holds 2C 01 and the output gets 82 01 2C.
        unsigned char lengthBytes[4];
        int nBytes = 0;
        for (unsigned int n = nLength; n != 0; n >>= 8) {
            lengthBytes[nBytes++] = static_cast<unsigned char>(n);
        }
        pOutput->push_back(static_cast<unsigned char>(0x80 | nBytes));
        while (nBytes > 0) {
            pOutput->push_back(lengthBytes[--nBytes]);
        }
    }
    pOutput->insert(pOutput->end(), pContents, pContents + nLength);
}

DerBytes SortedSetContents(std::vector<DerBytes> members) {
    // Lexicographic order of the encodings, a shorter one before a longer one it begins.
    std::sort(members.begin(), members.end());
    DerBytes contents;
    for (const DerBytes& member : members) {
        contents.insert(contents.end(), member.begin(), member.end());
    }
    return contents;
}

bool ReadDerElement(const unsigned char** pp, const unsigned char* pEnd, DerElement* pElement) {
    const unsigned char* p = *pp;
    if (pEnd - p < 2 || (p[0] & 0x1F) == 0x1F) {
        return false;
    }
    pElement->identifier = p[0];
    pElement->start = p;
    unsigned int nLength = p[1];
    p += 2;
    if (nLength >= 0x80) {
        const unsigned int nBytes = nLength & 0x7F;
        // A count of zero is the indefinite form; three bytes cap a length at 0xFFFFFF, so the
        // shifts below cannot overflow. On failure *pp stays put, though identifier and start are
        // already set.
        if (nBytes == 0 || nBytes > 3 || pEnd - p < static_cast<long>(nBytes)) {
            return false;
        }
        nLength = 0;
        for (unsigned int i = 0; i < nBytes; ++i) {
            nLength = (nLength << 8) | *p++;
        }
    }
    if (static_cast<unsigned long>(pEnd - p) < nLength) {
        return false;
    }
    pElement->contents = p;
    pElement->contentsLength = nLength;
    pElement->length = static_cast<unsigned int>(p + nLength - pElement->start);
    *pp = p + nLength;
    return true;
}

}  // namespace security::certs
