// Named shared memory: naming, ownership checks, replacement and lifetime.
#include "platform/shm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Shared memory names outlive a process and are seen by the whole machine, so each name carries
// the process id and a running counter. Test runs side by side do not meet, nor do two calls in
// one run: with pid 812 the second call, for "last", gives "shm-test-last-812-2".
std::string UniqueName(const char* pszWhat) {
    static int s_nCounter = 0;
    return std::string("shm-test-") + pszWhat + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++s_nCounter);
}

// Global because the hook is a plain function pointer and has no context argument through which a
// fixture could be reached.
std::vector<std::string> g_replaced;
void RecordReplaced(const char* pszPath) {
    g_replaced.push_back(pszPath);
}

class SharedMemoryTest : public testing::Test {
  protected:
    void SetUp() override {
        g_replaced.clear();
        platform::SetSharedObjectReplacedHook(&RecordReplaced);
    }
    // The hook is set for the whole process, so it is taken out again before other tests run.
    void TearDown() override { platform::SetSharedObjectReplacedHook(nullptr); }
};

TEST_F(SharedMemoryTest, NamesCarryTheUserAndEscapeOddBytes) {
    const std::string strPrefix = "/dev/shm/portolan-" + std::to_string(geteuid()) + "-map-";
    struct Case {
        const char* pszName;
        const char* pszEncoded;
    };
    // Letters, digits, dot, underscore and hyphen stay as they are; the other bytes here become a
    // percent sign and two upper-case hex digits. The percent sign is escaped too, or the names
    // "a/b" and "a%2Fb" would share one path. 0xE9 is negative where char is signed and must still
    // give two digits.
    const Case cases[] = {{"Status.Block_1-x", "Status.Block_1-x"},
                          {"a/b", "a%2Fb"},
                          {"Global\\Name", "Global%5CName"},
                          {"sp ace%", "sp%20ace%25"},
                          {"\xE9", "%E9"}};
    for (const Case& c : cases) {
        EXPECT_EQ(platform::SharedObjectPath("map", c.pszName), strPrefix + c.pszEncoded);
    }
    EXPECT_EQ(platform::SharedObjectPath("map", ""), "");
    // 300 characters exceed the 255 bytes Linux allows for a file name, so there is no path, and
    // Open fails with a matching error instead of cutting the name.
    EXPECT_EQ(platform::SharedObjectPath("map", std::string(300, 'x')), "");
    EXPECT_EQ(platform::SharedMemory::Open("map", std::string(300, 'x'), 64, true), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(SharedMemoryTest, PrepareRunsOnlyForANewObjectAndCheckGuardsReuse) {
    const std::string strName = UniqueName("prepare");
    int nPrepared = 0;
    auto prepare = [&](void* p, size_t) {
        ++nPrepared;
        std::memcpy(p, "MAGIC", 5);
    };
    auto check = [](const void* p, size_t) { return std::memcmp(p, "MAGIC", 5) == 0; };
    auto pFirst = platform::SharedMemory::Open("test", strName, 64, true, check, prepare);
    ASSERT_NE(pFirst, nullptr);
    EXPECT_TRUE(pFirst->Created());
    auto pSecond = platform::SharedMemory::Open("test", strName, 64, true, check, prepare);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_FALSE(pSecond->Created());
    EXPECT_EQ(nPrepared, 1);
    EXPECT_NE(pFirst->Data(), pSecond->Data());  // two mappings of one object
    // Byte 10 lies behind the five bytes that check compares, so this write leaves the object
    // valid.
    static_cast<char*>(pFirst->Data())[10] = 'z';
    EXPECT_EQ(static_cast<char*>(pSecond->Data())[10], 'z');

    // Contents that fail the check are replaced by a new object.
    std::memcpy(pFirst->Data(), "WRONG", 5);
    // Both earlier holders still have the old object mapped, so the failed check alone leads to
    // the replacement. The hook must see it once.
    auto pThird = platform::SharedMemory::Open("test", strName, 64, true, check, prepare);
    ASSERT_NE(pThird, nullptr);
    EXPECT_TRUE(pThird->Created());
    EXPECT_EQ(nPrepared, 2);
    EXPECT_EQ(g_replaced.size(), 1u);
}

// Puts a file of our own making at the object's path.
void PlantFile(const std::string& strPath, mode_t mode, size_t nSize) {
    // O_EXCL below refuses an existing file, so a leftover at the path has to go first.
    unlink(strPath.c_str());
    const int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0);
    // The mode given to open is filtered by the umask: with umask 022, 0620 would become 0600 and
    // the group-writable case would plant a sound file. fchmod sets the exact bits.
    fchmod(fd, mode);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(nSize)), 0);
    close(fd);
}

