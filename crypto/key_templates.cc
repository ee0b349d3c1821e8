// The templates of key_templates.h.
#include "crypto/key_templates.h"

namespace {

// Closes the nearest open entry with members; each SEQUENCE below needs its own.
constexpr BerTemplateEntry End() {
    return {kBerTagEnd, nullptr, nullptr, -1};
}

// Without an index the entry is structure only and stores no value. With one, the whole element is
// also kept at that index, while its members still follow in the template.
constexpr BerTemplateEntry Sequence(int index = -1, uint32_t flags = 0) {
    return {kBerSequence | flags, index >= 0 ? BerDecodeElement : nullptr,
            index >= 0 ? BerEncodeElement : nullptr, index};
}

constexpr BerTemplateEntry Positive(int index, uint32_t flags = 0) {
    return {kBerInteger | flags, BerDecodePositive, BerEncodePositive, index};
}

constexpr BerTemplateEntry SmallInteger(int index, uint32_t flags = 0) {
    return {kBerInteger | flags, BerDecodeInteger32, BerEncodeInteger32, index};
}

constexpr BerTemplateEntry Contents(uint32_t tag, int index, uint32_t flags = 0) {
    return {tag | flags, BerDecodeContents, BerEncodeContents, index};
}

}  // namespace

// Also nested inside the others as an entry with members, so that decoding checks its shape.
#define PORTOLAN_ALGORITHM_ID_MEMBERS \
    {kBerObjectId, nullptr, nullptr, -1}, {kBerTagAny | kBerOptional, nullptr, nullptr, -1}, End()

// Both members have handlers and fill the value array here, unlike the entries of the macro.
const BerTemplateEntry kAlgorithmIdTemplate[] = {
    Sequence(),
    Contents(kBerObjectId, kAlgorithmIdOid),
    {kBerTagAny | kBerOptional, BerDecodeElement, BerEncodeElement, kAlgorithmIdParameters},
    End(),
};

// The macro's own End() closes the algorithm, so the digest is again a member of the outer
// SEQUENCE.
const BerTemplateEntry kDigestInfoTemplate[] = {
    Sequence(),
    Sequence(kDigestInfoAlgorithm),
    PORTOLAN_ALGORITHM_ID_MEMBERS,
    Contents(kBerOctetString, kDigestInfoDigest),
    End(),
};

// The version takes index 0 and the components 1 to 8, in the order the fields are encoded.
const BerTemplateEntry kRsaPrivateKeyTemplate[] = {
    Sequence(),
    SmallInteger(kRsaPrivateVersion),
    Positive(kRsaPrivateComponents + 0),
    Positive(kRsaPrivateComponents + 1),
    Positive(kRsaPrivateComponents + 2),
    Positive(kRsaPrivateComponents + 3),
    Positive(kRsaPrivateComponents + 4),
    Positive(kRsaPrivateComponents + 5),
    Positive(kRsaPrivateComponents + 6),
    Positive(kRsaPrivateComponents + 7),
    End(),
};

// Of the two closing End() entries, the first ends the optional [0] attributes and the second the
// outer SEQUENCE.
const BerTemplateEntry kPrivateKeyInfoTemplate[] = {
    Sequence(),
    SmallInteger(kPrivateKeyInfoVersion),
    Sequence(kPrivateKeyInfoAlgorithm),
    PORTOLAN_ALGORITHM_ID_MEMBERS,
    Contents(kBerOctetString, kPrivateKeyInfoKey),
    {0xA0 | kBerOptional | kBerOf | kBerGroup | kBerSortedGroup, nullptr, nullptr, -1},
    {kBerTagAny | kBerOptional, nullptr, nullptr, -1},
    End(),
    End(),
};

const BerTemplateEntry kRsaPublicKeyTemplate[] = {
    Sequence(),
    Positive(kRsaPublicModulus),
    Positive(kRsaPublicExponent),
    End(),
};

const BerTemplateEntry kPublicKeyInfoTemplate[] = {
    Sequence(),
    Sequence(kPublicKeyInfoAlgorithm),
    PORTOLAN_ALGORITHM_ID_MEMBERS,
    {kBerBitString, BerDecodeBitString, BerEncodeBitString, kPublicKeyInfoKey},
    End(),
};

// The version may be absent, in which case the salt comes first; their tags tell them apart. The
// count pairs a 16-bit decoder with the 32-bit encoder, so SmallInteger does not fit it.
const BerTemplateEntry kPbeParametersTemplate[] = {
    Sequence(),
    SmallInteger(kPbeVersion, kBerOptional),
    Contents(kBerOctetString, kPbeSalt),
    {kBerInteger, BerDecodeInteger16, BerEncodeInteger32, kPbeIterations},
    End(),
};
