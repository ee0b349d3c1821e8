// The split of decoded Basic credentials.
#include "http/auth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AuthTest, SplitsUserAndPassword) {
    struct {
        const char* decoded;
        const char* user;
        const char* password;
    } const cases[] = {
        {"alice:secret", "alice", "secret"},
        {"alice:se:cret", "alice", "se"},
        {"alice", "alice", ""},
        {"alice:", "alice", ""},
        {"::alice:secret", "alice", "secret"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoded);
        CString user;
        CString password;
        http::SplitCredentials(c.decoded, user, password);
        EXPECT_STREQ(c.user, user);
        EXPECT_STREQ(c.password, password);
    }
}

TEST(AuthTest, CredentialsWithNulOrLineEndsAreRefused) {
    const struct {
        std::string decoded;
        bool bClean;
    } cases[] = {
        {"alice:secret", true},
        {std::string("alice:secret\0xyz", 16), false},
        {std::string("alice\0:secret", 13), false},
        {"alice:sec\rret", false},
        {"alice:secret\n", false},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoded);
        EXPECT_EQ(c.bClean, http::AreCredentialsClean(
                                CString(c.decoded.data(), static_cast<int>(c.decoded.size()))));
    }
}

}  // namespace
