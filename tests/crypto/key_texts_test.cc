// The key texts: bytes to printable lines and back, the armour of a pasted text taken off, and
// the checks of a certificate and a private-key text.
#include "crypto/key_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/printable.h"

namespace {

TEST(KeyTexts, PrintableTextIsLinesOf64) {
    std::string bytes(100, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7);
    }
    CString text;
    ASSERT_EQ(0, security::certs::EncodePrintableText(
                     reinterpret_cast<const unsigned char*>(bytes.data()), 100, &text));
    const std::string lines(text, static_cast<size_t>(text.GetLength()));
    ASSERT_EQ(lines.find('\n'), 64u);
    EXPECT_EQ(lines.size(), 136u + 3) << lines;  // 136 symbols: lines of 64, 64 and 8
    CByteString back;
    DecodePrintableToBytes(text, &back);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.m_pData), 100), bytes);
    ASSERT_EQ(0, security::certs::EncodePrintableText(nullptr, 0, &text));
    EXPECT_TRUE(text.IsEmpty());
}

TEST(KeyTexts, TheArmourAndWhatLiesOutsideItAreDropped) {
    const struct {
        const char* pasted;
        const char* kept;
    } cases[] = {
        {"AAEC\nAwQF\n", "AAEC\nAwQF\n"},  // no armour: as it stands
        {"-----BEGIN X-----\nAAEC\n-----END X-----\n", "AAEC\n"},
        {"Dear admin,\r\n-----BEGIN CERTIFICATE-----  \r\nAAEC\r\nAwQF\r\n-----END "
         "CERTIFICATE-----\r\nregards\r\n",
         "AAEC\nAwQF\n"},
        {"-----BEGIN X-----\nAAEC\nAwQF", "AAEC\nAwQF\n"},  // no END line
        {"-----BEGIN A-----\nAAEC\n-----END A-----\n-----BEGIN B-----\nAwQF\n-----END B-----\n",
         "AAEC\n"},
        {"-----BEGIN X\nAAEC\n", "-----BEGIN X\nAAEC\n"},  // not a boundary line
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(security::certs::StripPemArmour(c.pasted), c.kept) << c.pasted;
    }
}

TEST(KeyTexts, ACertificateTextIsOneCompleteSequence) {
    const struct {
        const char* text;
        bool bCertificate;
    } cases[] = {
        {"MAA=", true},       // 30 00
        {"MAMCAQE=", true},   // 30 03 02 01 01
        {"MAAwAA==", false},  // two of them
        {"MAMCAQ==", false},  // cut short
        {"AgEB", false},      // an INTEGER
        {"", false},         {"not printable", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bCertificate, security::certs::IsCertificateText(c.text)) << c.text;
    }
    EXPECT_FALSE(security::certs::IsPrivateKeyText("MAA=", 1024));
    EXPECT_FALSE(security::certs::IsPrivateKeyText("", 1024));
}

}  // namespace
