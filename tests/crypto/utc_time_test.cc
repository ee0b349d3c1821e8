/*
 * Checks the conversion between 32-bit seconds since 1970 and UTC time texts with two-digit years,
 * in both directions. Encode and Decode wrap the pointer-and-length calls so that the tests can
 * work with strings. Two tables fix the edges: leap days, zone offsets, malformed texts and the
 * ends of the range. The last test has a python3 child format random times, then uses its lines
 * both as the expected output of Encode and as the input of Decode; without python3 it fails.
 */
#include "crypto/utc_time.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "tests/crypto/toolkit_fixture.h"

namespace {

std::string Encode(uint32_t nSeconds, int* pnStatus) {
    char text[16] = {};
    unsigned int nLength = 0;
    *pnStatus = EncodeUtcTime(text, &nLength, nSeconds);
    // A failed call yields an empty string whatever is in the buffer, which is why the refused
    // rows expect "".
    return std::string(text, *pnStatus == 0 ? nLength : 0);
}

int Decode(const std::string& text, uint32_t* pnSeconds) {
    return DecodeUtcTime(pnSeconds, text.data(), static_cast<unsigned int>(text.size()));
}

// Years 70 to 99 mean 19xx and 00 to 69 mean 20xx. The upper limit is therefore the text's, not
// the integer's: 3155759999 is well below the uint32_t maximum.
TEST(UtcTime, EncodeTable) {
    const struct {
        uint32_t seconds;
        int status;
        const char* text;
    } cases[] = {
        {0, 0, "700101000000Z"},
        {951782400, 0, "000229000000Z"},
        {951782399, 0, "000228235959Z"},
        {3155759999u, 0, "691231235959Z"},  // the last second that can be said
        {3155760000u, 520, ""},             // 2070-01-01
        {0xFFFFFFFFu, 520, ""},
    };
    for (const auto& c : cases) {
        int nStatus = -1;
        EXPECT_EQ(c.text, Encode(c.seconds, &nStatus)) << c.seconds;
        EXPECT_EQ(c.status, nStatus) << c.seconds;
    }
}

// The offset is subtracted to get UTC: 23:30 at -0100 is 00:30 the next day, 946684800 + 1800 =
// 946686600. The range is checked after that, so a valid local time can still be refused.
TEST(UtcTime, DecodeTable) {
    const struct {
        const char* text;
        int status;
        uint32_t seconds;
    } cases[] = {
        {"700101000000Z", 0, 0},
        {"7001010000Z", 0, 0},  // no seconds
        {"000229000000Z", 0, 951782400},
        {"9912312330-0100", 0, 946686600},    // 2000-01-01 00:30:00 UTC
        {"0001010030+0100", 0, 946683000},    // back over the year boundary
        {"000301000000+0001", 0, 951868740},  // into 29 February
        {"700101000000Z ", 524, 0},           // a trailing blank
        {"010229000000Z", 524, 0},            // 29 February 2001
        {"700101000000", 524, 0},
        {"701301000000Z", 524, 0},
        {"700132000000Z", 524, 0},
        {"700101240000Z", 524, 0},
        {"700101006000Z", 524, 0},
        {"700101000060Z", 524, 0},
        {"700101000000+2400", 524, 0},
        {"700101000000+0060", 524, 0},
        {"700101000000+010", 524, 0},
        {"70010100000Z", 524, 0},
        {"7a0101000000Z", 524, 0},
        {"700101000000+0100", 524, 0},  // before 1970 in UTC
        {"691231235959-0001", 524, 0},  // 2070 in UTC
        {"", 524, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so the rows for second 0 pass only if the decoder
        // writes its result.
        uint32_t nSeconds = 12345;
        EXPECT_EQ(c.status, Decode(c.text, &nSeconds)) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(c.seconds, nSeconds) << c.text;
        }
    }
}

// Random times of 1970 to 2069 both ways, the texts checked against Python's datetime.
TEST(UtcTime, RandomTimesAgreeWithPython) {
    std::mt19937 generator(20261226);
    // The upper bound is the last second that can be encoded, so no drawn time may be refused.
    std::uniform_int_distribution<uint32_t> pick(0, 3155759999u);
    std::vector<uint32_t> times(2000);
    std::ostringstream input;
    for (uint32_t& t : times) {
        t = pick(generator);
        input << t << "\n";
    }
    crypto_test::TempDirectory dir;
    const std::string text = input.str();
    dir.Write("times", crypto_test::Bytes(text.begin(), text.end()));
    ASSERT_EQ(0, crypto_test::RunProgram(
                     dir,
                     {"python3", "-c",
                      "import sys, datetime\n"
                      "for line in sys.stdin:\n"
                      "    t = datetime.datetime.fromtimestamp(int(line), datetime.timezone.utc)\n"
                      "    print(t.strftime('%y%m%d%H%M%SZ'))\n"},
                     "times"));
    const crypto_test::Bytes out = dir.Read("out");
    std::istringstream expected(std::string(out.begin(), out.end()));
    for (const uint32_t t : times) {
        std::string line;
        // Python prints one line for each time in input order; a missing line ends the test here.
        ASSERT_TRUE(std::getline(expected, line));
        int nStatus = -1;
        EXPECT_EQ(line, Encode(t, &nStatus)) << t;
        uint32_t nBack = 0;
        EXPECT_EQ(0, Decode(line, &nBack));
        EXPECT_EQ(t, nBack) << line;
    }
}

}  // namespace
