/*
 * Checks DES in CBC mode in two forms: a raw one that decrypts whole blocks at once, and one for
 * padded use that keeps the last blocks back until the final call. EncryptRaw, DecryptRaw and
 * DecryptHeld each run a message through init, update and final for the known-answer tests. The
 * buffering test drives the contexts by hand to reach half-filled states, and the last test
 * compares both forms with libcrypto. Across the calls 0 is success, 6 means data left over at the
 * final, and 10 means too little room for the output.
 */
#include "crypto/des_cbc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/cbc.h"
#include "tests/crypto/crypto_oracle.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromHex;
using crypto_test::FromText;
using crypto_test::ToHex;

// Takes whole blocks only, because bytes left over make the final return 6. The final of this form
// writes no output, so n from the update is the full length.
Bytes EncryptRaw(const Bytes& key, const Bytes& iv, const Bytes& input) {
    DesCbcContext context;
    DesCbcEncryptInit(&context, key.data(), iv.data());
    Bytes out(input.size() + 8);
    unsigned int n = 0;
    EXPECT_EQ(0,
              DesCbcEncryptUpdate(&context, out.data(), &n, static_cast<unsigned int>(out.size()),
                                  input.data(), static_cast<unsigned int>(input.size())));
    EXPECT_EQ(0, DesCbcEncryptFinal(&context));
    out.resize(n);
    return out;
}

// The counterpart of EncryptRaw: every block comes out of the update, and the final only confirms
// that nothing is left.
Bytes DecryptRaw(const Bytes& key, const Bytes& iv, const Bytes& input) {
    DesCbcContext context;
    DesCbcDecryptInit(&context, key.data(), iv.data());
    Bytes out(input.size() + 8);
    unsigned int n = 0;
    EXPECT_EQ(0,
              DesCbcDecryptUpdate(&context, out.data(), &n, static_cast<unsigned int>(out.size()),
                                  input.data(), static_cast<unsigned int>(input.size())));
    EXPECT_EQ(0, DesCbcDecryptFinal(&context));
    out.resize(n);
    return out;
}

// The padded-use form, decrypting in one update and the final.
Bytes DecryptHeld(const Bytes& key, const Bytes& iv, const Bytes& input) {
    DesCbcPadContext context;
    DesCbcPadDecryptInit(&context, key.data(), iv.data());
    Bytes out(input.size() + 16);
    unsigned int n = 0, nFinal = 0;
    EXPECT_EQ(
        0, DesCbcPadDecryptUpdate(&context, out.data(), &n, static_cast<unsigned int>(out.size()),
                                  input.data(), static_cast<unsigned int>(input.size())));
    // The final writes behind the n bytes of the update and is told just the room that remains.
    // For 24 bytes of input the update gives 8 and the final 16.
    EXPECT_EQ(0, DesCbcPadDecryptFinal(&context, out.data() + n, &nFinal,
                                       static_cast<unsigned int>(out.size() - n)));
    out.resize(n + nFinal);
    return out;
}

TEST(DesCbcTest, Fips81Example) {
    const Bytes key = FromHex("0123456789abcdef");
    const Bytes iv = FromHex("1234567890abcdef");
    // 24 characters, three whole blocks, so no padding is involved.
    const Bytes plain = FromText("Now is the time for all ");
    const std::string expected = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
    EXPECT_EQ(expected, ToHex(EncryptRaw(key, iv, plain)));
    EXPECT_EQ(plain, DecryptRaw(key, iv, FromHex(expected)));
    EXPECT_EQ(plain, DecryptHeld(key, iv, FromHex(expected)));
}

// The single-key NIST CBC known-answer files (KEYs is one DES key used three times).
TEST(DesCbcTest, NistKnownAnswerFiles) {
    int nChecked = 0;
    for (const char* name :
         {"TCBCvarkey", "TCBCvartext", "TCBCpermop", "TCBCsubtab", "TCBCinvperm"}) {
        const auto records =
            crypto_test::ReadRspFile(std::string("ciphers/3DES/CBC/") + name + ".rsp");
        // An unreadable file yields no records, and the loop below would then check nothing.
        ASSERT_FALSE(records.empty()) << name;
        for (const auto& r : records) {
            // A record without one of these fields makes at() throw, which fails the test.
            const Bytes key = FromHex(r.fields.at("KEYs"));
            const Bytes iv = FromHex(r.fields.at("IV"));
            const Bytes plain = FromHex(r.fields.at("PLAINTEXT"));
            const Bytes cipher = FromHex(r.fields.at("CIPHERTEXT"));
            // The record's section picks the direction; everything not under ENCRYPT is checked as
            // a decryption.
            if (r.section == "ENCRYPT") {
                EXPECT_EQ(ToHex(cipher), ToHex(EncryptRaw(key, iv, plain)))
                    << name << " COUNT " << r.fields.at("COUNT");
            } else {
                EXPECT_EQ(ToHex(plain), ToHex(DecryptRaw(key, iv, cipher)))
                    << name << " COUNT " << r.fields.at("COUNT");
            }
            ++nChecked;
        }
    }
    EXPECT_EQ(470, nChecked);  // every record of the five files
}

