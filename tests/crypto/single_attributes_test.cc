// The string and the integer attribute of an attribute set: set, replace and read back, their
// encodings (openssl reads them), and the statuses of a missing, a doubled and a foreign value.
#include "crypto/single_attributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/attribute_set.h"
#include "crypto/name_object.h"
#include "tests/crypto/toolkit_fixture.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;

// Lets string literals be passed as bytes. It carries no length, so callers give the count
// themselves.
const unsigned char* U(const char* p) {
    return reinterpret_cast<const unsigned char*>(p);
}

// Owns one attribute set for the length of a test. Copying is disabled because two owners would
// destroy the same handle.
struct Set {
    Set() { EXPECT_EQ(0, CreateAttributeSet(&p, nullptr)); }
    ~Set() { DestroyAttributeSet(&p, nullptr); }
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
    CCertHandle* p = nullptr;
};

TEST(SingleAttributes, TheStringAttributeHoldsOneStringValue) {
    Set set;
    unsigned int nTag = 0;
    const unsigned char* pData = nullptr;
    unsigned int nLength = 0;
    // Status 260 means that the set has no such attribute.
    EXPECT_EQ(260, GetStringAttribute(&nTag, &pData, &nLength, set.p, nullptr));

    // The ampersand is outside the PrintableString alphabet (263) but fine in T61String. Tag 22,
    // IA5String, is not accepted at all (261), and an empty value is refused (264). The T61 value
    // is the last one stored, which the check after the loop relies on.
    const struct {
        unsigned int tag;
        const char* value;
        int status;
    } cases[] = {
        {kPrintableStringTag, "Web Server 1", 0}, {kT61StringTag, "caf\xe9 & co", 0},
        {kPrintableStringTag, "a&b", 263},        {22, "ia5", 261},
        {kPrintableStringTag, "", 264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto n = static_cast<unsigned int>(std::strlen(c.value));
        ASSERT_EQ(c.status, SetStringAttribute(set.p, c.tag, U(c.value), n, nullptr));
        if (c.status != 0) {
            continue;
        }
        ASSERT_EQ(0, GetStringAttribute(&nTag, &pData, &nLength, set.p, nullptr));
        EXPECT_EQ(c.tag, nTag);
        EXPECT_EQ(std::string(c.value), std::string(reinterpret_cast<const char*>(pData), nLength));
        unsigned int nCount = 0;
        // The 9 is the length of the attribute's OID in bytes.
        ASSERT_EQ(0, CountAttributeValues(&nCount, set.p, kStringAttributeOid, 9, nullptr));
        EXPECT_EQ(1u, nCount) << "setting replaces";
    }
    // The last good value stays after the refusals; a second value makes it ambiguous.
    ASSERT_EQ(0, GetStringAttribute(&nTag, &pData, &nLength, set.p, nullptr));
    EXPECT_EQ(kT61StringTag, nTag);
    // Adding, unlike setting, keeps the value already there, so the attribute now has two and the
    // getter answers 259 instead of picking one.
    ASSERT_EQ(0, AddTypedAttributeValue(set.p, kStringAttributeOid, 9, kPrintableStringTag,
                                        U("two"), 3, nullptr));
    EXPECT_EQ(259, GetStringAttribute(&nTag, &pData, &nLength, set.p, nullptr));
    const unsigned char* pDer = nullptr;
    unsigned int nDer = 0;
    // Indexes start at 0, so with two values index 2 is just past the end.
    EXPECT_EQ(285, GetAttributeValue(&pDer, &nDer, set.p, kStringAttributeOid, 9, 2, nullptr));

    // A value of another string type, or a PrintableString that breaks its character set.
    for (const char* hex : {"160369613a", "1303612662"}) {
        Set other;
        const Bytes value = FromHex(hex);
        // This call takes finished DER and stores values that the setter would refuse, so the
        // checks of the getter are reached.
        ASSERT_EQ(0, AddAttributeValue(other.p, kStringAttributeOid, 9, value.data(),
                                       static_cast<unsigned int>(value.size()), nullptr));
        // The second hex digit tells the cases apart: tag 0x16 is an IA5String and gives 261, tag
        // 0x13 is a PrintableString holding "a&b" and gives 263.
        EXPECT_EQ(hex[1] == '6' ? 261 : 263,
                  GetStringAttribute(&nTag, &pData, &nLength, other.p, nullptr))
            << hex;
    }
}

TEST(SingleAttributes, TheIntegerAttributeHoldsOne32BitInteger) {
    Set set;
    uint32_t nValue = 0;
    EXPECT_EQ(260, GetIntegerAttribute(&nValue, set.p, nullptr));
    // DER integers are signed and as short as possible. 127 fits one byte, 128 needs a leading 00
    // to stay positive, and 0xFFFFFFFF takes five bytes for the same reason.
    const struct {
        uint32_t value;
        const char* der;
    } cases[] = {
        {0, "020100"},
        {127, "02017f"},
        {128, "02020080"},
        {65536, "0203010000"},
        {0xFFFFFFFFu, "020500ffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(0, SetIntegerAttribute(set.p, c.value, nullptr));
        ASSERT_EQ(0, GetIntegerAttribute(&nValue, set.p, nullptr));
        EXPECT_EQ(c.value, nValue);
        const unsigned char* pDer = nullptr;
        unsigned int nDer = 0;
        ASSERT_EQ(0, GetAttributeValue(&pDer, &nDer, set.p, kIntegerAttributeOid, 9, 0, nullptr));
        EXPECT_EQ(FromHex(c.der), Bytes(pDer, pDer + nDer));
    }
    // In turn: -128, 2^32, which is one above the range, an empty OCTET STRING, and a valid 1 that
    // becomes ambiguous through a second value.
    for (const char* hex : {"020180", "02050100000000", "0400", "020101"}) {
        Set other;
        const Bytes value = FromHex(hex);
        ASSERT_EQ(0, AddAttributeValue(other.p, kIntegerAttributeOid, 9, value.data(),
                                       static_cast<unsigned int>(value.size()), nullptr));
        if (std::string(hex) == "020101") {
            ASSERT_EQ(0, AddAttributeValue(other.p, kIntegerAttributeOid, 9,
                                           FromHex("020102").data(), 3, nullptr));
            EXPECT_EQ(259, GetIntegerAttribute(&nValue, other.p, nullptr));
        } else {
            EXPECT_EQ(266, GetIntegerAttribute(&nValue, other.p, nullptr)) << hex;
        }
    }
    // A null set has a status of its own, 258.
    EXPECT_EQ(258, SetIntegerAttribute(nullptr, 1, nullptr));
}

// Both in one set, read by openssl.
TEST(SingleAttributes, OpensslReadsTheEncoding) {
    Set set;
    ASSERT_EQ(0, SetStringAttribute(set.p, kPrintableStringTag, U("unit 7"), 6, nullptr));
    // 4660 is 0x1234, and asn1parse prints integers in hexadecimal, hence the 1234 looked for
    // below.
    ASSERT_EQ(0, SetIntegerAttribute(set.p, 4660, nullptr));
    unsigned int nDer = 0;
    const unsigned char* pDer = nullptr;
    ASSERT_EQ(0, GetAttributesDer(&nDer, &pDer, set.p, nullptr));
    crypto_test::TempDirectory dir;
    dir.Write("set.der", Bytes(pDer, pDer + nDer));
    ASSERT_TRUE(
        crypto_test::OpenSsl(dir, {"asn1parse", "-inform", "DER", "-in", dir.File("set.der")}));
    // The helper leaves the output of the command in the file "out" of the same directory.
    const Bytes out = dir.Read("out");
    const std::string text(out.begin(), out.end());
    EXPECT_NE(text.find("unstructuredName"), std::string::npos) << text;
    // asn1parse pads the type name to 18 columns before the colon, so the spaces in these search
    // strings have to match exactly.
    EXPECT_NE(text.find("PRINTABLESTRING   :unit 7"), std::string::npos) << text;
    EXPECT_NE(text.find("INTEGER           :1234"), std::string::npos) << text;
}

}  // namespace
