/*
 * Writes events through LogEvent into a log file in a temporary directory, then reads the file
 * back and checks its lines. The fixture sets the path before each test and closes the log after
 * it; a test opens the log itself, so the order is path, OpenEventLog, events, CloseEventLog.
 * Contents reads the raw bytes, Lines splits them, and TextOf strips the time stamp. The throttle
 * is also tested alone, with times passed in as numbers.
 */
#include "base/event_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/event_throttle.h"
#include "platform/event_log_path.h"
#include "platform/string.h"
#include "platform/time.h"
#include "tests/support/temp_directory.h"

namespace {

class EventLogTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::SetEventLogPath(m_strPath); }
    void TearDown() override {
        // Some tests have closed the log already, so a second close must be accepted. The path is
        // cleared before m_temp goes away with the fixture.
        CloseEventLog();
        platform::SetEventLogPath("");
    }
    // Works while the log is still open, since events reach the file without a close. A missing
    // file gives an empty string. Binary mode keeps CR LF as it is.
    std::string Contents() const {
        std::ifstream in(m_strPath, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::string text = Contents();
        size_t pos = 0;
        // For "a\r\nb\r\n" the ends are 1 and 4, and pos moves to 3 and then 6, the size. Text
        // behind the last CR LF would leave pos short of the size and fail the check below.
        for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
            lines.push_back(text.substr(pos, end - pos));
        }
        EXPECT_EQ(pos, text.size()) << "every line ends in CR LF";
        return lines;
    }
    // The text after the time stamp, checking the stamp's form "YYYY-MM-DDTHH:MM:SSZ ".
    static std::string TextOf(const std::string& line) {
        static const char kForm[] = "dddd-dd-ddTdd:dd:ddZ ";
        const size_t nStamp = sizeof(kForm) - 1;
        bool bStamped = line.size() >= nStamp;
        for (size_t i = 0; bStamped && i < nStamp; ++i) {
            bStamped = kForm[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kForm[i];
        }
        EXPECT_TRUE(bStamped) << line;
        return bStamped ? line.substr(nStamp) : std::string();
    }

    // Declared first because the next two members are built from it, and members are initialized
    // in the order of declaration.
    const test_support::TempDirectory m_temp;
    const std::filesystem::path m_dir = m_temp.Path();
    const std::string m_strPath = m_temp.File("logs/events.log");
};

TEST_F(EventLogTest, WritesOneStampedLinePerEvent) {
    SYSTEMTIME before;
    GetSystemTime(&before);
    OpenEventLog();
    ASSERT_NE(g_pEventLogFile.load(), nullptr);
    LogEvent(4, 0x40004004, "main");
    LogEvent(1, 0xC0004001, CString("listener failed: 10048"));
    LogEvent(4, 0x40004005, "");
    LogEvent(4, 0x8000400A, nullptr);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(TextOf(lines[0]), "HTTP service main started.");
    EXPECT_EQ(TextOf(lines[1]), "Error: listener failed: 10048");
    EXPECT_EQ(TextOf(lines[2]), "HTTP service stopped.");
    EXPECT_EQ(TextOf(lines[3]), "An accept thread did not end in time and was terminated.");
    // The stamp is the current UTC date.
    char szYear[8];
    snprintf(szYear, sizeof(szYear), "%04u", before.wYear);
    EXPECT_EQ(lines[0].substr(0, 4), szYear);
}

TEST_F(EventLogTest, NothingIsWrittenWhileClosed) {
    // This event is dropped, not kept for later: opening the log does not bring it out.
    LogEvent(4, 0x40004004, "before");
    OpenEventLog();
    LogEvent(4, 0x40004004, "open");
    CloseEventLog();
    EXPECT_EQ(g_pEventLogFile.load(), nullptr);
    LogEvent(4, 0x40004004, "after");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "HTTP service open started.");
}

TEST_F(EventLogTest, MessagesOverTheLimitAndUnknownIdsWriteNothing) {
    OpenEventLog();
    const std::string prefix = "Warning: ";
    // The limit is 127 characters with the prefix but without the stamp. The prefix has 9, so 118
    // letters fit, while 119 make 128 and the whole event is dropped instead of cut.
    const std::string fits(127 - prefix.size(), 'a');
    const std::string tooLong(128 - prefix.size(), 'b');
    LogEvent(2, 0x80004000, fits.c_str());
    LogEvent(2, 0x80004000, tooLong.c_str());
    LogEvent(2, 0x12345678, "no text");
    LogEvent(2, 0x80004000);  // its insert is missing
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), prefix + fits);
}

TEST_F(EventLogTest, InsertsCannotStartLinesOfTheirOwn) {
    OpenEventLog();
    // CR, LF and tab each become one space, so "bad\r\n" ends in two spaces and the second stamp
    // stays inside the line.
    LogEvent(2, 0x80004000, "bad\r\n2024-01-01T00:00:00Z forged\tline");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "Warning: bad  2024-01-01T00:00:00Z forged line");
}