// The lowest bit of each key byte is its parity bit. Flipping it turns 01 23 into 00 22, and the
// schedules must still be the same for both directions.
TEST(DesCbcTest, ParityBitsAreIgnored) {
    const Bytes key = FromHex("0123456789abcdef");
    Bytes flipped = key;
    for (auto& b : flipped) {
        b ^= 1;
    }
    for (const bool bEncrypt : {true, false}) {
        DesKeySchedule a, b;
        if (bEncrypt) {
            DesSetEncryptKey(&a, key.data());
            DesSetEncryptKey(&b, flipped.data());
        } else {
            DesSetDecryptKey(&a, key.data());
            DesSetDecryptKey(&b, flipped.data());
        }
        // Compares the raw bytes of two schedules that start uninitialised, so the key setup has
        // to write the whole struct.
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    }
}

TEST(DesCbcTest, BufferingOfTheDrivers) {
    const Bytes key = FromHex("133457799bbcdff1");
    const Bytes iv = FromHex("0001020304050607");
    crypto_test::SeededBytes random(81);
    const Bytes data = random.Next(24);
    unsigned char out[64];
    // Starts at 99 so that the 0 expected below must have been written by the update.
    unsigned int n = 99;

    // Encrypting 3 then 17 bytes: 0, then 16 out, 4 held; the final then reports data left.
    DesCbcContext encrypt;
    DesCbcEncryptInit(&encrypt, key.data(), iv.data());
    ASSERT_EQ(0, DesCbcEncryptUpdate(&encrypt, out, &n, sizeof out, data.data(), 3));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(0, DesCbcEncryptUpdate(&encrypt, out, &n, sizeof out, data.data() + 3, 17));
    EXPECT_EQ(16u, n);
    EXPECT_EQ(4u, encrypt.partialLength);
    EXPECT_EQ(6, DesCbcEncryptFinal(&encrypt));
    // The failed final has left the 4 held bytes in place. With 4 more a block of 8 is due, which
    // does not fit into 7.
    EXPECT_EQ(10, DesCbcEncryptUpdate(&encrypt, out, &n, 7, data.data(), 4));  // 8 due, room 7

    const Bytes cipher24 = EncryptRaw(key, iv, data);
    const Bytes cipher16(cipher24.begin(), cipher24.begin() + 16);

    // Held decryption of 24 bytes: 8 out, 16 kept; the final gives the last 16.
    DesCbcPadContext held;
    DesCbcPadDecryptInit(&held, key.data(), iv.data());
    ASSERT_EQ(0, DesCbcPadDecryptUpdate(&held, out, &n, sizeof out, cipher24.data(), 24));
    EXPECT_EQ(8u, n);
    EXPECT_EQ(16u, held.pendingLength);
    unsigned int nFinal = 0;
    // The refusal for lack of room keeps the 16 held bytes, so the same final succeeds once it is
    // given room for 16.
    EXPECT_EQ(10, DesCbcPadDecryptFinal(&held, out + 8, &nFinal, 15));
    ASSERT_EQ(0, DesCbcPadDecryptFinal(&held, out + 8, &nFinal, 16));
    EXPECT_EQ(16u, nFinal);
    // Covers the 8 bytes of the update and the 16 of the final as one run.
    EXPECT_EQ(ToHex(data), ToHex(out, 24));

    // Held decryption of 16 bytes: nothing in the update, 16 in the final.
    DesCbcPadDecryptInit(&held, key.data(), iv.data());
    ASSERT_EQ(0, DesCbcPadDecryptUpdate(&held, out, &n, sizeof out, cipher16.data(), 16));
    EXPECT_EQ(0u, n);
    ASSERT_EQ(0, DesCbcPadDecryptFinal(&held, out, &nFinal, sizeof out));
    EXPECT_EQ(16u, nFinal);
    EXPECT_EQ(ToHex(Bytes(data.begin(), data.begin() + 16)), ToHex(out, 16));

    // A held count other than 0, 8 or 16 at the final is data left.
    ASSERT_EQ(0, DesCbcPadDecryptUpdate(&held, out, &n, sizeof out, cipher16.data(), 5));
    EXPECT_EQ(6, DesCbcPadDecryptFinal(&held, out, &nFinal, sizeof out));

    // Raw decryption of 16 bytes: 16 in the update, nothing in the final.
    DesCbcContext raw;
    DesCbcDecryptInit(&raw, key.data(), iv.data());
    ASSERT_EQ(0, DesCbcDecryptUpdate(&raw, out, &n, sizeof out, cipher16.data(), 16));
    EXPECT_EQ(16u, n);
    EXPECT_EQ(0, DesCbcDecryptFinal(&raw));
    // The bound rounds up to whole blocks of 8: 9 becomes 16, and 16 stays 16.
    EXPECT_EQ(16u, DesCbcOutputBound(9));
    EXPECT_EQ(16u, DesCbcOutputBound(16));
}

