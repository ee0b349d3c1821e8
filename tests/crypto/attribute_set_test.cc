/*
 * Builds attribute sets value by value, encodes them as one DER SET, parses that back into a
 * second set and queries it by OID and index. Postal addresses go through the same handle, stored
 * as a single value under their own OID. The handle is held by a small owning wrapper, so a failed
 * ASSERT that leaves a test early still destroys it. Expected results are literal status numbers,
 * with 0 for success.
 */
#include "crypto/attribute_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/name_object.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;

// Only the content octets of the OID; the 06 09 header in front of them appears in the expected
// DER below.
const unsigned char kChallenge[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x07};
const unsigned char kUnstructured[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x02};

// Owns one handle for a scope. Copying is deleted because two copies would destroy the same
// handle.
struct Set {
    // EXPECT rather than ASSERT, since ASSERT expands to a return with a value and does not
    // compile in a constructor.
    Set() { EXPECT_EQ(0, CreateAttributeSet(&p, nullptr)); }
    ~Set() { DestroyAttributeSet(&p, nullptr); }
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
    // The OID length is fixed at 9, so pOid must point to nine octets.
    int AddText(const unsigned char* pOid, unsigned int nTag, const std::string& text) const {
        return AddTypedAttributeValue(p, pOid, 9, nTag,
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<unsigned int>(text.size()), nullptr);
    }
    // Copies the encoding out, so the result does not depend on later changes to the set. A
    // failure gives empty Bytes, and its status is seen only through pnStatus.
    Bytes Der(int* pnStatus = nullptr) const {
        unsigned int n = 0;
        const unsigned char* pDer = nullptr;
        const int nStatus = GetAttributesDer(&n, &pDer, p, nullptr);
        if (pnStatus != nullptr) {
            *pnStatus = nStatus;
        }
        return nStatus == 0 ? Bytes(pDer, pDer + n) : Bytes();
    }
    CCertHandle* p = nullptr;
};

TEST(AttributeSet, TypedValuesInSetOrder) {
    const Set set;
    int nStatus = 0;
    // Nothing has been added yet, and a set without attributes has no encoding: 258.
    set.Der(&nStatus);
    EXPECT_EQ(258, nStatus);
    ASSERT_EQ(0, set.AddText(kChallenge, kPrintableStringTag, "secret"));
    ASSERT_EQ(0, set.AddText(kUnstructured, kT61StringTag, "zz"));
    ASSERT_EQ(0, set.AddText(kUnstructured, kPrintableStringTag, "abc"));
    // 31 and 0x30 (a constructed SEQUENCE) are not accepted as string tags. The refused calls must
    // leave no trace, as the expected DER holds just the three good values.
    EXPECT_EQ(261, set.AddText(kUnstructured, 31, "x"));
    EXPECT_EQ(261, set.AddText(kUnstructured, 0x30, "x"));
    EXPECT_EQ(264, AddAttributeValue(set.p, kUnstructured, 9, nullptr, 0, nullptr));
    // Both SET OFs sorted as DER encodings: the shorter challengePassword attribute first, and
    // the PrintableString value (13) before the T61String (14).
    const Bytes expected = FromHex(
        "312f"
        "301506092a864886f70d0109073108"
        "1306736563726574"
        "301606092a864886f70d0109023109"
        "1303616263"
        "14027a7a");
    // "zz" was added before "abc" but is encoded after it. The outer length 2f is 47: 23 bytes for
    // the first attribute and 24 for the second.
    EXPECT_EQ(expected, set.Der());

    // From the DER back to values.
    const Set copy;
    ASSERT_EQ(0, SetAttributesFromBer(copy.p, expected.data(),
                                      static_cast<unsigned int>(expected.size()), nullptr));
    unsigned int nCount = 0;
    ASSERT_EQ(0, CountAttributes(&nCount, copy.p, nullptr));
    // Three values but two attributes, because values of one type share an entry.
    EXPECT_EQ(2U, nCount);
    ASSERT_EQ(0, CountAttributeValues(&nCount, copy.p, kUnstructured, 9, nullptr));
    EXPECT_EQ(2U, nCount);
    unsigned int nTag = 0, nLength = 0;
    const unsigned char* pData = nullptr;
    // Indexes follow the encoded order, so index 1 is the T61String.
    ASSERT_EQ(
        0, GetStringAttributeValue(&nTag, &pData, &nLength, copy.p, kUnstructured, 9, 1, nullptr));
    EXPECT_EQ(kT61StringTag, nTag);
    EXPECT_EQ("zz", std::string(reinterpret_cast<const char*>(pData), nLength));
    // Two values have indexes 0 and 1; index 2 is the first one out of range.
    EXPECT_EQ(285, GetStringAttributeValue(&nTag, &pData, &nLength, copy.p, kUnstructured, 9, 2,
                                           nullptr));
    const unsigned char* pOid = nullptr;
    unsigned int nOid = 0;
    EXPECT_EQ(285, GetAttributeType(&pOid, &nOid, copy.p, 2, nullptr));
    const unsigned char kAbsent[] = {0x55, 0x04, 0x03};
    // Counting an absent type is an error, not a count of 0, whereas removing one succeeds.
    EXPECT_EQ(260, CountAttributeValues(&nCount, copy.p, kAbsent, 3, nullptr));
    EXPECT_EQ(0, RemoveAttribute(copy.p, kAbsent, 3, nullptr));
    // Both values go with the type, which shrinks the outer length from 47 to 23 (0x17).
    ASSERT_EQ(0, RemoveAttribute(copy.p, kUnstructured, 9, nullptr));
    EXPECT_EQ(FromHex("3117301506092a864886f70d0109073108"
                      "1306736563726574"),
              copy.Der());

    // A constructed value is not a string.
    const Bytes sequence = FromHex("3003020101");
    ASSERT_EQ(0, AddAttributeValue(copy.p, kAbsent, 3, sequence.data(), 5, nullptr));
    EXPECT_EQ(261,
              GetStringAttributeValue(&nTag, &pData, &nLength, copy.p, kAbsent, 3, 0, nullptr));
    EXPECT_EQ(258, CountAttributes(&nCount, nullptr, nullptr));
    const Bytes notSet = FromHex("3000");
    // Well formed, but tag 30 is a SEQUENCE where a SET (31) is required.
    EXPECT_EQ(266, SetAttributesFromBer(copy.p, notSet.data(), 2, nullptr));
}

