// Access-log files: the name template, its directories, when it is evaluated again.
#include "server/access_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/time.h"
#include "server/server_instance.h"
#include "tests/support/fault_scope.h"
#include "tests/support/line_service.h"
#include "tests/support/loopback_client.h"
#include "tests/support/wait_until.h"

namespace {

using platform::FaultKind;
using platform::FaultRule;
using test_support::FaultScope;
using test_support::LineService;
using test_support::LoopbackClient;
using test_support::LoopbackSettings;
using test_support::WaitUntil;

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class AccessLogTest : public test_support::LineServiceTest {
  protected:
    // A started instance whose log template is dir/<tmpl>; the variable "logname" is bound.
    LineService* StartLogging(const std::string& tmpl, const char* pszName = "first") {
        CSiteSettings settings = LoopbackSettings();
        settings.m_strLogFileTemplate = (Directory() + "/" + tmpl).c_str();
        LineService* pService = MakeService(settings);
        pService->m_Variables.SetText("logname", pszName);
        EXPECT_EQ(0, pService->Start(0));
        return pService;
    }
    std::string Path(const std::string& relative) const { return Directory() + "/" + relative; }
};

TEST_F(AccessLogTest, TheTemplateNamesAFileInNewDirectoriesAndLinesEndInCrLf) {
    LineService* pService = StartLogging("one/two/three/%logname%.log");
    pService->WriteLog("first line");
    pService->WriteLog("");  // an empty line is not written
    pService->WriteLog("second line");
    pService->FlushLog();
    EXPECT_TRUE(std::filesystem::is_directory(Path("one/two/three")));
    EXPECT_EQ("first line\r\nsecond line\r\n", ReadFile(Path("one/two/three/first.log")));
}

TEST_F(AccessLogTest, TheSameNameKeepsTheFileAndAppends) {
    std::ofstream(Path("kept.log")) << "old\r\n";
    LineService* pService = StartLogging("kept.log");
    pService->WriteLog("new");
    pService->FlushLog();  // the writer names the file when it writes
    pService->m_dwLogCheckTick -= CServerInstance::LOG_CHECK_INTERVAL;  // evaluate again
    pService->WriteLog("newer");
    pService->FlushLog();
    EXPECT_EQ("old\r\nnew\r\nnewer\r\n", ReadFile(Path("kept.log")));
}

TEST_F(AccessLogTest, TheNameIsEvaluatedAgainOnlyWhenTheMinuteChangesOr61440MsPass) {
    LineService* pService = StartLogging("%logname%.log", "first");
    pService->WriteLog("a");
    pService->FlushLog();
    pService->m_Variables.SetText("logname", "second");
    // Within the same minute and 61,440 ms the template is not expanded again. (Should the
    // minute turn right now, the check below would be fair game: try again.)
    for (int nTry = 0; nTry < 3; ++nTry) {
        SYSTEMTIME before;
        GetSystemTime(&before);
        pService->m_wLogCheckMinute = before.wMinute;
        pService->m_dwLogCheckTick = GetTickCount64();
        pService->WriteLog("b");
        pService->FlushLog();
        SYSTEMTIME after;
        GetSystemTime(&after);
        if (after.wMinute == before.wMinute) {
            break;
        }
    }
    pService->FlushLog();
    EXPECT_FALSE(std::filesystem::exists(Path("second.log")));
    EXPECT_NE(std::string::npos, ReadFile(Path("first.log")).find("b\r\n"));

    // 61,440 ms later it is.
    platform::AdvanceTickCountForTesting(CServerInstance::LOG_CHECK_INTERVAL);
    pService->WriteLog("c");
    pService->FlushLog();
    EXPECT_EQ("c\r\n", ReadFile(Path("second.log")));

    // So it is when the minute differs, however little time passed.
    pService->m_Variables.SetText("logname", "third");
    pService->m_dwLogCheckTick = GetTickCount64();
    pService->m_wLogCheckMinute = static_cast<WORD>((pService->m_wLogCheckMinute + 1) % 60);
    pService->WriteLog("d");
    pService->FlushLog();
    EXPECT_EQ("d\r\n", ReadFile(Path("third.log")));
}

TEST_F(AccessLogTest, AnEmptyTemplateWritesNothing) {
    LineService* pService = StartLogging("");
    pService->m_strLogFileTemplate.Empty();
    pService->WriteLog("nothing");
    EXPECT_EQ(nullptr, pService->m_pLogFile);
}

TEST_F(AccessLogTest, AFileThatCannotBeOpenedDropsLinesUntilItCan) {
    std::filesystem::create_directories(Path("blocked.log"));  // a directory in its place
    LineService* pService = StartLogging("blocked.log");
    pService->WriteLog("lost");
    pService->FlushLog();
    EXPECT_EQ(nullptr, pService->m_pLogFile);
    std::filesystem::remove(Path("blocked.log"));
    pService->m_dwLogCheckTick -= CServerInstance::LOG_CHECK_INTERVAL;
    pService->WriteLog("kept");
    pService->FlushLog();
    EXPECT_EQ("kept\r\n", ReadFile(Path("blocked.log")));
}

TEST_F(AccessLogTest, PendingLinesReachTheFileWithinASecondWithoutAFlush) {
    LineService* pService = StartLogging("soon.log");
    pService->WriteLog("soon");
    // No timing claim: the writer flushes at least once a second.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(Path("soon.log")) == "soon\r\n"; }))
        << ReadFile(Path("soon.log"));
}

TEST_F(AccessLogTest, TheStopWritesEveryPendingLineInOrder) {
    LineService* pService = StartLogging("stop.log");
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        const std::string text = "line " + std::to_string(i);
        pService->WriteLog(text.c_str());
        expected += text + "\r\n";
    }
    pService->Stop();
    EXPECT_EQ(expected, ReadFile(Path("stop.log")));
}

