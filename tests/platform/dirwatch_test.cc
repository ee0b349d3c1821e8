// Directory change notifications over inotify.
#include "platform/dirwatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/handles.h"
#include "platform/thread.h"
#include "platform/wait.h"
#include "tests/support/temp_registry.h"

namespace {

// Between them these flags cover creating, rewriting, growing and removing files and making
// directories, which is what the steps below do.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

class DirWatchTest : public test_support::TempRegistryTest {
  protected:
    // An empty argument gives the watched directory itself, with a slash at its end.
    std::string Path(const std::string& relative) const {
        return RegistryDirectory() + "/watched/" + relative;
    }
    // Making "sub" also makes its missing parent "watched". Both exist before a watch begins, so
    // the setup raises no signal of its own.
    void SetUp() override { std::filesystem::create_directories(Path("sub")); }
    // The stream closes on return, so the text has left its buffer before the caller starts to
    // wait.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream file(path, std::ios::trunc);
        file << text;
    }
};

TEST_F(DirWatchTest, ChangesBelowTheDirectorySignalUntilTheNextRequest) {
    HANDLE hWatch = FindFirstChangeNotificationA(Path("").c_str(), TRUE, kFilter);
    ASSERT_NE(INVALID_HANDLE_VALUE, hWatch);
    // Without this quiet check, a handle that was signalled from the start would pass the first
    // step below.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hWatch, 50));

    // The order matters: the second step rewrites the first one's file, the fourth removes it, and
    // the last writes into directories made after the watch began.
    const std::function<void()> changes[] = {
        [&] { Write(Path("a.txt"), "new"); },
        [&] { Write(Path("a.txt"), "longer text"); },
        [&] { Write(Path("sub/b.txt"), "deep"); },
        [&] { std::filesystem::remove(Path("a.txt")); },
        [&] { std::filesystem::create_directories(Path("later/deeper")); },
        [&] { Write(Path("later/deeper/c.txt"), "in a new directory"); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        changes[i]();
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hWatch, 5000));
        // The signal stays until the next change is asked for.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hWatch, 0));
        // Let the events of this change arrive before the reset.
        Sleep(100);
        // Without the reset, step 0's signal would still satisfy the wait of step 1, whatever that
        // step did.
        EXPECT_TRUE(FindNextChangeNotification(hWatch));
    }
    EXPECT_TRUE(FindCloseChangeNotification(hWatch));
    EXPECT_FALSE(FindNextChangeNotification(hWatch));
}

TEST_F(DirWatchTest, MissingDirectoryFails) {
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              FindFirstChangeNotificationA(Path("missing").c_str(), TRUE, kFilter));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
}

TEST_F(DirWatchTest, WithoutSubtreeOnlyTheDirectoryCounts) {
    HANDLE hWatch = FindFirstChangeNotificationA(Path("").c_str(), FALSE, kFilter);
    ASSERT_NE(INVALID_HANDLE_VALUE, hWatch);
    // "sub" exists since SetUp, so this write changes no name in the watched directory itself.
    Write(Path("sub/b.txt"), "deep");
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(hWatch, 200));
    Write(Path("top.txt"), "top");
    // Shows that the watch was live, so the timeout above came from the missing subtree flag and
    // not from a dead handle.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hWatch, 5000));
    FindCloseChangeNotification(hWatch);
}

}  // namespace
