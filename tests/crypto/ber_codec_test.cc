// The DER codec: lengths, INTEGERs, sets, BIT STRINGs, OPTIONAL members, malformed input,
// canonicalisation of BER, nesting bounds and decoding from a reader in pieces.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/ber_codec.h"
#include "crypto/crypto_memory.h"
#include "crypto/crypto_status.h"
#include "crypto/key_templates.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using namespace crypto_test;
using security::Code;
using security::CryptoStatus;

// Closes the member list of a constructed template. The last field of an entry is its index into
// the value array, and -1 means the entry has no value.
constexpr BerTemplateEntry kEnd = {kBerTagEnd, nullptr, nullptr, -1};

// A template of one element of any kind, its complete encoding in value 0.
const BerTemplateEntry kAnyTemplate[] = {{kBerTagAny, nullptr, nullptr, 0}};
// A primitive element has no members, so its template is one entry without kEnd.
const BerTemplateEntry kOctetsTemplate[] = {
    {kBerOctetString, BerDecodeContents, BerEncodeContents, 0}};
const BerTemplateEntry kPositiveTemplate[] = {
    {kBerInteger, BerDecodePositive, BerEncodePositive, 0}};
const BerTemplateEntry kBitsTemplate[] = {
    {kBerBitString, BerDecodeBitString, BerEncodeBitString, 0}};
// Value 0 is a BerItemList whose members are already encoded. The second entry describes a member,
// and its slot, value 1, stays null when encoding.
const BerTemplateEntry kSetOfTemplate[] = {
    {kBerSet | kBerOf, nullptr, BerEncodeItemList, 0},
    {kBerTagCopy, nullptr, nullptr, 1},
    kEnd,
};
// SEQUENCE { INTEGER OPTIONAL (DEFAULT 0), OCTET STRING }
const BerTemplateEntry kOptionalTemplate[] = {
    {kBerSequence, nullptr, nullptr, -1},
    {kBerInteger | kBerOptional, BerDecodePositive, BerEncodePositive, 0},
    {kBerOctetString, BerDecodeContents, BerEncodeContents, 1},
    kEnd,
};
// The INTEGER must fill the SEQUENCE completely, which makes this template suitable for checking
// stated lengths.
const BerTemplateEntry kOneIntegerTemplate[] = {
    {kBerSequence, nullptr, nullptr, -1},
    {kBerInteger, BerDecodePositive, BerEncodePositive, 0},
    kEnd,
};

// Without pnStatus the helper itself expects success; with it the caller judges the status, and a
// failure returns empty Bytes.
Bytes Encode(const BerTemplateEntry* pTemplate, void* const* ppValues, int* pnStatus = nullptr) {
    // Must start empty: EncodeDerToItem refuses an item that already holds data, as
    // EncodeIntoTheCallersBuffer checks.
    CryptoItem out = {};
    const int nStatus = EncodeDerToItem(&out, pTemplate, ppValues);
    if (pnStatus != nullptr) {
        *pnStatus = nStatus;
    } else {
        EXPECT_EQ(0, nStatus);
    }
    // The copy has to be made before the encoder's buffer is freed.
    Bytes bytes = nStatus == 0 ? ToBytes(&out) : Bytes();
    CryptoFree(out.data);
    return bytes;
}

TEST(BerCodecTest, LengthForms) {
    // Lengths below 128 fit in one octet. 200 needs 81 c8, and 300 is 0x012c and needs 82 01 2c.
    for (const auto& [nLength, header] :
         {std::pair<size_t, const char*>{200, "0481c8"}, {300, "0482012c"}, {5, "0405"}}) {
        const Bytes contents(nLength, 0xAB);
        CryptoItem item = Item(contents);
        void* values[] = {&item};
        const Bytes der = Encode(kOctetsTemplate, values);
        // Cutting the contents off the end leaves just the tag and length octets.
        EXPECT_EQ(header, ToHex(Bytes(der.begin(), der.end() - static_cast<long>(nLength))));
        CryptoItem decoded = {};
        void* decodedValues[] = {&decoded};
        unsigned int nUsed = 0;
        ASSERT_EQ(0, DecodeBer(&nUsed, kOctetsTemplate, decodedValues, der.data(),
                               static_cast<unsigned int>(der.size())));
        EXPECT_EQ(der.size(), nUsed);
        EXPECT_EQ(contents, ToBytes(&decoded));
    }
    // In order: a length in three octets, refused although its one byte is present; an indefinite
    // length on a primitive element; five bytes stated but two given; no length; no tag; and four
    // length octets announced but none there.
    struct Bad {
        const char* hex;
    } bad[] = {{"0483000001ab"}, {"0480abcd0000"}, {"0405abcd"}, {"04"}, {""}, {"0484"}};
    for (const Bad& b : bad) {
        const Bytes input = FromHex(b.hex);
        CryptoItem decoded = {};
        void* values[] = {&decoded};
        EXPECT_EQ(Code(CryptoStatus::kInvalidInput),
                  DecodeBer(nullptr, kOctetsTemplate, values, input.data(),
                            static_cast<unsigned int>(input.size())))
            << b.hex;
    }
}

