/*
 * Checks that a keyed digest is repeatable within the process, changes with the text and with the
 * way it is split into parts, and comes out the same on every thread tested. Digests are compared
 * through DigestsEqual, while ConstantTimeEquals is tested on plain texts of equal and unequal
 * length.
 */
#include "platform/keyed_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(KeyedDigestTest, SameInputSameDigestDifferentInputDifferentDigest) {
    EXPECT_TRUE(platform::DigestsEqual(platform::KeyedDigest({"alice", "pw"}),
                                       platform::KeyedDigest({"alice", "pw"})));
    const struct {
        std::vector<std::string_view> a;
        std::vector<std::string_view> b;
    } different[] = {
        {{"alice", "pw"}, {"alice", "pW"}},
        {{"ab", "c"}, {"a", "bc"}},  // parts are length-prefixed
        {{"", "x"}, {"x", ""}},
        {{"x"}, {"x", ""}},
    };
    for (const auto& c : different) {
        auto digest = [](const std::vector<std::string_view>& parts) {
            // KeyedDigest is given a braced list, whose length is fixed in the source, so the
            // vector is unpacked by hand. A row must therefore have one or two parts; a third
            // would be ignored.
            return parts.size() == 1 ? platform::KeyedDigest({parts[0]})
                                     : platform::KeyedDigest({parts[0], parts[1]});
        };
        EXPECT_FALSE(platform::DigestsEqual(digest(c.a), digest(c.b)));
    }
}

TEST(KeyedDigestTest, ConstantTimeEqualsComparesWholeTexts) {
    const struct {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {"secret", "Secret", false},
        {"secret", "secre", false},
        {"", "x", false},
        {std::string("a\0b", 3), "a", false},
    };
    // The last row has a zero byte inside its three characters, so a comparison that stopped at
    // the zero would wrongly find it equal to "a".
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ConstantTimeEquals(c.a, c.b), c.equal) << c.a << "|" << c.b;
    }
}

TEST(KeyedDigestTest, TheKeyIsMadeOnceForAllThreads) {
    const platform::KeyedDigestValue here = platform::KeyedDigest({"same"});
    std::vector<platform::KeyedDigestValue> there(4);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand, so each thread writes to its own element through a
    // reference that stays valid.
    for (auto& digest : there) {
        threads.emplace_back([&digest] { digest = platform::KeyedDigest({"same"}); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& digest : there) {
        EXPECT_TRUE(platform::DigestsEqual(digest, here));
    }
}

}  // namespace