// A write that fails (a full disk, say) loses no line and writes none twice, wherever in a
// batch it fails: the first piece, one after stdio has put part of the batch into the file
// already, the flush, or several tries in a row. Each spell of failure is reported once.
TEST_F(AccessLogTest, AFailedWriteLosesNoLineAndIsReportedOnce) {
    struct Case {
        uint64_t nFirst;  // the failing write: two per line (its text and its CR LF), then a flush
        uint64_t nTimes;
    };
    const Case kCases[] = {{1, 1}, {1500, 1}, {2001, 1}, {1, 3}};
    constexpr int kLines = 1000;
    const std::string kReport = "the access log could not be written (error 112)";
    int nCase = 0;
    for (const Case& c : kCases) {
        ++nCase;
        const std::string name = "full" + std::to_string(nCase) + ".log";
        LineService* pService = StartLogging(name);
        FaultScope fault({FaultKind::kFileWrite, ENOSPC, c.nFirst, c.nTimes,
                          FaultRule::kAnyDescriptor, name.c_str()});
        std::string expected;
        for (int nBatch = 0; nBatch < 3; ++nBatch) {
            for (int i = 0; i < kLines; ++i) {
                const std::string text = "line " + std::to_string(nBatch * kLines + i);
                pService->WriteLog(text.c_str());
                expected += text + "\r\n";
            }
            pService->FlushLog();
        }
        EXPECT_GE(FaultScope::Count(FaultKind::kFileWrite), 1u);
        fault.Disarm();
        pService->FlushLog();
        EXPECT_TRUE(ReadFile(Path(name)) == expected) << "case " << nCase;
        EXPECT_EQ(nCase, CountOccurrences(EventLogText(), kReport)) << EventLogText();
        pService->Stop();
    }
}

TEST_F(AccessLogTest, ConnectionsWriteThroughTheSameLog) {
    LineService* pService = StartLogging("conn.log");
    for (const char* pszText : {"one", "two", "three"}) {
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(pService->GetListenPort(FALSE)));
        EXPECT_EQ("OK", client.Ask(std::string("LOG ") + pszText));
    }
    EXPECT_EQ("one\r\ntwo\r\nthree\r\n", ReadFile(Path("conn.log")));
    pService->Stop();
    EXPECT_EQ(nullptr, pService->m_pLogFile);  // closed by the stop
}

}  // namespace