TEST(BerCodecTest, PositiveIntegers) {
    // 80 gains a zero octet, since its top bit would otherwise make it negative. Surplus leading
    // zeros are dropped, and an empty value is written as the number 0.
    struct Case {
        const char* value;
        const char* der;
    } cases[] = {{"80", "02020080"}, {"0000017f", "0202017f"}, {"", "020100"}, {"7f", "02017f"}};
    for (const Case& c : cases) {
        const Bytes value = FromHex(c.value);
        CryptoItem item = Item(value);
        void* values[] = {&item};
        EXPECT_EQ(c.der, ToHex(Encode(kPositiveTemplate, values))) << c.value;
    }
    // A lone 80 is -128 in two's complement, which a positive INTEGER cannot be.
    const Bytes negative = FromHex("020180");
    CryptoItem decoded = {};
    void* values[] = {&decoded};
    EXPECT_EQ(Code(CryptoStatus::kInvalidInput),
              DecodeBer(nullptr, kPositiveTemplate, values, negative.data(), 3));
    // Decoding is more lenient than DER: two leading zeros are accepted and both are stripped from
    // the value.
    const Bytes leading = FromHex("0203000080");
    ASSERT_EQ(0, DecodeBer(nullptr, kPositiveTemplate, values, leading.data(), 5));
    EXPECT_EQ("80", ToHex(ToBytes(&decoded)));
}

// Members are ordered by their encoded octets, so 13 comes before 31 although the list gives them
// the other way round.
TEST(BerCodecTest, SetOfMembersAreSorted) {
    const Bytes first = FromHex("3103020101");
    const Bytes second = FromHex("13024142");
    const CryptoItem members[] = {Item(first), Item(second)};
    BerItemList list = {members, 2};
    void* values[] = {&list, nullptr};
    EXPECT_EQ(
        "3109"
        "13024142"
        "3103020101",
        ToHex(Encode(kSetOfTemplate, values)));
    // The count decides, not the pointer: zero members give an empty SET even with a non-null
    // array.
    BerItemList empty = {members, 0};
    void* emptyValues[] = {&empty, nullptr};
    EXPECT_EQ("3100", ToHex(Encode(kSetOfTemplate, emptyValues)));
}

TEST(BerCodecTest, BitStrings) {
    Bytes data = FromHex("a5ff");
    // Two octets with the low 3 bits of the last one unused. The encoder clears those bits,
    // turning ff into f8, and writes the 3 as the first content octet.
    BerBitString bits = {data.data(), 2, 3};
    void* values[] = {&bits};
    EXPECT_EQ("030303a5f8", ToHex(Encode(kBitsTemplate, values)));
    EXPECT_EQ("ff", ToHex(Bytes(data.begin() + 1, data.end())));  // the caller's bytes unchanged
    // Unused bits must be 0 to 7, as 8 would be a whole octet.
    BerBitString tooMany = {data.data(), 2, 8};
    void* badValues[] = {&tooMany};
    int nStatus = 0;
    Encode(kBitsTemplate, badValues, &nStatus);
    EXPECT_EQ(Code(CryptoStatus::kUnexpected), nStatus);
    // In order: 8 unused bits, 3 unused bits with no data octet to hold them, and no count octet
    // at all.
    for (const char* pHex : {"030108", "030103", "0300"}) {
        const Bytes input = FromHex(pHex);
        BerBitString decoded = {};
        void* decodedValues[] = {&decoded};
        EXPECT_EQ(Code(CryptoStatus::kInvalidInput),
                  DecodeBer(nullptr, kBitsTemplate, decodedValues, input.data(),
                            static_cast<unsigned int>(input.size())))
            << pHex;
    }
}