TEST_F(SharedMemoryTest, ObjectsOfTheWrongModeSizeOrKindAreReplacedAndReported) {
    struct Case {
        const char* pszWhat;
        mode_t mode;
        size_t nSize;
        bool bSymlink;
    };
    // Each row is wrong in one respect and sound in the others, so a row tests one rule. The small
    // file has 8 bytes where 64 are asked for, and the link leads to a file of the right mode and
    // size.
    const Case cases[] = {{"world-readable", 0644, 64, false},
                          {"group-writable", 0620, 64, false},
                          {"too small", 0600, 8, false},
                          {"a symbolic link", 0600, 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        g_replaced.clear();
        const std::string strName = UniqueName("bad");
        const std::string strPath = platform::SharedObjectPath("test", strName);
        // The planted file is held open with a shared flock, like a live object, so only its
        // unsound state can make the opener replace it.
        std::string strTarget = strPath + ".target";
        const std::string& strFile = c.bSymlink ? strTarget : strPath;
        PlantFile(strFile, c.mode, c.nSize);
        if (c.bSymlink) {
            ASSERT_EQ(symlink(strTarget.c_str(), strPath.c_str()), 0);
        }
        const int fdHolder = open(strFile.c_str(), O_RDONLY);
        ASSERT_EQ(flock(fdHolder, LOCK_SH), 0);

        auto pMemory = platform::SharedMemory::Open("test", strName, 64, true);
        ASSERT_NE(pMemory, nullptr);
        EXPECT_TRUE(pMemory->Created());
        EXPECT_EQ(g_replaced.size(), 1u);
        struct stat st {};
        // lstat looks at the path itself; stat would follow a link left in place and report the
        // regular file behind it.
        ASSERT_EQ(lstat(strPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        close(fdHolder);
        if (c.bSymlink) {
            struct stat target {};
            EXPECT_EQ(stat(strTarget.c_str(), &target), 0);  // the link's target is untouched
            unlink(strTarget.c_str());
        }
    }
}

TEST_F(SharedMemoryTest, AnObjectNobodyHoldsIsTakenAsGone) {
    const std::string strName = UniqueName("stale");
    const std::string strPath = platform::SharedObjectPath("test", strName);
    PlantFile(strPath, 0600, 64);  // left behind by a process that died: nobody holds it
    // PlantFile has closed its descriptor, so no lock is left on the file. Without permission to
    // create, the opener must report it as missing although the path exists.
    auto pMemory = platform::SharedMemory::Open("test", strName, 64, false);
    EXPECT_EQ(pMemory, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Planted again so that the creating case starts from the same stale file, whatever the failed
    // open did with the first one.
    PlantFile(strPath, 0600, 64);
    pMemory = platform::SharedMemory::Open("test", strName, 64, true);
    ASSERT_NE(pMemory, nullptr);
    EXPECT_TRUE(pMemory->Created());
    EXPECT_TRUE(g_replaced.empty());  // an ordinary end of life, not a foreign object
}

TEST_F(SharedMemoryTest, TheLastHolderRemovesTheName) {
    const std::string strName = UniqueName("last");
    const std::string strPath = platform::SharedObjectPath("test", strName);
    auto pFirst = platform::SharedMemory::Open("test", strName, 64, true);
    // A size of 0 takes the object as large as it is, here the 64 bytes of the first open.
    auto pSecond = platform::SharedMemory::Open("test", strName, 0, false);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pSecond->Size(), 64u);
    struct stat st {};
    pFirst.reset();
    EXPECT_EQ(stat(strPath.c_str(), &st), 0);  // still held by the second
    // With the second holder gone nobody is left, and the path must disappear with it.
    pSecond.reset();
    EXPECT_NE(stat(strPath.c_str(), &st), 0);
}

}  // namespace
