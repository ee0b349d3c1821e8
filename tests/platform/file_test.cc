// Files: the handle calls, reads at offsets, directories and the text file.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/handles.h"
#include "tests/support/temp_directory.h"

namespace {

// Runs the Win32-style file calls against real files and checks both the results and the bytes
// that reach the disk. Each test gets a fresh fixture with its own temporary directory, builds its
// paths with Path and, where raw bytes matter, reads them back with Contents, which goes around
// the code under test. A failing call is followed at once by GetLastError, since a later call may
// replace the code. The last test sends a file into a socket whose other end is closed.
class FileTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return m_temp.File(name); }
    // Opens in binary so that carriage returns arrive unchanged. A file that cannot be opened
    // gives an empty string.
    static std::string Contents(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    const test_support::TempDirectory m_temp;
    // Initialised from m_temp, so it must stay declared after it.
    const std::filesystem::path m_directory = m_temp.Path();
};

TEST_F(FileTest, HandlesReadWriteSeekAndReportTheSize) {
    const HANDLE hFile = CreateFileA(Path("a.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(hFile, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(10u, n);
    EXPECT_EQ(10u, GetFileSize(hFile, nullptr));
    // Returns the new position, 4. The read of three bytes below then gives "456" and leaves the
    // position at 7.
    EXPECT_EQ(4u, SetFilePointer(hFile, 4, nullptr, FILE_BEGIN));
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(hFile, buffer, 3, &n, nullptr));
    EXPECT_EQ("456", std::string(buffer, n));
    // Five bytes are asked for at offset 8 of a 10-byte file, so only two come back.
    EXPECT_EQ(2, platform::ReadFileAt(hFile, 8, buffer, 5));  // short at the end
    EXPECT_EQ("89", std::string(buffer, 2));
    // An offset past the end reads as zero bytes, not as an error.
    EXPECT_EQ(0, platform::ReadFileAt(hFile, 100, buffer, 5));
    // Still at 7 after both offset reads, so the next three bytes are "789".
    ASSERT_TRUE(ReadFile(hFile, buffer, 3, &n, nullptr));  // the position was not moved
    EXPECT_EQ("789", std::string(buffer, n));
    platform::FileInfo info;
    ASSERT_TRUE(platform::GetFileInfo(hFile, &info));
    EXPECT_EQ(10u, info.nSize);
    EXPECT_FALSE(info.bDirectory);
    EXPECT_TRUE(CloseHandle(hFile));
    EXPECT_FALSE(CloseHandle(hFile));
}

TEST_F(FileTest, OpeningReportsTheWin32Codes) {
    struct Case {
        std::string path;
        DWORD dwDisposition;
        DWORD dwError;
    };
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the cases open it.
    std::ofstream(Path("exists")) << "x";
    // Each row pairs a path and a disposition with the code it must give. CREATE_ALWAYS does not
    // make missing parent directories, and opening a directory as a file is refused.
    const Case cases[] = {
        {Path("missing"), OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {Path("exists"), CREATE_NEW, ERROR_FILE_EXISTS},
        {Path("no/such/dir/file"), CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {m_directory.string(), OPEN_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(c.path.c_str(), GENERIC_READ, 0, nullptr,
                                                    c.dwDisposition, 0, nullptr))
            << c.path;
        EXPECT_EQ(c.dwError, GetLastError()) << c.path;
    }
}

TEST_F(FileTest, DirectoriesAreMadeOneLevelAtATime) {
    // The parent "x" does not exist yet, and the call does not create it.
    EXPECT_FALSE(CreateDirectoryA(Path("x/y").c_str(), nullptr));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_TRUE(CreateDirectoryA(Path("x").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(Path("x").c_str(), nullptr));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_TRUE(CreateDirectoryA(Path("x/y").c_str(), nullptr));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY,
              GetFileAttributesA(Path("x/y").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit too, so a caller must test
    // for it before masking.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(Path("x/z").c_str()));
}

TEST_F(FileTest, TheTextFileWritesLineFeedsAsCrLfAndReadsLinesBack) {
    CStdioFile file;
    ASSERT_TRUE(file.Open(Path("t.txt").c_str(),
                          CStdioFile::modeCreate | CStdioFile::modeWrite | CStdioFile::typeText));
    EXPECT_TRUE(file.WriteString("one\ntwo"));
    // A line feed that arrives alone in its own call is translated like one inside a text.
    EXPECT_TRUE(file.WriteString("\n"));
    file.Close();
    EXPECT_EQ("one\r\ntwo\r\n", Contents(Path("t.txt")));

    ASSERT_TRUE(file.Open(Path("t.txt").c_str(), CStdioFile::modeRead | CStdioFile::typeText));
    CString line;
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ("one", line.Str());
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ("two", line.Str());
    // The final CR LF ends the second line and does not start an empty third one.
    EXPECT_FALSE(file.ReadString(line));
}

TEST_F(FileTest, AppendingKeepsTheContentAndASecondWriterIsDenied) {
    std::ofstream(Path("log.txt")) << "old\r\n";
    // modeNoTruncate makes modeCreate keep a file that already exists; without it "old" would be
    // lost.
    const UINT nFlags = CStdioFile::modeWrite | CStdioFile::shareDenyWrite |
                        CStdioFile::modeCreate | CStdioFile::modeNoTruncate;
    CStdioFile first;
    ASSERT_TRUE(first.Open(Path("log.txt").c_str(), nFlags));
    // Returns the length as the new position: "old" plus CR LF is 5.
    EXPECT_EQ(5u, first.SeekToEnd());
    first.WriteString("new\n");
    CStdioFile second;
    EXPECT_FALSE(second.Open(Path("log.txt").c_str(), nFlags));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
    first.Close();
    EXPECT_EQ("old\r\nnew\r\n", Contents(Path("log.txt")));
    // The denial lasted only while the first writer was open, and the object whose Open failed can
    // be used again.
    EXPECT_TRUE(second.Open(Path("log.txt").c_str(), nFlags));
}

}  // namespace

namespace {

// A client that goes away in the middle of a file must cost the connection, not the process:
// sendfile cannot be told MSG_NOSIGNAL, so the broken pipe has to come back as an error.
TEST_F(FileTest, TransmittingToAPeerThatWentAwayFailsWithoutEndingTheProcess) {
    std::ofstream(Path("big.bin"), std::ios::binary) << std::string(1 << 20, 'x');
    const HANDLE hFile = CreateFileA(Path("big.bin").c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    int pair[2];
    // A local socket pair reports a closed peer on the first send, with no network delay to wait
    // out.
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    ::close(pair[1]);  // the peer is gone
    ULONGLONG nOffset = 0;
    DWORD nSent = 0;
    const platform::TransmitResult result =
        platform::TransmitFileRange(pair[0], hFile, &nOffset, 1 << 20, &nSent);
    EXPECT_EQ(platform::TransmitResult::kFailed, result);
    // The failure comes before any byte is accepted, so the count stays zero.
    EXPECT_EQ(0u, nSent);
    ::close(pair[0]);
    CloseHandle(hFile);
}

}  // namespace