// Both forms against libcrypto on random whole-block inputs fed in random pieces; every final
// resets the stream, so one context runs every message.
TEST(DesCbcTest, BothFormsAgainstLibcrypto) {
    crypto_test::SeededBytes random(46);
    DesCbcContext rawEncrypt, rawDecrypt;
    DesCbcPadContext padEncrypt, padDecrypt;
    const Bytes key = random.Next(8);
    const Bytes iv = random.Next(8);
    // The four contexts are set up once, outside the loop. Each final therefore has to bring back
    // the starting iv, or the first block of the next message would differ from libcrypto's, which
    // starts afresh every time.
    DesCbcEncryptInit(&rawEncrypt, key.data(), iv.data());
    DesCbcDecryptInit(&rawDecrypt, key.data(), iv.data());
    DesCbcPadEncryptInit(&padEncrypt, key.data(), iv.data());
    DesCbcPadDecryptInit(&padDecrypt, key.data(), iv.data());
    for (int i = 0; i < 50; ++i) {
        // Lengths run from 8 to 320 bytes in steps of 8.
        const Bytes plain = random.Next(8 * (1 + random.Below(40)));
        const Bytes expected = crypto_test::OracleCipher("DES-CBC", key, iv, plain, true);
        // The cut may be 0 or the full length, so either piece can be empty, and it mostly falls
        // inside a block, which exercises the held bytes.
        const size_t cut = random.Below(plain.size() + 1);
        Bytes out(plain.size() + 16);
        unsigned int a = 0, b = 0, c = 0;
        // The room left behind the bytes already written, since each further call appends to the
        // same buffer.
        auto room = [&](unsigned int used) { return static_cast<unsigned int>(out.size() - used); };

        ASSERT_EQ(0, DesCbcEncryptUpdate(&rawEncrypt, out.data(), &a, room(0), plain.data(), cut));
        ASSERT_EQ(0,
                  DesCbcEncryptUpdate(&rawEncrypt, out.data() + a, &b, room(a), plain.data() + cut,
                                      static_cast<unsigned int>(plain.size() - cut)));
        ASSERT_EQ(0, DesCbcEncryptFinal(&rawEncrypt));
        EXPECT_EQ(ToHex(expected), ToHex(out.data(), a + b));

        // Checked against the same expected bytes as the raw form: this form adds no padding of
        // its own.
        ASSERT_EQ(0,
                  DesCbcPadEncryptUpdate(&padEncrypt, out.data(), &a, room(0), plain.data(), cut));
        ASSERT_EQ(
            0, DesCbcPadEncryptUpdate(&padEncrypt, out.data() + a, &b, room(a), plain.data() + cut,
                                      static_cast<unsigned int>(plain.size() - cut)));
        ASSERT_EQ(0, DesCbcPadEncryptFinal(&padEncrypt));
        EXPECT_EQ(ToHex(expected), ToHex(out.data(), a + b));

        ASSERT_EQ(0,
                  DesCbcDecryptUpdate(&rawDecrypt, out.data(), &a, room(0), expected.data(), cut));
        ASSERT_EQ(
            0, DesCbcDecryptUpdate(&rawDecrypt, out.data() + a, &b, room(a), expected.data() + cut,
                                   static_cast<unsigned int>(expected.size() - cut)));
        ASSERT_EQ(0, DesCbcDecryptFinal(&rawDecrypt));
        EXPECT_EQ(ToHex(plain), ToHex(out.data(), a + b));

        ASSERT_EQ(
            0, DesCbcPadDecryptUpdate(&padDecrypt, out.data(), &a, room(0), expected.data(), cut));
        ASSERT_EQ(0, DesCbcPadDecryptUpdate(&padDecrypt, out.data() + a, &b, room(a),
                                            expected.data() + cut,
                                            static_cast<unsigned int>(expected.size() - cut)));
        // Unlike the raw form, this final still owes output. Its c bytes complete the message, and
        // for a 16-byte message they are all of it, with a and b both 0.
        ASSERT_EQ(0, DesCbcPadDecryptFinal(&padDecrypt, out.data() + a + b, &c, room(a + b)));
        EXPECT_EQ(ToHex(plain), ToHex(out.data(), a + b + c));
    }
}

}  // namespace