TEST(BerCodecTest, OptionalMembersAndShortSequences) {
    const Bytes withoutInteger = FromHex("30030401aa");
    // The pointer is a marker that is never dereferenced; a length still at 99 shows that the
    // decoder left the item alone.
    CryptoItem integer = {reinterpret_cast<unsigned char*>(1), 99};  // untouched when absent
    CryptoItem octets = {};
    void* values[] = {&integer, &octets};
    unsigned int nUsed = 0;
    // Tag 04 does not match the OPTIONAL INTEGER, so that entry is passed over and the same
    // element is matched against the OCTET STRING.
    ASSERT_EQ(0, DecodeBer(&nUsed, kOptionalTemplate, values, withoutInteger.data(), 5));
    EXPECT_EQ(5u, nUsed);
    EXPECT_EQ(99u, integer.len);
    EXPECT_EQ("aa", ToHex(ToBytes(&octets)));
    // A missing required value is 520 when encoding; an absent OPTIONAL writes nothing.
    void* missing[] = {nullptr, nullptr};
    int nStatus = 0;
    // The null in slot 0 is allowed, being OPTIONAL; the failure comes from slot 1.
    Encode(kOptionalTemplate, missing, &nStatus);
    EXPECT_EQ(Code(CryptoStatus::kUnexpected), nStatus);
    void* onlyOctets[] = {nullptr, &octets};
    EXPECT_EQ("30030401aa", ToHex(Encode(kOptionalTemplate, onlyOctets)));

    struct Bad {
        const char* hex;
    } bad[] = {
        {"3005020107"
         "0500"},        // members end two bytes before the stated end
        {"3004020107"},  // the stated end runs past the input
        {"30030401aa"
         "00"},  // fine itself: decodes, trailing byte not consumed
    };
    CryptoItem value = {};
    void* one[] = {&value};
    // Only the first two entries are malformed. The third is decoded after the loop with the other
    // template.
    for (size_t i = 0; i < 2; ++i) {
        const Bytes input = FromHex(bad[i].hex);
        EXPECT_EQ(Code(CryptoStatus::kInvalidInput),
                  DecodeBer(nullptr, kOneIntegerTemplate, one, input.data(),
                            static_cast<unsigned int>(input.size())))
            << bad[i].hex;
    }
    const Bytes trailing = FromHex(bad[2].hex);
    // Bytes after the element are not an error. A caller that needs the input to end there must
    // compare nUsed with the input length, here 5 with 6.
    ASSERT_EQ(0, DecodeBer(&nUsed, kOptionalTemplate, values, trailing.data(), 6));
    EXPECT_EQ(5u, nUsed);
}

// ppDefaults is indexed like a value array: a slot holds the complete encoding of that member's
// DEFAULT, or null if it has none. The array itself may be null.
Bytes Canonical(const BerTemplateEntry* pTemplate, void* const* ppDefaults, const Bytes& input,
                int* pnStatus = nullptr) {
    CryptoItem out = {};
    const int nStatus = CanonicaliseDer(&out, pTemplate, ppDefaults, input.data(),
                                        static_cast<unsigned int>(input.size()));
    if (pnStatus != nullptr) {
        *pnStatus = nStatus;
    } else {
        EXPECT_EQ(0, nStatus) << ToHex(input);
    }
    Bytes bytes = nStatus == 0 ? ToBytes(&out) : Bytes();
    CryptoFree(out.data);
    return bytes;
}

