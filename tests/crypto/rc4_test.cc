/*
 * Checks RC4 against the RFC key streams, libcrypto and its own status codes. The context carries
 * the position in the key stream from one update to the next, so the tests can reach a later
 * offset by running filler through it, and input cut into pieces gives the same output as one
 * call. A context has to be keyed before its first update, and a final ends its use: after it both
 * update and final answer 11.
 */
#include "crypto/rc4.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/crypto/crypto_oracle.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;

// The item points into a local copy of the key that is gone on return, so the context must hold
// all it needs by then.
void Key(Rc4Context* pContext, Bytes key) {
    const CryptoItem item{key.data(), static_cast<unsigned int>(key.size())};
    Rc4SetKey(pContext, &item);
}

// RFC 6229: keys of 40 to 256 bits, every listed offset up to 4096.
TEST(Rc4Test, Rfc6229KeyStreams) {
    int nChecked = 0;
    for (const char* bits : {"40", "56", "64", "80", "128", "192", "256"}) {
        const auto records =
            crypto_test::ReadRspFile(std::string("ciphers/ARC4/rfc-6229-") + bits + ".txt");
        ASSERT_FALSE(records.empty()) << bits;
        std::string key;
        Rc4Context context{};
        unsigned int nPosition = 0;
        for (const auto& record : records) {
            const std::string& recordKey = record.fields.at("KEY");
            // Records with the same key continue on one context; a changed key sets it up anew and
            // restarts the count at 0.
            if (recordKey != key) {
                key = recordKey;
                Key(&context, FromHex(key));
                nPosition = 0;
            }
            const unsigned int nOffset = std::stoul(record.fields.at("OFFSET"));
            // The key stream cannot go backwards, so offsets must rise within a key. This also
            // keeps the unsigned subtraction below from wrapping.
            ASSERT_GE(nOffset, nPosition);
            // Filler that moves the stream up to the offset: after 16 bytes at offset 16 the
            // position is 32, so a record at 240 skips 208. When the records adjoin, the filler is
            // empty and an update of length 0 must succeed.
            Bytes skip(nOffset - nPosition);
            unsigned int nOut = 0;
            ASSERT_EQ(
                0, Rc4Update(&context, skip.data(), &nOut, static_cast<unsigned int>(skip.size()),
                             skip.data(), static_cast<unsigned int>(skip.size())));
            Bytes text = FromHex(record.fields.at("PLAINTEXT"));
            ASSERT_EQ(
                0, Rc4Update(&context, text.data(), &nOut, static_cast<unsigned int>(text.size()),
                             text.data(), static_cast<unsigned int>(text.size())));  // in place
            EXPECT_EQ(text.size(), nOut);
            EXPECT_EQ(record.fields.at("CIPHERTEXT"), ToHex(text))
                << bits << "-bit key " << key << " offset " << nOffset;
            nPosition = nOffset + static_cast<unsigned int>(text.size());
            ++nChecked;
        }
    }
    // At least 18 records for each of the 7 key lengths, so files that were read only in part do
    // not pass unnoticed.
    EXPECT_GE(nChecked, 7 * 18);
}

TEST(Rc4Test, PiecesEqualOneUpdateAndMatchLibcrypto) {
    const Bytes key = FromHex("0123456789abcdef0123456789abcdef");
    const Bytes input = FromHex("00112233445566778899aabbccddeeff");
    Rc4Context whole{}, split{};
    Key(&whole, key);
    Key(&split, key);
    unsigned char a[16], b[16];
    unsigned int n = 0;
    ASSERT_EQ(0, Rc4Update(&whole, a, &n, 16, input.data(), 16));
    ASSERT_EQ(0, Rc4Update(&split, b, &n, 16, input.data(), 5));
    EXPECT_EQ(5u, n);
    // Continues at key stream byte 5, where the first piece stopped; restarting there would make
    // the last 11 bytes differ.
    ASSERT_EQ(0, Rc4Update(&split, b + 5, &n, 11, input.data() + 5, 11));
    EXPECT_EQ(ToHex(a, 16), ToHex(b, 16));
    EXPECT_EQ(ToHex(crypto_test::OracleCipher("RC4", key, {}, input, true)), ToHex(a, 16));
}

TEST(Rc4Test, StatusesOfRoomKeyingAndFinal) {
    Rc4Context context{};
    unsigned char buffer[8] = {};
    unsigned int n = 0;
    EXPECT_EQ(11, Rc4Update(&context, buffer, &n, 8, buffer, 8));  // never keyed
    EXPECT_EQ(11, Rc4Final(&context));
    Key(&context, FromHex("01"));
    EXPECT_EQ(10, Rc4Update(&context, buffer, &n, 7, buffer, 8));  // room below the input
    // The refused call before this one leaves the context keyed, so the same input goes through
    // once there is room.
    EXPECT_EQ(0, Rc4Update(&context, buffer, &n, 8, buffer, 8));
    EXPECT_EQ(0, Rc4Final(&context));
    EXPECT_EQ(11, Rc4Update(&context, buffer, &n, 8, buffer, 8));  // update after final
    EXPECT_EQ(11, Rc4Final(&context));
}

}  // namespace
