/*
 * Checks the dotted text of IPv4 addresses held in a DWORD, written into a plain buffer with its
 * length returned, and into a CString.
 */
#include "base/address.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The address value whose dotted form is a.b.c.d (network byte order: a is the lowest byte).
DWORD Address(DWORD a, DWORD b, DWORD c, DWORD d) {
    // Address(10, 0, 0, 1) gives 0x0100000A.
    return a | (b << 8) | (c << 16) | (d << 24);
}

TEST(AddressTest, FormatIpAddress) {
    const struct {
        DWORD addr;
        const char* text;
    } cases[] = {
        {Address(10, 0, 0, 1), "10.0.0.1"},
        {Address(0, 0, 0, 0), "0.0.0.0"},
        {Address(255, 255, 255, 255), "255.255.255.255"},
        {Address(127, 0, 0, 1), "127.0.0.1"},
        {Address(192, 168, 100, 9), "192.168.100.9"},
        {Address(1, 20, 200, 0), "1.20.200.0"},
    };
    for (const auto& c : cases) {
        char buf[core::kIpAddressBufferSize];
        // With no zero byte left in the buffer, the comparison below holds only if the function
        // writes the terminator itself.
        std::memset(buf, 'X', sizeof buf);
        const int n = FormatIpAddress(buf, c.addr);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
        CString s("old");
        FormatIpAddressString(s, c.addr);
        EXPECT_EQ(s, c.text);
    }
}

TEST(AddressTest, LongestAddressFitsItsBuffer) {
    char buf[core::kIpAddressBufferSize];
    // Four groups of three digits and three dots make 15 characters; the terminator needs a 16th
    // byte.
    EXPECT_EQ(FormatIpAddress(buf, 0xFFFFFFFFu), 15);
}

}  // namespace
