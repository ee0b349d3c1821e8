#include "crypto/name_object.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/crypto/toolkit_fixture.h"

namespace {

using crypto_test::Bytes;

// A name handle destroyed with the holder.
struct Name {
    Name() { EXPECT_EQ(0, CreateNameObject(&p, nullptr)); }
    ~Name() { DestroyNameObject(&p, nullptr); }
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    int Add(int nRow, unsigned int nTag, const std::string& value, int bNewRdn = 1) const {
        const KnownNameAttribute& row = kKnownNameAttributes[nRow];
        return AddNameAttribute(nullptr, p, row.oid, row.oidLength, nTag,
                                reinterpret_cast<const unsigned char*>(value.data()),
                                static_cast<unsigned int>(value.size()), bNewRdn, nullptr);
    }
    Bytes Der(int* pnStatus = nullptr) const {
        unsigned int nLength = 0;
        const unsigned char* pDer = nullptr;
        const int nStatus = GetNameDer(&nLength, &pDer, p, nullptr);
        if (pnStatus != nullptr) {
            *pnStatus = nStatus;
        }
        return nStatus == 0 ? Bytes(pDer, pDer + nLength) : Bytes();
    }
    CCertHandle* p = nullptr;
};

enum Row { kCountry, kOrganisation, kUnit, kState, kLocality, kCommonName };

TEST(NameObject, AttributeChecks) {
    const struct {
        int row;
        unsigned int tag;
        std::string value;
        int status;
    } cases[] = {
        {kCountry, kPrintableStringTag, "USA", 264},
        {kCountry, kT61StringTag, "US", 261},
        {kCountry, kPrintableStringTag, "U$", 263},
        {kCountry, kPrintableStringTag, "US", 0},
        {kCommonName, kT61StringTag, "", 264},
        {kCommonName, kT61StringTag, std::string(64, 'a'), 0},
        {kCommonName, kT61StringTag, std::string(65, 'a'), 264},
        {kLocality, kPrintableStringTag, std::string(128, 'a'), 0},
        {kOrganisation, 12, "Example", 261},  // UTF8String
        {kOrganisation, 0x30, "Example", 261},
        {kOrganisation, 31, "Example", 261},
        {kOrganisation, kPrintableStringTag, "a-b (c) d/e:f=g?h'i+j,k.l", 0},
        {kOrganisation, kPrintableStringTag, "a&b", 263},
    };
    for (const auto& c : cases) {
        const Name name;
        EXPECT_EQ(c.status, name.Add(c.row, c.tag, c.value)) << c.value;
        unsigned int nCount = 99;
        EXPECT_EQ(0, CountNameAttributes(&nCount, name.p, nullptr));
        EXPECT_EQ(c.status == 0 ? 1U : 0U, nCount) << "a failed add appends nothing";
    }
    // An attribute outside the table takes any primitive tag.
    const Name name;
    const unsigned char email[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
    const unsigned char value[] = "a@b";
    EXPECT_EQ(0, AddNameAttribute(nullptr, name.p, email, 9, 22, value, 3, 1, nullptr));
    EXPECT_EQ(261, AddNameAttribute(nullptr, name.p, email, 9, 0x36, value, 3, 1, nullptr));
}

TEST(NameObject, NewRdnFlagsAndSetOrder) {
    const Name name;
    // The first entry starts an RDN whatever it is given.
    ASSERT_EQ(0, name.Add(kOrganisation, kPrintableStringTag, "Org", 0));
    ASSERT_EQ(0, name.Add(kCountry, kPrintableStringTag, "US", 0));
    ASSERT_EQ(0, name.Add(kCommonName, kT61StringTag, "www", 1));
    const Bytes expected = crypto_test::FromHex(
        "3027"
        "3117"
        "300906035504061302"
        "5553"  // country sorts before organisation
        "300a060355040a1303"
        "4f7267"
        "310c"
        "300a06035504031403"
        "777777");
    EXPECT_EQ(expected, name.Der());

    crypto_test::TempDirectory dir;
    dir.Write("name.der", expected);
    ASSERT_TRUE(
        crypto_test::OpenSsl(dir, {"asn1parse", "-inform", "DER", "-in", dir.File("name.der")}));
    const Bytes out = dir.Read("out");
    const std::string text(out.begin(), out.end());
    EXPECT_NE(std::string::npos, text.find("countryName"));
    EXPECT_NE(std::string::npos, text.find("PRINTABLESTRING   :Org"));
    EXPECT_NE(std::string::npos, text.find("T61STRING         :www"));

    // DER to list and back.
    CCertHandle* pCopy = nullptr;
    CryptoItem der = crypto_test::Item(expected);
    ASSERT_EQ(0, CreateNameFromDer(&pCopy, &der, nullptr));
    unsigned int nCount = 0;
    ASSERT_EQ(0, CountNameAttributes(&nCount, pCopy, nullptr));
    ASSERT_EQ(3U, nCount);
    const int expectedFlags[] = {1, 0, 1};
    const char* expectedValues[] = {"US", "Org", "www"};
    for (unsigned int i = 0; i < nCount; ++i) {
        const unsigned char* pOid = nullptr;
        const unsigned char* pValue = nullptr;
        unsigned int nOid = 0, nTag = 0, nValue = 0;
        int bNewRdn = -1;
        ASSERT_EQ(0, GetNameAttribute(&pOid, &nOid, &nTag, &pValue, &nValue, &bNewRdn, pCopy, i,
                                      nullptr));
        EXPECT_EQ(expectedFlags[i], bNewRdn);
        EXPECT_EQ(expectedValues[i], std::string(reinterpret_cast<const char*>(pValue), nValue));
    }
    const unsigned char* pOid = nullptr;
    const unsigned char* pValue = nullptr;
    unsigned int nOid = 0, nTag = 0, nValue = 0;
    int bNewRdn = 0;
    EXPECT_EQ(285,
              GetNameAttribute(&pOid, &nOid, &nTag, &pValue, &nValue, &bNewRdn, pCopy, 3, nullptr));
    // Adding to the decoded list drops the DER; the new DER has the attribute at the end.
    const unsigned char locality[] = "Town";
    ASSERT_EQ(0, AddNameAttribute(nullptr, pCopy, kKnownNameAttributes[kLocality].oid, 3,
                                  kPrintableStringTag, locality, 4, 1, nullptr));
    unsigned int nLength = 0;
    const unsigned char* pDer = nullptr;
    ASSERT_EQ(0, GetNameDer(&nLength, &pDer, pCopy, nullptr));
    EXPECT_EQ(expected.size() + 15, nLength);
    DestroyNameObject(&pCopy, nullptr);
    EXPECT_EQ(nullptr, pCopy);
}

TEST(NameObject, EmptyAndInvalidNames) {
    const Name name;
    int nStatus = 0;
    name.Der(&nStatus);
    EXPECT_EQ(296, nStatus);
    unsigned int nCount = 0;
    EXPECT_EQ(296, CountNameAttributes(&nCount, nullptr, nullptr));
    CCertHandle fake{};
    EXPECT_EQ(296, CountNameAttributes(&nCount, &fake, nullptr));
    CCertHandle* pBad = nullptr;
    const Bytes garbage = crypto_test::FromHex("3003310130");
    CryptoItem item = crypto_test::Item(garbage);
    ASSERT_EQ(0, CreateNameFromDer(&pBad, &item, nullptr));
    EXPECT_EQ(266, CountNameAttributes(&nCount, pBad, nullptr));
    DestroyNameObject(&pBad, nullptr);
}

// Names that openssl writes: with PrintableString and T61String they decode, a UTF8String is 261.
TEST(NameObject, NamesWrittenByOpenssl) {
    const struct {
        const char* mask;
        int status;
    } cases[] = {{"nombstr", 0}, {"utf8only", 261}};
    for (const auto& c : cases) {
        crypto_test::TempDirectory dir;
        const std::string config = std::string("[req]\ndistinguished_name=dn\nstring_mask=") +
                                   c.mask +
                                   "\nprompt=no\n[dn]\nC=US\nO=Example Org\nCN=www.example.com\n";
        dir.Write("req.cnf", Bytes(config.begin(), config.end()));
        ASSERT_TRUE(crypto_test::OpenSsl(
            dir, {"req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", dir.File("key.pem"),
                  "-config", dir.File("req.cnf"), "-outform", "DER", "-out", dir.File("req.der")}));
        ASSERT_TRUE(
            crypto_test::OpenSsl(dir, {"asn1parse", "-inform", "DER", "-in", dir.File("req.der"),
                                       "-strparse", "4", "-noout", "-out", dir.File("info.der")}));
        // The subject is the second element of CertificationRequestInfo.
        const Bytes info = dir.Read("info.der");
        ASSERT_GT(info.size(), 8U);
        size_t at = 2 + ((info[1] & 0x80) != 0 ? (info[1] & 0x7F) : 0);
        at += 3;  // version INTEGER 0
        size_t nName = info[at + 1];
        size_t nHeader = 2;
        if ((nName & 0x80) != 0) {
            nHeader = 2 + (nName & 0x7F);
            nName = 0;
            for (size_t i = 2; i < nHeader; ++i) {
                nName = (nName << 8) | info[at + i];
            }
        }
        const Bytes der(info.begin() + at, info.begin() + at + nHeader + nName);
        CCertHandle* pName = nullptr;
        CryptoItem item = crypto_test::Item(der);
        ASSERT_EQ(0, CreateNameFromDer(&pName, &item, nullptr));
        unsigned int nCount = 0;
        EXPECT_EQ(c.status, CountNameAttributes(&nCount, pName, nullptr)) << c.mask;
        if (c.status == 0) {
            EXPECT_EQ(3U, nCount);
        }
        DestroyNameObject(&pName, nullptr);
    }
}

// A BER input (indefinite lengths) becomes canonical DER.
TEST(NameObject, SetFromBer) {
    const Name name;
    const Bytes ber = crypto_test::FromHex("3080310b300906035504061302555300000000");
    ASSERT_EQ(0,
              SetNameFromBer(name.p, ber.data(), static_cast<unsigned int>(ber.size()), nullptr));
    EXPECT_EQ(crypto_test::FromHex("300d310b3009060355040613025553"), name.Der());
    const Bytes notName = crypto_test::FromHex("0201");
    EXPECT_EQ(266, SetNameFromBer(name.p, notName.data(), 2, nullptr));
}

}  // namespace