TEST(BerCodecTest, CanonicalisationOfBer) {
    // Lengths are recomputed from the inside out. In the second case 04 82 00 01 aa shrinks to 04
    // 01 aa, so the outer length falls from 7 to 5. In the fourth, 7 unused bits leave only the
    // top bit of ff, which is 80.
    struct Case {
        const char* name;
        const char* ber;
        const char* der;
    } cases[] = {
        {"indefinite lengths",
         "3080"
         "0401aa"
         "3080"
         "020101"
         "0000"
         "0000",
         "3008"
         "0401aa"
         "3003020101"},
        {"long forms of short lengths",
         "308107"
         "04820001aa"
         "0500",
         "30050401aa0500"},
        {"unsorted set",
         "3106"
         "020102"
         "020101",
         "3106"
         "020101"
         "020102"},
        {"set unused bits",
         "3004"
         "030207ff",
         "3004"
         "030207"
         "80"},
        {"already DER", "30080401aa3003020101", "30080401aa3003020101"},
    };
    for (const Case& c : cases) {
        CryptoItem any = {};
        void* values[] = {&any};
        EXPECT_EQ(c.der, ToHex(Canonical(kAnyTemplate, values, FromHex(c.ber)))) << c.name;
    }
    // A member equal to its DEFAULT is dropped.
    const Bytes zero = FromHex("020100");
    // The default is given as a full element, tag and length included, not as the bare number.
    CryptoItem defaultInteger = Item(zero);
    void* defaults[] = {&defaultInteger, nullptr};
    EXPECT_EQ("30030401aa", ToHex(Canonical(kOptionalTemplate, defaults,
                                            FromHex("3006020100"
                                                    "0401aa"))));
    // 5 differs from the default 0, so the member stays.
    EXPECT_EQ("30060201050401aa",
              ToHex(Canonical(kOptionalTemplate, defaults, FromHex("30060201050401aa"))));
    // A PrivateKeyInfo whose attributes (an implicitly tagged SET OF) are out of order.
    const std::string head =
        "020100"
        "300d06092a864886f70d0101010500"
        "0403020100";
    // The implicit tag a0 hides the SET tag 31, so only the template can tell that these members
    // need sorting. 3003 sorts before 3005; the total length 0x25 is 23 bytes of head plus 14 of
    // attributes.
    const Bytes keyInfo = FromHex("3025" + head +
                                  "a00c"
                                  "30050601003100"
                                  "3003060100");
    const Bytes sorted = FromHex("3025" + head +
                                 "a00c"
                                 "3003060100"
                                 "30050601003100");
    EXPECT_EQ(ToHex(sorted), ToHex(Canonical(kPrivateKeyInfoTemplate, nullptr, keyInfo)));
    // Canonicalising is idempotent: sorted input comes back unchanged.
    EXPECT_EQ(ToHex(sorted), ToHex(Canonical(kPrivateKeyInfoTemplate, nullptr, sorted)));
    // Input that does not fit the template.
    int nStatus = 0;
    // The INTEGER is there but the required OCTET STRING is missing.
    Canonical(kOptionalTemplate, defaults, FromHex("3003020105"), &nStatus);
    EXPECT_EQ(Code(CryptoStatus::kInvalidInput), nStatus);
}

// Wraps a NULL in nLevels SEQUENCEs of indefinite length, each closed by two zero octets. One
// level gives 30 80 05 00 00 00.
Bytes Nested(int nLevels) {
    Bytes input;
    for (int i = 0; i < nLevels; ++i) {
        input.push_back(0x30);
        input.push_back(0x80);
    }
    input.push_back(0x05);
    input.push_back(0x00);
    for (int i = 0; i < nLevels; ++i) {
        input.push_back(0);
        input.push_back(0);
    }
    return input;
}

TEST(BerCodecTest, NestingIsBoundedAt32Levels) {
    // With 31 SEQUENCEs the NULL inside is the 32nd element deep and still passes. Decoding and
    // canonicalising must agree on the bound.
    for (const auto& [nLevels, nExpected] :
         {std::pair<int, int>{31, 0}, {33, Code(CryptoStatus::kInvalidInput)}}) {
        const Bytes input = Nested(nLevels);
        CryptoItem any = {};
        void* values[] = {&any};
        EXPECT_EQ(nExpected, DecodeBer(nullptr, kAnyTemplate, values, input.data(),
                                       static_cast<unsigned int>(input.size())))
            << nLevels;
        int nStatus = 0;
        Canonical(kAnyTemplate, values, input, &nStatus);
        EXPECT_EQ(nExpected, nStatus) << nLevels;
    }
}

// An in-memory input for BerReader. The bytes are borrowed and must outlive the reader; position
// moves on with each read, so a source serves one decode.
struct ByteSource {
    const Bytes* data;
    size_t position;
};

// End of input is reported as success with fewer bytes than wanted, down to zero. Noticing a
// truncated element is therefore the decoder's task.
int ReadFromSource(void* pContext, unsigned char* pBuffer, unsigned int nWanted,
                   unsigned int* pnGot) {
    auto* pSource = static_cast<ByteSource*>(pContext);
    const size_t nLeft = pSource->data->size() - pSource->position;
    const size_t n = std::min<size_t>(nLeft, nWanted);
    std::copy_n(pSource->data->begin() + static_cast<long>(pSource->position), n, pBuffer);
    pSource->position += n;
    *pnGot = static_cast<unsigned int>(n);
    return 0;
}