TEST(AttributeSet, PostalAddress) {
    const std::string line = "1 Main Street";
    const std::string longLine(31, 'a');
    const auto* pLine = reinterpret_cast<const unsigned char*>(line.data());
    // One to six lines are allowed: 0 and 7 give 263. A 31-character line is too long, and tag 12
    // is refused.
    const struct {
        unsigned int lines;
        unsigned int tag;
        const std::string* text;
        int status;
    } cases[] = {
        {0, kPrintableStringTag, &line, 263},
        {7, kPrintableStringTag, &line, 263},
        {1, kPrintableStringTag, &longLine, 264},
        {1, 12, &line, 261},
        {6, kT61StringTag, &line, 0},
    };
    for (const auto& c : cases) {
        const Set set;
        PostalAddressValue address{};
        address.lineCount = c.lines;
        // All six entries are filled whatever the count, so a count of 7 must be refused on the
        // count itself.
        for (unsigned int i = 0; i < 6; ++i) {
            address.lines[i] = {c.tag, reinterpret_cast<const unsigned char*>(c.text->data()),
                                static_cast<unsigned int>(c.text->size())};
        }
        EXPECT_EQ(c.status, SetPostalAddress(set.p, &address, nullptr)) << c.lines;
        if (c.status == 0) {
            PostalAddressValue back{};
            ASSERT_EQ(0, GetPostalAddress(&back, set.p, 0, nullptr));
            EXPECT_EQ(c.lines, back.lineCount);
            EXPECT_EQ(0, std::memcmp(back.lines[5].data, pLine, line.size()));
            // Setting again replaces the value.
            address.lineCount = 1;
            ASSERT_EQ(0, SetPostalAddress(set.p, &address, nullptr));
            unsigned int nCount = 0;
            ASSERT_EQ(0, CountAttributeValues(&nCount, set.p, kPostalAddressOid, 3, nullptr));
            EXPECT_EQ(1U, nCount);
            ASSERT_EQ(0, RemovePostalAddress(set.p, nullptr));
            EXPECT_EQ(260, GetPostalAddress(&back, set.p, 0, nullptr));
        }
    }
    const Set set;
    const Bytes empty = FromHex("3000");
    // Plants a raw value under the address OID, going round the checks in SetPostalAddress; an
    // empty SEQUENCE has no lines and must fail on reading.
    ASSERT_EQ(0, AddAttributeValue(set.p, kPostalAddressOid, 3, empty.data(), 2, nullptr));
    PostalAddressValue back{};
    EXPECT_EQ(266, GetPostalAddress(&back, set.p, 0, nullptr));
}

}  // namespace
