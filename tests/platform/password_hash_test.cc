/*
 * Checks password hashing, verification, and the test that tells a stored hash from plain text.
 * Hashes made from the same password differ by their salt, yet each verifies against that
 * password. Passwords with an embedded NUL are refused by both hashing and verification.
 */
#include "platform/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PasswordHashTest, HashIsYescryptWithAFreshSaltAndVerifies) {
    const CString first = platform::HashPassword("correct horse", 1);
    const CString second = platform::HashPassword("correct horse", 1);
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_EQ(first.Left(3), "$y$");
    EXPECT_NE(first, second);  // a new salt every time
    EXPECT_LE(first.GetLength(), platform::kMaxPasswordHashLength);
    EXPECT_EQ(first.Find("correct horse"), -1);

    EXPECT_TRUE(platform::VerifyPasswordHash("correct horse", first.View()));
    EXPECT_TRUE(platform::VerifyPasswordHash("correct horse", second.View()));
    EXPECT_FALSE(platform::VerifyPasswordHash("correct horsE", first.View()));
    EXPECT_FALSE(platform::VerifyPasswordHash("", first.View()));
}

TEST(PasswordHashTest, RefusesWhatCryptCannotTakeWhole) {
    EXPECT_TRUE(platform::HashPassword(std::string("a\0b", 3), 1).IsEmpty());
    const CString hash = platform::HashPassword("a", 1);
    // The hash is that of "a", so a check that stopped at the NUL in "a\0b" would wrongly match.
    EXPECT_FALSE(platform::VerifyPasswordHash(std::string("a\0b", 3), hash.View()));
    EXPECT_FALSE(platform::VerifyPasswordHash("a", "$y$malformed"));
    EXPECT_FALSE(platform::VerifyPasswordHash("a", "not a hash"));
}

TEST(PasswordHashTest, HashPrefix) {
    // A prefix needs a non-empty identifier between two dollar signs: "$$x" has none, "$y" lacks
    // the second sign, and the capital in "$Y$x" is not accepted.
    const struct {
        const char* text;
        bool hash;
    } cases[] = {
        {"$y$j9T$salt$hash", true},
        {"$6$salt$hash", true},
        {"$2b$10$x", true},
        {"$$x", false},
        {"$Y$x", false},
        {"y$x", false},
        {"$y", false},
        {"", false},
        {"plain", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::IsPasswordHash(c.text), c.hash) << c.text;
    }
}

}  // namespace
