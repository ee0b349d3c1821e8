/*
 * Checks the return values of GetEnvironmentVariableA: the size needed, terminator included, when
 * the buffer is too small, and the length without it when the value fits.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(EnvironmentTest, SizeFirstThenValue) {
    setenv("PORTOLAN_ENV_TEST", "abc", 1);
    EXPECT_EQ(GetEnvironmentVariableA("PORTOLAN_ENV_TEST", nullptr, 0), 4u);
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(GetEnvironmentVariableA("PORTOLAN_ENV_TEST", small, sizeof small), 4u);
    EXPECT_EQ(small[0], 'x');  // left alone when it does not fit
    // Exactly three characters and the terminator, the smallest buffer that works.
    char buffer[4];
    EXPECT_EQ(GetEnvironmentVariableA("PORTOLAN_ENV_TEST", buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");

    setenv("PORTOLAN_ENV_TEST", "", 1);
    EXPECT_EQ(GetEnvironmentVariableA("PORTOLAN_ENV_TEST", nullptr, 0), 1u);
    // An empty value also returns 0, so the result alone does not tell it from a missing variable.
    EXPECT_EQ(GetEnvironmentVariableA("PORTOLAN_ENV_TEST", buffer, sizeof buffer), 0u);

    unsetenv("PORTOLAN_ENV_TEST");
    // Cleared so that the code read below must come from this lookup.
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA("PORTOLAN_ENV_TEST", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(GetEnvironmentVariableA(nullptr, buffer, sizeof buffer), 0u);
}

}  // namespace
