// Small DER pieces for the certificate layer: writing an element's header, reading the
// definite-length elements of canonical DER one after another, sorting the members of a SET OF.
//
// Pure functions over the caller's buffers; no state, no lock.
#pragma once

#include <vector>

namespace security::certs {

using DerBytes = std::vector<unsigned char>;

// Appends identifier, length and contents.
void AppendElement(DerBytes* pOutput, unsigned int nIdentifier, const unsigned char* pContents,
                   unsigned int nLength);
inline void AppendElement(DerBytes* pOutput, unsigned int nIdentifier, const DerBytes& contents) {
    AppendElement(pOutput, nIdentifier, contents.data(),
                  static_cast<unsigned int>(contents.size()));
}

// The concatenation of the encodings in the order DER gives the members of a SET OF.
DerBytes SortedSetContents(std::vector<DerBytes> members);

// One element of a DER input (low tag numbers and definite lengths only).
struct DerElement {
    unsigned int identifier;
    const unsigned char* start;
    unsigned int length;  // header and contents
    const unsigned char* contents;
    unsigned int contentsLength;
};

// Reads the element at the front of [*pp, pEnd) and moves *pp past it; false when the input
// does not hold one complete element of that form.
bool ReadDerElement(const unsigned char** pp, const unsigned char* pEnd, DerElement* pElement);

}  // namespace security::certs
