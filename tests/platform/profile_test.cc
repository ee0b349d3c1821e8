/*
 * Checks the INI-file calls that read strings, numbers and name lists, and that write, replace and
 * delete entries. The fixture gives each test a temporary directory and wraps the calls, so that
 * the returned lengths and terminating NULs are checked along with the text. Reads are checked
 * against files written directly, and writes against the exact bytes left behind. The last tests
 * cover writers in several threads, and a file locked through another descriptor, where a pause
 * function decides whether the call goes on waiting.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_directory.h"

namespace {

class ProfileTest : public ::testing::Test {
  protected:
    // Binary mode here and in ReadFile passes the bytes through as they are, so comparisons can
    // tell \r\n from \n.
    void WriteFile(const std::string& text) const {
        std::ofstream(m_strFile, std::ios::binary) << text;
    }
    std::string ReadFile() const {
        std::ifstream in(m_strFile, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Get(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszDefault = "",
                    DWORD nSize = 256) const {
        // Filling with '#' makes a missing terminator visible: buffer[n] is NUL only if the call
        // put one there. The extra byte keeps that index within the buffer even if n came back as
        // nSize.
        std::vector<char> buffer(nSize + 1, '#');
        DWORD n = GetPrivateProfileStringA(pszSection, pszKey, pszDefault, buffer.data(), nSize,
                                           m_strFile.c_str());
        EXPECT_EQ(buffer[n], '\0');
        return std::string(buffer.data(), n);
    }
    // A NUL-separated list as "a|b|c".
    std::string List(LPCSTR pszSection, DWORD nSize = 256, DWORD* pnResult = nullptr) const {
        std::vector<char> buffer(nSize, '#');
        DWORD n = GetPrivateProfileStringA(pszSection, nullptr, "x", buffer.data(), nSize,
                                           m_strFile.c_str());
        if (pnResult != nullptr) {
            *pnResult = n;
        }
        // The list ends in two NULs: the last name's and one more.
        EXPECT_EQ(buffer[n], '\0');
        // A complete list counts the last name's NUL: "a\0b\0\0" gives 4, with NULs at 3 and 4. An
        // empty or cut list does not count its two NULs: cut to 8 bytes it gives 6, with NULs at 6
        // and 7. Hence the second NUL is looked for on different sides of n.
        EXPECT_EQ(n == 0 || n == nSize - 2 ? buffer[n + 1] : buffer[n - 1], '\0');
        std::string out;
        for (DWORD i = 0; i < n; ++i) {
            out += buffer[i] == '\0' ? '|' : buffer[i];
        }
        // Drops the separator that comes from the last name's counted NUL, turning "a|b|" into
        // "a|b"; a cut list ends in a letter and stays whole.
        if (!out.empty() && out.back() == '|') {
            out.pop_back();
        }
        return out;
    }
    BOOL Put(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszValue) const {
        return WritePrivateProfileStringA(pszSection, pszKey, pszValue, m_strFile.c_str());
    }

    const test_support::TempDirectory m_temp;
    const std::filesystem::path m_dir = m_temp.Path();
    const std::string m_strFile = m_temp.File("test.ini");
};

TEST_F(ProfileTest, ReadsValuesAsWritten) {
    WriteFile(
        "; a comment=not a key\n"
        "[CGI]\n"
        "Request Method=GET\n"
        "  Padded Key  =   padded value  \n"
        "Quoted=\"  kept blanks  \"\n"
        "Single='x'\n"
        "Half=\"open\n"
        "Empty=\n"
        "no equals sign\n"
        "\n"
        "[System]\n"
        "Debug Mode=No\n");
    struct Case {
        LPCSTR pszSection;
        LPCSTR pszKey;
        LPCSTR pszDefault;
        const char* pszExpected;
    };
    // An existing key with an empty value gives the empty text and not the default. A line without
    // an equals sign is no key, so it does give the default. A lone opening quote is kept as part
    // of the value.
    const Case cases[] = {
        {"CGI", "Request Method", "", "GET"},
        {"cgi", "REQUEST METHOD", "", "GET"},  // names ignore case
        {"CGI", "Padded Key", "", "padded value"},
        {"CGI", "  Padded Key ", "", "padded value"},
        {"CGI", "Quoted", "", "  kept blanks  "},
        {"CGI", "Single", "", "x"},
        {"CGI", "Half", "", "\"open"},
        {"CGI", "Empty", "dflt", ""},
        {"CGI", "no equals sign", "dflt", "dflt"},
        {"CGI", "; a comment", "dflt", "dflt"},
        {"CGI", "Debug Mode", "dflt", "dflt"},  // belongs to the next section
        {"System", "Debug Mode", "", "No"},
        {"Missing", "Debug Mode", "fallback  ", "fallback"},  // default without trailing blanks
        {"System", "Missing", nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.pszSection, c.pszKey, c.pszDefault), c.pszExpected)
            << c.pszSection << "/" << c.pszKey;
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    EXPECT_EQ(Get("A", "B", "dflt"), "dflt");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(List(nullptr), "");
    // The default of the integer call comes back unchanged when there is no file to read.
    EXPECT_EQ(GetPrivateProfileIntA("A", "B", 17, m_strFile.c_str()), 17u);
}

TEST_F(ProfileTest, LongValuesAreCut) {
    WriteFile("[S]\nK=0123456789\n");
    EXPECT_EQ(Get("S", "K", "", 11), "0123456789");
    // The size includes the NUL, so 5 bytes hold four characters. The default text is cut by the
    // same rule: "abcdef" in 4 bytes becomes "abc".
    EXPECT_EQ(Get("S", "K", "", 5), "0123");
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(Get("S", "X", "abcdef", 4), "abc");
}

TEST_F(ProfileTest, ListsSectionsAndKeys) {
    WriteFile("[One]\na=1\nb=2\n[Two]\n[Three]\nc=3\n");
    EXPECT_EQ(List(nullptr), "One|Two|Three");
    EXPECT_EQ(List("one"), "a|b");
    // An existing section without keys and a section that does not exist both give an empty list,
    // so a caller cannot tell them apart this way.
    EXPECT_EQ(List("Two"), "");
    EXPECT_EQ(List("Nowhere"), "");
    DWORD n = 0;
    // Of the 8 bytes two are kept for the closing NULs, which leaves six for "One", its NUL and
    // "Tw".
    EXPECT_EQ(List(nullptr, 8, &n), "One|Tw");  // cut, still ending in two NULs
    EXPECT_EQ(n, 6u);
}

TEST_F(ProfileTest, ReadsNumbers) {
    WriteFile("[N]\ndec=42\nneg=-5\nhex=0x1F\ntext=abc\nlead=12abc\nblank=  7 \n");
    struct Case {
        LPCSTR pszKey;
        UINT nExpected;
    };
    // Leading digits count and the rest is dropped, so "12abc" is 12, while text without digits is
    // 0. The default 99 is used only for a key that is absent. A negative value comes back as its
    // unsigned wrap-around, 4294967291 for -5.
    const Case cases[] = {
        {"dec", 42},     {"neg", static_cast<UINT>(-5)},
        {"hex", 31},     {"text", 0},
        {"lead", 12},    {"blank", 7},
        {"missing", 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPrivateProfileIntA("N", c.pszKey, 99, m_strFile.c_str()), c.nExpected)
            << c.pszKey;
    }
}

TEST_F(ProfileTest, WritesCreateUpdateAndDelete) {
    ASSERT_TRUE(Put("CGI", "Request Method", "GET"));  // creates the file
    ASSERT_TRUE(Put("CGI", "Query String", "a b"));
    ASSERT_TRUE(Put("System", "Debug Mode", "No"));
    ASSERT_TRUE(Put("cgi", "request method", "POST"));  // replaces, whatever the case
    // Replacing keeps the entry's place but takes the key's new spelling, while the section header
    // stays as first written.
    EXPECT_EQ(ReadFile(),
              "[CGI]\nrequest method=POST\nQuery String=a b\n[System]\nDebug Mode=No\n");
    EXPECT_EQ(Get("CGI", "Request Method"), "POST");

    ASSERT_TRUE(Put("CGI", "Query String", nullptr));  // deletes the key
    // Deleting a key that is not there counts as success and leaves the rest alone.
    ASSERT_TRUE(Put("CGI", "Not There", nullptr));
    ASSERT_TRUE(Put("System", nullptr, nullptr));  // deletes the section
    EXPECT_EQ(ReadFile(), "[CGI]\nrequest method=POST\n");
    EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, m_strFile.c_str()));
}

TEST_F(ProfileTest, DeletingFromAMissingFileCreatesNothing) {
    EXPECT_TRUE(Put("A", "B", nullptr));
    EXPECT_TRUE(Put("A", nullptr, nullptr));
    EXPECT_FALSE(std::filesystem::exists(m_strFile));
}

TEST_F(ProfileTest, WritesKeepEverythingElse) {
    WriteFile("; header\r\n[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n");
    // The new key goes directly after the section's last entry, ahead of the comment and the blank
    // line, and takes the \r\n line ending the file already uses.
    ASSERT_TRUE(Put("A", "z", "3"));
    ASSERT_TRUE(Put("B", "y", "4"));
    EXPECT_EQ(ReadFile(), "; header\r\n[A]\r\nx=1\r\nz=3\r\n; note\r\n\r\n[B]\r\ny=4\r\n");
}

TEST_F(ProfileTest, TextThatWouldAddLinesIsRefused) {
    ASSERT_TRUE(Put("S", "k", "v"));
    struct Case {
        LPCSTR pszSection;
        LPCSTR pszKey;
        LPCSTR pszValue;
    };
    // A line break in any part could start a new entry or section. In a key, "=", a leading "[" or
    // a leading ";" would make the line read back as something else, as would "]" inside a section
    // name.
    const Case cases[] = {
        {"S", "k", "v\r\nAuthenticated Username=admin"},
        {"S", "k", "line\nbreak"},
        {"S", "k", "cr\r"},
        {"S", "bad\nkey", "v"},
        {"S", "a=b", "v"},
        {"S", "[Other]", "v"},
        {"S", ";comment", "v"},
        {"S\n[T]", "k", "v"},
        {"S]x", "k", "v"},
        {nullptr, "k", "v"},
    };
    for (const Case& c : cases) {
        // Cleared in each round, so the code checked below must come from this call and not from
        // the case before it.
        SetLastError(0);
        EXPECT_FALSE(Put(c.pszSection, c.pszKey, c.pszValue)) << (c.pszValue ? c.pszValue : "");
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(ReadFile(), "[S]\nk=v\n");
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", nullptr));
}

TEST_F(ProfileTest, ConcurrentWritersKeepEveryEntry) {
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int k = 0; k < kKeys; ++k) {
                // Each thread writes its own 25 keys, 100 in all. A writer that stored a copy read
                // before another thread's write would lose that thread's key, and the loop at the
                // end would find it absent.
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
                EXPECT_TRUE(Put("Shared", key.c_str(), key.c_str()));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
            EXPECT_EQ(Get("Shared", key.c_str()), key);
        }
    }
}

TEST_F(ProfileTest, UnwritableFileFails) {
    std::string strPath = (m_dir / "missing-dir" / "x.ini").string();
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", strPath.c_str()));
    EXPECT_TRUE(GetLastError() == ERROR_PATH_NOT_FOUND || GetLastError() == ERROR_FILE_NOT_FOUND);
}

// The pause functions below see the test's lock through these (a pause is a plain function).
int g_nPauses = 0;
int g_nLockedFd = -1;
int g_nReleaseAfter = 0;  // pauses before the lock is given back; 0: never, the caller gives up

// Returning true asks the caller to try the lock again, and false tells it to give up. With
// g_nReleaseAfter at 3, the third pause frees the lock and still returns true, so the next try can
// succeed.
bool PauseThenMaybeRelease() {
    ++g_nPauses;
    if (g_nReleaseAfter == 0) {
        return false;
    }
    if (g_nPauses == g_nReleaseAfter) {
        ::close(g_nLockedFd);  // the lock goes with the descriptor
        g_nLockedFd = -1;
    }
    return true;
}

TEST_F(ProfileTest, ALockedFileIsWaitedForWithThePauseFunction) {
    WriteFile("[S]\nk=old\n");
    // With 3 the lock is freed during the third pause and the call succeeds; with 0 the first
    // pause refuses and the call fails. That is why the pause count checked below is 3 or 1.
    for (const int nReleaseAfter : {3, 0}) {
        SCOPED_TRACE(nReleaseAfter);
        for (const bool bWrite : {false, true}) {
            // A descriptor of its own: its lock conflicts with the call's as another process's.
            g_nLockedFd = ::open(m_strFile.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(g_nLockedFd, 0);
            ASSERT_EQ(0, ::flock(g_nLockedFd, LOCK_EX));
            g_nPauses = 0;
            g_nReleaseAfter = nReleaseAfter;
            const std::string expected = nReleaseAfter != 0 ? "new" : "old";
            if (bWrite) {
                // The write must succeed exactly when the lock was given back; a refused one
                // leaves "old" in the file.
                EXPECT_EQ(nReleaseAfter != 0,
                          WritePrivateProfileStringA("S", "k", "new", m_strFile.c_str(),
                                                     &PauseThenMaybeRelease) != FALSE);
            } else {
                char buffer[16];
                GetPrivateProfileStringA("S", "k", "none", buffer, sizeof buffer, m_strFile.c_str(),
                                         &PauseThenMaybeRelease);
                // The read comes before the write of its round.
                EXPECT_EQ(nReleaseAfter != 0 ? "old" : "none", std::string(buffer));
            }
            EXPECT_EQ(nReleaseAfter != 0 ? 3 : 1, g_nPauses) << bWrite;
            // In the rounds that give up, the pause function has not closed the descriptor, so its
            // lock is still held and has to be ended here before the next round.
            if (g_nLockedFd >= 0) {
                ::close(g_nLockedFd);
            }
            g_nLockedFd = -1;
            EXPECT_EQ("[S]\nk=" + std::string(bWrite ? expected : "old") + "\n", ReadFile());
        }
        // The successful write left "new" behind; the following rounds expect to begin with "old"
        // again.
        WriteFile("[S]\nk=old\n");
    }
    // Without a lock in the way the pause is never called.
    g_nPauses = 0;
    // The value "old" has no digits and so reads as 0. Getting 0 and not the default 7 shows that
    // the file was really read.
    EXPECT_EQ(0u, GetPrivateProfileIntA("S", "k", 7, m_strFile.c_str(), &PauseThenMaybeRelease));
    EXPECT_EQ(0, g_nPauses);
}

}  // namespace
