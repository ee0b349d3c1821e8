// The one check of the names that go onto a helper's command line, for every kind.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_name.h"

namespace {

using platform::NameKind;

// Each row holds a name and the verdicts expected for kUnit, kHostContainer and kHost in turn. The
// kinds differ in two rows: a colon passes for the first two but not for kHost, and a backslash
// passes for kUnit alone.
TEST(CommandNames, OnlyPlainNamesPassForEachKind) {
    const std::string longest(255, 'h');
    // One character over the limit: 255 characters pass for all three kinds, 256 fail for all
    // three.
    const std::string tooLong(256, 'h');
    const struct {
        std::string name;
        bool bUnit;
        bool bHostContainer;
        bool bHost;
    } kCases[] = {
        {"portolan.service", true, true, true},
        {"admin@build-7.example", true, true, true},
        {"h:22", true, true, false},
        {"-oProxyCommand=x", false, false, false},
        {"a;b", false, false, false},
        {"a b", false, false, false},
        {"a\nb", false, false, false},
        {"a/b", false, false, false},
        {"$(id)", false, false, false},
        {"", false, false, false},
        {"portolan@x\\y", true, false, false},
        {longest, true, true, true},
        {tooLong, false, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bUnit, platform::IsValidCommandName(c.name.c_str(), NameKind::kUnit) != FALSE);
        EXPECT_EQ(c.bHostContainer,
                  platform::IsValidCommandName(c.name.c_str(), NameKind::kHostContainer) != FALSE);
        EXPECT_EQ(c.bHost, platform::IsValidCommandName(c.name.c_str(), NameKind::kHost) != FALSE);
    }
    // A null name is refused like the empty one in the table, so callers need no check of their
    // own before this one.
    EXPECT_FALSE(platform::IsValidCommandName(nullptr, NameKind::kHost));
}

TEST(CommandNames, LeadingBackslashesOfAMachineNameAreDropped) {
    // Each backslash is escaped in the source, so the input is two backslashes followed by host.
    EXPECT_EQ("host", std::string(platform::StripMachinePrefix("\\\\host")));
    EXPECT_EQ("user@host", std::string(platform::StripMachinePrefix("user@host")));
    // Null gives an empty string and not null, which matters because a std::string cannot be built
    // from a null pointer.
    EXPECT_EQ("", std::string(platform::StripMachinePrefix(nullptr)));
}

}  // namespace