struct Pieces {
    Bytes contents;
    int nCalls = 0;
    bool bLastSeen = false;
};

// Called once for each piece, in order, so appending rebuilds the contents. kBerPieces is set on
// an element while more pieces follow and clear on the last one.
int CollectPiece(const BerElement* pElement, void* pValue) {
    auto* pPieces = static_cast<Pieces*>(pValue);
    pPieces->contents.insert(pPieces->contents.end(), pElement->contents,
                             pElement->contents + pElement->contentsLength);
    ++pPieces->nCalls;
    // Overwritten on each call, so after decoding it tells whether the final call was marked as
    // the last.
    pPieces->bLastSeen = (pElement->flags & kBerPieces) == 0;
    return 0;
}

// Here the flag asks for delivery in pieces; without it an element is handed over whole.
const BerTemplateEntry kPiecesTemplate[] = {{kBerTagAny | kBerPieces, CollectPiece, nullptr, 0}};

TEST(BerCodecTest, ReaderDeliversALargeElementInPieces) {
    // 0x9c40 is 40,000, so the element is 4 header bytes plus the contents.
    Bytes element = FromHex("04829c40");  // 40,000 bytes
    SeededBytes random(7);
    const Bytes contents = random.Next(40000);
    element.insert(element.end(), contents.begin(), contents.end());
    ByteSource source = {&element, 0};
    const BerReader reader = {ReadFromSource, &source};
    Pieces pieces;
    void* values[] = {&pieces};
    ASSERT_EQ(0, DecodeBerFromReader(kPiecesTemplate, values, &reader));
    EXPECT_EQ(contents, pieces.contents);
    // The size of the pieces is left open; more than one call is enough to show that the element
    // was split.
    EXPECT_GT(pieces.nCalls, 1);
    EXPECT_TRUE(pieces.bLastSeen);

    // A small element decodes whole; a truncated one is 524.
    const Bytes small = FromHex("30030401aa");
    ByteSource smallSource = {&small, 0};
    const BerReader smallReader = {ReadFromSource, &smallSource};
    CryptoItem integer = {}, octets = {};
    void* optionalValues[] = {&integer, &octets};
    EXPECT_EQ(0, DecodeBerFromReader(kOptionalTemplate, optionalValues, &smallReader));
    // The header still promises 40,000 bytes but only 29,996 follow it. Pieces delivered before
    // the failure are not checked.
    Bytes truncated(element.begin(), element.begin() + 30000);
    ByteSource truncatedSource = {&truncated, 0};
    const BerReader truncatedReader = {ReadFromSource, &truncatedSource};
    Pieces none;
    void* noneValues[] = {&none};
    EXPECT_EQ(Code(CryptoStatus::kInvalidInput),
              DecodeBerFromReader(kPiecesTemplate, noneValues, &truncatedReader));
}

TEST(BerCodecTest, EncodeIntoTheCallersBuffer) {
    const Bytes contents(10, 1);
    CryptoItem item = Item(contents);
    void* values[] = {&item};
    unsigned char out[16];
    unsigned int n = 0;
    // Ten content bytes plus a two-byte header need 12. With room for 11 the call fails but still
    // reports the needed size in n.
    EXPECT_EQ(Code(CryptoStatus::kOutputTooSmall),
              EncodeDerToBuffer(out, &n, 11, kOctetsTemplate, values));
    EXPECT_EQ(12u, n);
    EXPECT_EQ(0, EncodeDerToBuffer(out, &n, sizeof out, kOctetsTemplate, values));
    // An item that already points to data is refused, so a buffer in use is not replaced.
    CryptoItem held = {out, 1};
    EXPECT_EQ(Code(CryptoStatus::kUnexpected), EncodeDerToItem(&held, kOctetsTemplate, values));
    // The encoder has an upper limit that 40,000 bytes exceed, although the reader above decodes
    // an element of that size.
    const Bytes huge(40000, 2);
    CryptoItem big = Item(huge);
    void* bigValues[] = {&big};
    int nStatus = 0;
    Encode(kOctetsTemplate, bigValues, &nStatus);
    EXPECT_EQ(Code(CryptoStatus::kEncodingTooLong), nStatus);
}

}  // namespace
