/*
 * Checks RC2 from the key expansion through single blocks up to CBC, against the RFC vectors and
 * libcrypto. The effective key bits are a setting apart from the key's length, so both are varied.
 * CBC runs as init, update and final on a context, and the tests set the same context up again for
 * the other direction. Encryption releases everything in the update, while decryption keeps up to
 * 16 bytes for the final, so the plain text is the output of both calls together.
 */
#include "crypto/rc2.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/crypto/crypto_oracle.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::ToHex;

// RFC 2268 section 5.
TEST(Rc2Test, Rfc2268Vectors) {
    // Key length and effective bits are independent: the key 88 is one byte used with 64 bits, and
    // the last key has 33 bytes with 129 bits. The same 16-byte key with 64 and with 128 bits
    // gives different ciphers.
    const struct {
        const char* key;
        unsigned int bits;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
        {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
        {"88", 64, "0000000000000000", "61a8a244adacccf0"},
        {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
        {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
        {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
        {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129,
         "0000000000000000", "5b78d3a43dfff1f1"},
    };
    for (const auto& c : cases) {
        Bytes key = FromHex(c.key);
        const CryptoItem item{key.data(), static_cast<unsigned int>(key.size())};
        Rc2ExpandedKey expanded;
        ASSERT_EQ(0, Rc2SetKey(&expanded, &item, c.bits));
        const Bytes plain = FromHex(c.plain);
        unsigned char out[8], back[8];
        Rc2EncryptBlock(&expanded, out, plain.data());
        EXPECT_EQ(c.cipher, ToHex(out, 8)) << c.key << " / " << c.bits;
        // One expanded key serves both directions, so it must come through the encryption
        // unchanged.
        Rc2DecryptBlock(&expanded, back, out);
        EXPECT_EQ(c.plain, ToHex(back, 8));
    }
}

TEST(Rc2Test, KeyAndEffectiveBitsOutOfRangeGiveNine) {
    Bytes key(129, 0x42);
    const unsigned char iv[8] = {};
    // Each case breaks one limit: a key has 1 to 128 bytes and the effective bits run from 1 to
    // 1024. The buffer has 129 bytes so that the too long case still reads within it.
    const struct {
        unsigned int length;
        unsigned int bits;
    } cases[] = {{129, 64}, {0, 64}, {16, 0}, {16, 1025}};
    for (const auto& c : cases) {
        const CryptoItem item{key.data(), c.length};
        Rc2CbcContext context{};
        context.pendingLength = 77;  // a marker: the context stays as it was
        const Rc2CbcParameters parameters{c.bits, iv};
        EXPECT_EQ(9, Rc2CbcEncryptInit(&context, &item, &parameters)) << c.length << "/" << c.bits;
        EXPECT_EQ(9, Rc2CbcDecryptInit(&context, &item, &parameters));
        EXPECT_EQ(77u, context.pendingLength);
    }
    // The longest key with the largest and the smallest number of bits is still accepted.
    const CryptoItem longest{key.data(), 128};
    Rc2ExpandedKey expanded;
    EXPECT_EQ(0, Rc2SetKey(&expanded, &longest, 1024));
    EXPECT_EQ(0, Rc2SetKey(&expanded, &longest, 1));
}

// RC2-CBC against libcrypto with the effective bits set; the decryption releases the last block
// only at the final.
TEST(Rc2Test, CbcAgainstLibcrypto) {
    crypto_test::SeededBytes random(2268);
    for (int i = 0; i < 30; ++i) {
        // The 1 + keeps the key from being empty, which the init refuses with 9.
        Bytes key = random.Next(1 + random.Below(32));
        const unsigned int bits = i % 3 == 0 ? 40 : i % 3 == 1 ? 64 : 128;
        const Bytes iv = random.Next(8);
        // Whole blocks of 8 bytes, since this layer adds no padding of its own.
        const Bytes plain = random.Next(8 * (1 + random.Below(20)));
        const Bytes expected = crypto_test::OracleCipher("RC2-CBC", key, iv, plain, true, bits);
        const CryptoItem item{key.data(), static_cast<unsigned int>(key.size())};
        const Rc2CbcParameters parameters{bits, iv.data()};
        // Left uninitialised on purpose of the test: the init has to set every part that the
        // update and final use.
        Rc2CbcContext context;
        ASSERT_EQ(0, Rc2CbcEncryptInit(&context, &item, &parameters));
        Bytes out(plain.size() + 16);
        unsigned int n = 0, nFinal = 0;
        ASSERT_EQ(
            0, Rc2CbcEncryptUpdate(&context, out.data(), &n, static_cast<unsigned int>(out.size()),
                                   plain.data(), static_cast<unsigned int>(plain.size())));
        // Takes no output buffer: the update has already written as many bytes as it was given.
        ASSERT_EQ(0, Rc2CbcEncryptFinal(&context));
        EXPECT_EQ(ToHex(expected), ToHex(out.data(), n))
            << "key " << ToHex(key) << " bits " << bits;

        // Decrypts libcrypto's cipher text, not the test's own output, and the init replaces the
        // state left over from encrypting.
        ASSERT_EQ(0, Rc2CbcDecryptInit(&context, &item, &parameters));
        ASSERT_EQ(
            0, Rc2CbcDecryptUpdate(&context, out.data(), &n, static_cast<unsigned int>(out.size()),
                                   expected.data(), static_cast<unsigned int>(expected.size())));
        const size_t nTotal = expected.size();
        // For 24 bytes the update gives 8 and the final 16; for 8 bytes the update gives nothing
        // and the final all 8.
        EXPECT_EQ(nTotal <= 16 ? 0 : nTotal - 16, n) << "the last 16 bytes are held back";
        ASSERT_EQ(0, Rc2CbcDecryptFinal(&context, out.data() + n, &nFinal,
                                        static_cast<unsigned int>(out.size() - n)));
        EXPECT_EQ(nTotal <= 16 ? nTotal : 16, nFinal);
        EXPECT_EQ(ToHex(plain), ToHex(out.data(), n + nFinal));
    }
}

TEST(Rc2Test, FifteenBytesPaddedToSixteenRoundTrip) {
    Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
    const unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const CryptoItem item{key.data(), 16};
    const Rc2CbcParameters parameters{128, iv};
    Bytes plain = crypto_test::FromText("fifteen bytes!!");
    // One byte is missing to a full 16, so the padding is a single byte of value 1. The cipher
    // does not strip it: the final returns all 16 bytes, and removing it is left to the caller.
    plain.push_back(1);  // the padding the handler above adds
    Rc2CbcContext context;
    ASSERT_EQ(0, Rc2CbcEncryptInit(&context, &item, &parameters));
    unsigned char cipher[16], back[16];
    unsigned int n = 0, nFinal = 0;
    ASSERT_EQ(0, Rc2CbcEncryptUpdate(&context, cipher, &n, 16, plain.data(), 16));
    ASSERT_EQ(16u, n);
    ASSERT_EQ(0, Rc2CbcDecryptInit(&context, &item, &parameters));
    ASSERT_EQ(0, Rc2CbcDecryptUpdate(&context, back, &n, 16, cipher, 16));
    EXPECT_EQ(0u, n);  // released only at the final
    // Writes at the start of back, which is right only because the update released nothing.
    ASSERT_EQ(0, Rc2CbcDecryptFinal(&context, back, &nFinal, 16));
    EXPECT_EQ(16u, nFinal);
    EXPECT_EQ(ToHex(plain), ToHex(back, 16));
}

}  // namespace
