// InstanceLock: one holder at a time, the lock gone with its holder, directories made.
#include "platform/ui/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/temp_registry.h"

namespace {

// Checks a file lock that one holder at a time can own, first within one process and then across a
// fork. The tests build locks on paths under the fixture's registry directory and read back
// whether the lock is held, held elsewhere or failed with an error. LockPath lies two directories
// down, and nothing here creates them, so taking the lock has to.
class InstanceLockTest : public test_support::TempRegistryTest {
  protected:
    std::string LockPath() const { return RegistryDirectory() + "/deeper/still/registry.lock"; }
};

TEST_F(InstanceLockTest, TheFirstHolderKeepsOthersOutUntilItGoes) {
    auto pFirst = std::make_unique<platform::ui::InstanceLock>(LockPath());
    EXPECT_TRUE(pFirst->IsHeld());
    EXPECT_FALSE(pFirst->IsHeldElsewhere());
    {
        platform::ui::InstanceLock second(LockPath());
        EXPECT_FALSE(second.IsHeld());
        EXPECT_TRUE(second.IsHeldElsewhere());
        // Losing to another holder is not an error: the code stays 0, unlike the unusable file in
        // the last test.
        EXPECT_EQ(0u, second.GetError());
    }
    pFirst.reset();
    platform::ui::InstanceLock third(LockPath());
    EXPECT_TRUE(third.IsHeld());
}

TEST_F(InstanceLockTest, TheFileIsPrivateAndItsDirectoriesAreMade) {
    platform::ui::InstanceLock lock(LockPath());
    ASSERT_TRUE(lock.IsHeld());
    struct stat info = {};
    ASSERT_EQ(0, stat(LockPath().c_str(), &info));
    // The mask drops the file type bits, so a regular file's 0100600 compares as 0600.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    ASSERT_EQ(0, stat((RegistryDirectory() + "/deeper").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
}

TEST_F(InstanceLockTest, AnotherProcessSeesTheLockAndTheLockEndsWithItsProcess) {
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    const std::string path = LockPath();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child takes the lock, reports, and ends when told (without cleaning up).
        platform::ui::InstanceLock lock(path);
        const char held = lock.IsHeld() ? 'y' : 'n';
        (void)!write(fromChild[1], &held, 1);
        // Blocks the child, and so keeps its lock held, until the parent has made its check.
        char go;
        (void)!read(toChild[0], &go, 1);
        _exit(0);
    }
    char held = 0;
    // Waits until the child has tried the lock; checking earlier could find it free.
    ASSERT_EQ(1, read(fromChild[0], &held, 1));
    EXPECT_EQ('y', held);
    EXPECT_TRUE(platform::ui::InstanceLock(LockPath()).IsHeldElsewhere());
    ASSERT_EQ(1, write(toChild[1], "x", 1));
    int status = 0;
    // The child must be gone before the lock is tried again, or its hold might still stand.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(platform::ui::InstanceLock(LockPath()).IsHeld());
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
        close(fd);
    }
}

TEST_F(InstanceLockTest, AnUnusableLockFileIsNeitherHeldNorHeldElsewhere) {
    // A directory where the file should be.
    ASSERT_EQ(0, mkdir((RegistryDirectory() + "/taken").c_str(), 0700));
    platform::ui::InstanceLock lock(RegistryDirectory() + "/taken");
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_FALSE(lock.IsHeldElsewhere());
    EXPECT_NE(0u, lock.GetError());
}

}  // namespace
