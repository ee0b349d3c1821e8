// The split of decoded Basic credentials.
#include "http/auth.h"

#include <gtest/gtest.h>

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

}  // namespace
