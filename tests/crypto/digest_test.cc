/*
 * Checks the MD2 and MD5 contexts against published strings and two outside oracles, libcrypto for
 * MD5 and Perl for MD2. Small helpers feed a message to a context and return the digest as hex, so
 * the tests compare plain strings. The last test writes its random messages to a file, has Perl
 * hash them in one run, then feeds the same messages in pieces and compares by index.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "crypto/md2.h"
#include "crypto/md5.h"
#include "tests/crypto/crypto_oracle.h"

namespace {

using crypto_test::Bytes;
using crypto_test::FromText;
using crypto_test::ToHex;

// Must stay above kRfcCases, which copies it during start-up: objects in one source file are
// initialized in the order they are defined. Its 80 digits need more than one 64-byte MD5 block.
const std::string kDigitRuns =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

struct DigestCase {
    std::string message;
    const char* md5;
    const char* md2;
};

// RFC 1321 A.5 and RFC 1319 A.5.
const DigestCase kRfcCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "8350e5a3e24c153df2275c9f80692773"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "ab4f496bfb2a530b219ff33031fe06b0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
     "4e8ddff3650292ab5a4108c3aa47940b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f", "da33def2a42df13975352846c30338cd"},
    {kDigitRuns, "57edf4a22be3c955ac49da2e2107b67a", "d5976f79d83d3a0dc9806c3c66f3efd8"},
};

// Does not call Md5Init, so the caller must pass a context that is ready, either new from Md5Init
// or left by an earlier Md5Final. The reuse test depends on this.
std::string Md5Of(Md5Context* pContext, const std::string& message) {
    Md5Update(pContext, reinterpret_cast<const unsigned char*>(message.data()),
              static_cast<unsigned int>(message.size()));
    unsigned char digest[16];
    Md5Final(digest, pContext);
    return ToHex(digest, 16);
}

// Feeds the pieces in order and whatever is left in a last update, which may be empty. The pieces
// must not add up to more than n, or the unsigned n - done would wrap. With no pieces the whole
// message goes in at once.
std::string Md2Of(const unsigned char* p, size_t n, const std::vector<size_t>& pieces = {}) {
    Md2Context context;
    Md2Init(&context);
    size_t done = 0;
    for (const size_t piece : pieces) {
        Md2Update(&context, p + done, static_cast<unsigned int>(piece));
        done += piece;
    }
    Md2Update(&context, p + done, static_cast<unsigned int>(n - done));
    unsigned char digest[16];
    Md2Final(digest, &context);
    return ToHex(digest, 16);
}

TEST(Md5Test, RfcStringsOnOneContextWithoutInit) {
    Md5Context context;
    Md5Init(&context);
    // Final leaves the context ready: every digest after the first runs without an Init.
    for (const auto& c : kRfcCases) {
        EXPECT_EQ(c.md5, Md5Of(&context, c.message)) << '"' << c.message << '"';
    }
}

TEST(Md5Test, PaddingBoundaries) {
    // MD5 appends one byte and an 8-byte length. 55 bytes make 55 + 9 = 64 and still fit one
    // block, while 56 spill into a second; 119 and 120 are the same edge one block later. 63, 64
    // and 65 surround a full block of data.
    for (const size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        const std::string message(n, 'q');
        Md5Context context;
        Md5Init(&context);
        EXPECT_EQ(ToHex(crypto_test::OracleDigest("MD5", FromText(message))),
                  Md5Of(&context, message))
            << n << " bytes";
    }
}

TEST(Md2Test, RfcStrings) {
    for (const auto& c : kRfcCases) {
        EXPECT_EQ(c.md2,
                  Md2Of(reinterpret_cast<const unsigned char*>(c.message.data()), c.message.size()))
            << '"' << c.message << '"';
    }
}

// 200 messages of 0 to 300 bytes, fed in random pieces, against libcrypto (MD5) and Perl's
// Digest::MD2.
TEST(DigestOracleTest, RandomMessagesInRandomPieces) {
    crypto_test::SeededBytes random(1321);
    std::vector<Bytes> messages;
    std::vector<std::vector<size_t>> pieces;
    for (int i = 0; i < 200; ++i) {
        messages.push_back(random.Next(random.Below(301)));
        std::vector<size_t> cut;
        size_t left = messages.back().size();
        // Cutting stops when nothing is left or when the draw gives 0. A piece may be empty or
        // take all that remains, and what is not cut goes into the final update.
        while (left > 0 && random.Below(4) != 0) {
            const size_t piece = random.Below(left + 1);
            cut.push_back(piece);
            left -= piece;
        }
        pieces.push_back(cut);
    }

    const std::string path = testing::TempDir() + "md2_messages.txt";
    {
        // The inner scope closes the stream, so the lines are flushed to disk before Perl opens
        // the file.
        std::ofstream out(path);
        for (const auto& m : messages) {
            // An empty message is written as a dash, which the Perl script turns back into an
            // empty string, so each message has a visible line.
            out << (m.empty() ? "-" : ToHex(m)) << '\n';
        }
    }
    // Perl's error output joins the pipe so that a missing module shows up in the failure message
    // below, which prints the first line read.
    const std::string command =
        "perl -MDigest::MD2=md2_hex -ne 'chomp; $_ = \"\" if $_ eq \"-\"; "
        "print md2_hex(pack(\"H*\", $_)), \"\\n\"' " +
        path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::vector<std::string> md2Oracle;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
            s.pop_back();
        }
        md2Oracle.push_back(s);
    }
    // The exit status is checked before the line count, so a failed Perl run is reported as such
    // and not as a wrong number of digests.
    ASSERT_EQ(0, pclose(pipe)) << "perl -MDigest::MD2 failed (libdigest-md2-perl installed?): "
                               << (md2Oracle.empty() ? "" : md2Oracle[0]);
    // Line i answers message i, so the counts must match before the loop indexes both.
    ASSERT_EQ(messages.size(), md2Oracle.size());
    std::remove(path.c_str());

    for (size_t i = 0; i < messages.size(); ++i) {
        const Bytes& m = messages[i];
        Md5Context context;
        Md5Init(&context);
        size_t done = 0;
        for (const size_t piece : pieces[i]) {
            Md5Update(&context, m.data() + done, static_cast<unsigned int>(piece));
            done += piece;
        }
        Md5Update(&context, m.data() + done, static_cast<unsigned int>(m.size() - done));
        unsigned char digest[16];
        Md5Final(digest, &context);
        // A mismatch here can come from the hashing or from the way pieces are buffered, as the
        // oracle got the message whole.
        EXPECT_EQ(ToHex(crypto_test::OracleDigest("MD5", m)), ToHex(digest, 16)) << "message " << i;
        EXPECT_EQ(md2Oracle[i], Md2Of(m.data(), m.size(), pieces[i])) << "message " << i;
    }
}

}  // namespace