TEST_F(EventLogTest, AppendsToAnExistingLog) {
    OpenEventLog();
    LogEvent(4, 0x40004008);
    CloseEventLog();
    OpenEventLog();
    LogEvent(4, 0x40004009);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[0]), "Proxy service started.");
    EXPECT_EQ(TextOf(lines[1]), "Proxy service stopped.");
}

TEST_F(EventLogTest, ConcurrentEventsGiveWholeLines) {
    OpenEventLog();
    constexpr int kThreads = 4;
    constexpr int kEvents = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string name = "thread" + std::to_string(t);
            for (int i = 0; i < kEvents; ++i) {
                LogEvent(4, 0x40004006, name.c_str());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEvents));
    std::vector<int> counts(kThreads, 0);
    for (const std::string& line : lines) {
        // Lines of two threads mixed together would fail the stamp check or match no name, and a
        // count would fall below 200.
        std::string text = TextOf(line);
        for (int t = 0; t < kThreads; ++t) {
            if (text == "Chat service thread" + std::to_string(t) + " started.") {
                ++counts[t];
            }
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[t], kEvents) << t;
    }
}

TEST_F(EventLogTest, UnopenableFileLeavesLoggingOff) {
    // /dev/null is a device, not a directory, so no file can be made below it, whatever rights the
    // user has.
    platform::SetEventLogPath("/dev/null/portolan/events.log");
    OpenEventLog();
    EXPECT_EQ(g_pEventLogFile.load(), nullptr);
    LogEvent(4, 0x40004004, "nowhere");  // dropped without harm
    CloseEventLog();
}

TEST_F(EventLogTest, ALogHeldByAnotherWriterIsNeitherOpenedNorEmptied) {
    std::filesystem::create_directories(m_dir / "logs");
    { std::ofstream(m_strPath, std::ios::binary) << "earlier line\r\n"; }
    CStdioFile other;  // another writer that denies writers, as the log itself does
    ASSERT_TRUE(other.Open(m_strPath.c_str(), CStdioFile::modeWrite | CStdioFile::shareDenyWrite |
                                                  CStdioFile::modeCreate |
                                                  CStdioFile::modeNoTruncate));
    OpenEventLog();
    EXPECT_EQ(g_pEventLogFile.load(), nullptr);
    other.Close();
    EXPECT_EQ(Contents(), "earlier line\r\n");
}

}  // namespace

namespace {

TEST(EventThrottleTest, AFewAMinuteThenTheCountOfThoseLeftOut) {
    core::EventThrottle throttle;
    int nLeftOut = -1;
    int nAdmitted = 0;
    for (int i = 0; i < 100; ++i) {
        // The times 1000 to 1099 lie in one window. A refused event reports 0 as well: the count
        // waits for the next window.
        nAdmitted += throttle.Admit(1000 + static_cast<ULONGLONG>(i), &nLeftOut) ? 1 : 0;
        EXPECT_EQ(nLeftOut, 0);
    }
    EXPECT_EQ(nAdmitted, core::EventThrottle::kPerMinute);
    // The next minute's first event reports the others and is written itself.
    EXPECT_TRUE(throttle.Admit(1000 + core::EventThrottle::kWindowMs, &nLeftOut));
    EXPECT_EQ(nLeftOut, 100 - core::EventThrottle::kPerMinute);
    EXPECT_TRUE(throttle.Admit(1001 + core::EventThrottle::kWindowMs, &nLeftOut));
    EXPECT_EQ(nLeftOut, 0);
}

TEST_F(EventLogTest, AFloodOfConnectionEventsWritesAFewLines) {
    OpenEventLog();
    for (int i = 0; i < 1000; ++i) {
        core::LogConnectionEvent(core::ConnectionEvent::kConnectionFailure, 1,
                                 platform::kEventFailure, "a connection ended with error 1");
    }
    EXPECT_LE(Lines().size(), static_cast<size_t>(core::EventThrottle::kPerMinute));
    EXPECT_GE(Lines().size(), 1u);
}

TEST_F(EventLogTest, ALogPastItsSizeLimitIsMovedAsideAndBegunAnew) {
    core::SetEventLogSizeLimit(2000);
    OpenEventLog();
    for (int i = 0; i < 200; ++i) {
        // Each line has at least 21 stamp characters, 37 of text and 2 for CR LF, so 200 events
        // give 12000 bytes or more, several times the limit.
        LogEvent(2, platform::kEventWarning, "a line of some length to fill the log");
    }
    // Set before the checks, because ASSERT_TRUE leaves the test at once and the limit would stay
    // at 2000 for later tests.
    core::SetEventLogSizeLimit(0);
    EXPECT_LT(std::filesystem::file_size(m_strPath), 2000u);
    ASSERT_TRUE(std::filesystem::exists(m_strPath + ".old"));
    EXPECT_LT(std::filesystem::file_size(m_strPath + ".old"), 2200u);
    EXPECT_FALSE(Lines().empty());
}

}  // namespace
