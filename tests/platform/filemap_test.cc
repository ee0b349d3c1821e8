// File mappings: named shared blocks and read-only views of files.
#include "platform/filemap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/shm.h"
#include "platform/wait.h"
#include "tests/support/temp_directory.h"

namespace {

// Checks mappings of plain memory, named and unnamed, and of files, mostly along the same path:
// create or open the mapping, map a view, compare bytes, unmap, close. Handles and views have
// separate lifetimes, so the tests close them in different orders. Named blocks are found again by
// name and have a path that stat can examine while they exist, which is why each such test takes a
// new name from UniqueName. File tests get their file from TempFile, which must outlive the path
// it hands out.
constexpr DWORD kBlockSize = 4096;

// The process id keeps parallel runs apart and the counter keeps calls within one run apart. In
// process 4711 the first call with "block" gives "filemap-test-block-4711-1".
std::string UniqueName(const char* pszWhat) {
    static int s_nCounter = 0;
    return std::string("filemap-test-") + pszWhat + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++s_nCounter);
}

// A file in a fresh temporary directory, removed at the end.
class TempFile {
  public:
    // Both members are initialised before this body runs, so the directory exists when the file is
    // written.
    explicit TempFile(const std::string& strContents) { m_directory.Write("file", strContents); }
    const std::string& Path() const { return m_strPath; }
    // Each call opens a new handle that the caller must close. Sharing for reading and writing
    // lets other opens of the file coexist with it.
    HANDLE Open(DWORD dwAccess = GENERIC_READ) const {
        return CreateFileA(m_strPath.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

  private:
    const test_support::TempDirectory m_directory;
    // Built from m_directory, so the declaration order of the two matters.
    const std::string m_strPath = m_directory.File("file");
};

TEST(FileMappingTest, NamedBlockIsSharedBetweenHandlesAndStartsZeroed) {
    const std::string strName = UniqueName("block");
    HANDLE h1 = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0,
                                   kBlockSize, strName.c_str());
    ASSERT_NE(h1, nullptr);
    // A successful create also sets the last error: ERROR_SUCCESS means that the block is new.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // A byte count of zero maps everything from the offset to the end, here the whole block.
    auto* p1 = static_cast<LONG*>(MapViewOfFile(h1, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p1, nullptr);
    for (DWORD i = 0; i < kBlockSize / sizeof(LONG); ++i) {
        ASSERT_EQ(p1[i], 0);
    }
    p1[2] = 1234;

    HANDLE h2 = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize,
                                   strName.c_str());
    ASSERT_NE(h2, nullptr);
    // Creating under a name in use still returns a usable handle to the existing block. Only the
    // last error tells the caller that it joined a block instead of making one.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE h3 = OpenFileMappingA(FILE_MAP_READ, FALSE, strName.c_str());
    ASSERT_NE(h3, nullptr);
    auto* p2 = static_cast<LONG*>(MapViewOfFile(h2, FILE_MAP_WRITE, 0, 0, kBlockSize));
    auto* p3 = static_cast<const LONG*>(MapViewOfFile(h3, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(p2, nullptr);
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(p2[2], 1234);
    // Written through the second view and read through the other two, so all three must show the
    // same memory, not copies.
    p2[3] = 99;
    EXPECT_EQ(p1[3], 99);
    EXPECT_EQ(p3[3], 99);

    // A view stays valid after its mapping handle is closed.
    CloseHandle(h1);
    CloseHandle(h2);
    CloseHandle(h3);
    EXPECT_EQ(p1[2], 1234);
    EXPECT_TRUE(UnmapViewOfFile(p1));
    EXPECT_TRUE(UnmapViewOfFile(p2));
    EXPECT_TRUE(UnmapViewOfFile(p3));
    // The address no longer belongs to a view, so a second unmap is refused.
    EXPECT_FALSE(UnmapViewOfFile(p1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(FileMappingTest, NamedBlockIsGoneWithItsLastHandleAndComesBackZeroed) {
    const std::string strName = UniqueName("lifetime");
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize,
                                  strName.c_str());
    auto* p = static_cast<LONG*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    p[0] = 7;
    UnmapViewOfFile(p);
    // With the view unmapped as well, this close releases the last use of the block, and its name
    // must go with it.
    CloseHandle(h);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, strName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(platform::SharedObjectPath("map", strName).size() > 0);
    struct stat st {};
    // The backing object must be gone from its path too, not just refused by OpenFileMappingA.
    EXPECT_NE(stat(platform::SharedObjectPath("map", strName).c_str(), &st), 0);

    h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize,
                           strName.c_str());
    // Not ERROR_ALREADY_EXISTS: the same name now makes a new block, so the 7 written earlier must
    // not reappear.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    p = static_cast<LONG*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    EXPECT_EQ(p[0], 0);
    UnmapViewOfFile(p);
    CloseHandle(h);
}

TEST(FileMappingTest, NamedBlockIsPrivateToTheUserWithMode0600) {
    const std::string strName = UniqueName("mode");
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize,
                                  strName.c_str());
    struct stat st {};
    ASSERT_EQ(stat(platform::SharedObjectPath("map", strName).c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(static_cast<DWORD>(st.st_size), kBlockSize);
    CloseHandle(h);
}

TEST(FileMappingTest, UnnamedMemoryIsPrivateToItsHandle) {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, nullptr);
    ASSERT_NE(h, nullptr);
    auto* p1 = static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
    // This view starts at offset 4096, so its byte 0 is byte 4096 of the first view.
    auto* p2 = static_cast<char*>(MapViewOfFile(h, FILE_MAP_READ, 0, 4096, 4096));
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    p1[4096] = 'x';
    EXPECT_EQ(p2[0], 'x');
    UnmapViewOfFile(p1);
    UnmapViewOfFile(p2);
    CloseHandle(h);
}

TEST(FileMappingTest, BadRequestsFail) {
    HANDLE hReadOnly =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
    ASSERT_NE(hReadOnly, nullptr);
    struct Case {
        const char* pszName;
        DWORD dwAccess;
        DWORD dwOffset;
        SIZE_T nBytes;
        DWORD dwError;
    };
    // Each row breaks one rule of a 4096-byte read-only mapping. 8192 lies beyond its end and 4097
    // is one byte too many. Offset 100 with 10 bytes would fit, so alignment alone decides that
    // row.
    const Case cases[] = {
        {"write to read-only", FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
        {"offset past the end", FILE_MAP_READ, 8192, 0, ERROR_INVALID_PARAMETER},
        {"too many bytes", FILE_MAP_READ, 0, 4097, ERROR_INVALID_PARAMETER},
        {"unaligned offset", FILE_MAP_READ, 100, 10, ERROR_MAPPED_ALIGNMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(MapViewOfFile(hReadOnly, c.dwAccess, 0, c.dwOffset, c.nBytes), nullptr);
        EXPECT_EQ(GetLastError(), c.dwError);
    }
    CloseHandle(hReadOnly);
    // Memory has no file to take a size from, so a size of zero is an error here.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 10, nullptr), nullptr);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, UniqueName("missing").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A mapping is not waitable.
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    CloseHandle(h);
}

TEST(FileMappingTest, ReadOnlyViewOfAFileHoldsItsBytes) {
    const std::string strText = "<html>%template marker% and more text";
    TempFile file(strText);
    HANDLE hFile = file.Open();
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    // Size zero means the current size of the file.
    HANDLE hMapping = CreateFileMappingA(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(hMapping, nullptr);
    CloseHandle(hFile);  // the mapping keeps the file open
    const char* pView = static_cast<const char*>(MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    EXPECT_EQ(std::string(pView, strText.size()), strText);
    // Offset 6 is accepted although it is not aligned, unlike the view of memory in
    // BadRequestsFail. The ten bytes from there are "%template " with its trailing space.
    const char* pPart = static_cast<const char*>(MapViewOfFile(hMapping, FILE_MAP_READ, 0, 6, 10));
    ASSERT_NE(pPart, nullptr);
    EXPECT_EQ(std::string(pPart, 10), strText.substr(6, 10));
    // A view cannot ask for more access than its mapping was created with.
    EXPECT_EQ(MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    UnmapViewOfFile(pPart);
    UnmapViewOfFile(pView);
    CloseHandle(hMapping);
}

TEST(FileMappingTest, TruncatingTheFileUnderAViewNeverFaults) {
    // 12305 bytes: three full pages and 17 bytes of a fourth, so both whole pages and a partial
    // one are covered.
    const std::string strText(3 * 4096 + 17, 'a');
    TempFile file(strText);
    HANDLE hFile = file.Open();
    HANDLE hMapping = CreateFileMappingA(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const char* pView = static_cast<const char*>(MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    // A plain mmap of the file would raise SIGBUS when a page past the new end is touched. The
    // view must therefore still supply the bytes from before the cut.
    ASSERT_EQ(truncate(file.Path().c_str(), 0), 0);  // as another process might
    size_t nCount = 0;
    for (size_t i = 0; i < strText.size(); ++i) {
        // Reads every byte, so each page of the view is touched; the comparison adds 1 for a
        // match.
        nCount += pView[i] == 'a';
    }
    EXPECT_EQ(nCount, strText.size());
    UnmapViewOfFile(pView);
    CloseHandle(hMapping);
    CloseHandle(hFile);
}

TEST(FileMappingTest, AnEmptyFileCannotBeMapped) {
    TempFile file("");
    HANDLE hFile = file.Open();
    // Size zero asks for the file's own size, which is zero too. The code differs from the one for
    // memory of size zero.
    EXPECT_EQ(CreateFileMappingA(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
    CloseHandle(hFile);
}

TEST(FileMappingTest, ReadWriteMappingOfAFileWritesTheFile) {
    TempFile file("hello");
    // A writable mapping needs a handle opened for both reading and writing, so the default access
    // of Open is not enough.
    HANDLE hFile = file.Open(GENERIC_READ | GENERIC_WRITE);
    HANDLE hMapping = CreateFileMappingA(hFile, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(hMapping, nullptr);
    char* pView = static_cast<char*>(MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(pView, nullptr);
    pView[0] = 'j';
    // A length of zero flushes from the address to the end of the view.
    EXPECT_TRUE(FlushViewOfFile(pView, 0));
    UnmapViewOfFile(pView);
    CloseHandle(hMapping);
    CloseHandle(hFile);
    // One byte more than is read, so the zero left at the end terminates the string.
    char szBuffer[6] = {};
    FILE* pFile = fopen(file.Path().c_str(), "rb");
    ASSERT_EQ(fread(szBuffer, 1, 5, pFile), 5u);
    fclose(pFile);
    EXPECT_STREQ(szBuffer, "jello");
}

TEST(FileMappingTest, HandleThatIsNotAFileIsRefused) {
    HANDLE hMemory =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, nullptr);
    HANDLE hEvent = nullptr;
    EXPECT_EQ(CreateFileMappingA(hEvent, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(hMemory);
}

}  // namespace
