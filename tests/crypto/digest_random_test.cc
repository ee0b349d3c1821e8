/*
 * Pins down a random generator that hashes a 16-byte state with MD5 to get output and adds the
 * digest of each seed to that state. Known values, split requests and direct edits of the state
 * show how output, seeding and the increment behave. Each context goes through Md5RandomInit
 * before it is seeded or read.
 */
#include "crypto/digest_random.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/crypto/crypto_vectors.h"

namespace {

using crypto_test::Bytes;
using crypto_test::ToHex;

std::string Generate(Md5RandomContext* pContext, unsigned int n) {
    Bytes out(n);
    Md5RandomGenerate(pContext, out.data(), n);
    return ToHex(out);
}

TEST(Md5RandomTest, UnseededOutputIsMd5OfTheZeroState) {
    Md5RandomContext one, split;
    Md5RandomInit(&one);
    Md5RandomInit(&split);
    EXPECT_EQ("4ae71336e44bf9bf79d2752e234818a5", Generate(&one, 16));
    // 10 then 6 bytes equal one request of 16.
    const std::string first = Generate(&split, 10);
    EXPECT_EQ("4ae71336e44bf9bf79d2752e234818a5", first + Generate(&split, 6));
    const std::string more = Generate(&split, 7);
    // Both contexts have given 16 bytes, so these are the next 40 of one stream, with unused bytes
    // of a block carried between calls.
    EXPECT_EQ(Generate(&one, 40), more + Generate(&split, 33));
}

TEST(Md5RandomTest, SeedSplitsMatter) {
    const std::string seed = "the seed material of a generator";
    const auto* p = reinterpret_cast<const unsigned char*>(seed.data());
    Md5RandomContext a, b, c;
    for (auto* context : {&a, &b, &c}) {
        Md5RandomInit(context);
    }
    Md5RandomUpdate(&a, p, 10);
    Md5RandomUpdate(&a, p + 10, static_cast<unsigned int>(seed.size() - 10));
    Md5RandomUpdate(&b, p, 10);
    Md5RandomUpdate(&b, p + 10, static_cast<unsigned int>(seed.size() - 10));
    // The same 32 bytes cut as 11 and 21 instead of 10 and 22 give other digests, and so another
    // state.
    Md5RandomUpdate(&c, p, 11);
    Md5RandomUpdate(&c, p + 11, static_cast<unsigned int>(seed.size() - 11));
    const std::string outA = Generate(&a, 32);
    EXPECT_EQ(outA, Generate(&b, 32));
    EXPECT_NE(outA, Generate(&c, 32));
}

TEST(Md5RandomTest, StateIncrementCarries) {
    Md5RandomContext context;
    Md5RandomInit(&context);
    unsigned char* state = context.random.pState;
    state[13] = 0x41;
    state[14] = state[15] = 0xFF;
    // One byte of output uses up a block and steps the state once. The last byte is the lowest: 41
    // FF FF becomes 42 00 00.
    Generate(&context, 1);
    EXPECT_EQ(0x42, state[13]);
    EXPECT_EQ(0, state[14]);
    EXPECT_EQ(0, state[15]);
    // A seed adds its digest to the state: 16 zero bytes of seed give MD5(zero) added to zero.
    Md5RandomInit(&context);
    const unsigned char zero[16] = {};
    Md5RandomUpdate(&context, zero, 16);
    EXPECT_EQ("4ae71336e44bf9bf79d2752e234818a5", ToHex(context.random.pState, 16));
}

}  // namespace
