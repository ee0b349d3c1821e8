// The single-instance socket: a later copy's request and the first copy's answer.
//
// The asking side runs on a thread of its own (in the program it is another process, blocked
// in its start-up); the listening side answers on the test's window loop.
#include "platform/ui/instance_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/ui/ui_automation.h"
#include "tests/support/offscreen_application.h"
#include "tests/support/temp_registry.h"

namespace {

namespace automation = platform::ui::automation;

// Tests the socket through which a later copy of the program asks the first one to show its
// window. An InstanceListener answers from the window loop, calling back to learn whether a window
// was shown, while AskToShowWindow blocks until it has an answer or gives up. Asking therefore
// needs a second thread here, and AskWhileServing keeps the loop turning in the meantime. The
// socket path comes from each test's registry path. Other tests cover the socket file's life,
// unknown requests and overlong paths.
class InstanceChannelTest : public test_support::TempRegistryTest {
  protected:
    std::string SocketPath() const {
        return platform::ui::InstanceSocketPath(RegistryPath() + ".instance");
    }

    // Asks on a thread while the window loop runs; the answer.
    BOOL AskWhileServing(int nTimeoutMs = 3000) {
        // -1 means no answer yet; the asking thread sets 1 or 0. It is atomic because the loop
        // below reads it from another thread.
        std::atomic<int> answer{-1};
        std::thread asker(
            [&]() { answer = platform::ui::AskToShowWindow(SocketPath(), nTimeoutMs) ? 1 : 0; });
        // The listener can answer only while this loop runs, so joining the thread first would
        // leave the request waiting until its timeout.
        automation::ProcessEvents(10000, [&]() { return answer.load() >= 0; });
        asker.join();
        return answer.load() == 1;
    }
};

TEST_F(InstanceChannelTest, TheFirstCopyAnswersWhetherItShowedItsWindow) {
    int nRequests = 0;
    // Captured by reference, so changing it later changes the answer of the same listener.
    BOOL bWindow = TRUE;
    platform::ui::InstanceListener listener(SocketPath(), [&]() {
        ++nRequests;
        return bWindow;
    });
    ASSERT_TRUE(listener.IsListening());
    EXPECT_TRUE(AskWhileServing());
    bWindow = FALSE;
    EXPECT_FALSE(AskWhileServing());
    EXPECT_EQ(2, nRequests);
}

TEST_F(InstanceChannelTest, TheSocketIsTheUsersOwnAndGoesWithTheListener) {
    {
        platform::ui::InstanceListener listener(SocketPath(), []() { return TRUE; });
        struct stat info = {};
        ASSERT_EQ(0, stat(SocketPath().c_str(), &info));
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        // 077 covers the rights of group and others, none of which may be set.
        EXPECT_EQ(0u, info.st_mode & 077);
    }
    EXPECT_NE(0, access(SocketPath().c_str(), F_OK));
    // Nobody listening: no answer, at once.
    EXPECT_FALSE(platform::ui::AskToShowWindow(SocketPath(), 3000));
}

TEST_F(InstanceChannelTest, ASocketLeftBehindIsReplaced) {
    // A socket file of a copy that died without cleaning up.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
    // Binding creates the socket file, and closing the descriptor does not remove it. That leaves
    // a path that exists with nobody behind it.
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    close(fd);
    platform::ui::InstanceListener listener(SocketPath(), []() { return TRUE; });
    EXPECT_TRUE(listener.IsListening());
    EXPECT_TRUE(AskWhileServing());
}

TEST_F(InstanceChannelTest, AnythingButTheRequestIsDropped) {
    int nRequests = 0;
    platform::ui::InstanceListener listener(SocketPath(), [&]() {
        ++nRequests;
        return TRUE;
    });
    // One short line that is not the request, and one long text without any line end.
    for (const std::string& junk : {std::string("hello\n"), std::string(200, 'x')}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(static_cast<ssize_t>(junk.size()), write(fd, junk.data(), junk.size()));
        // The listener closes the connection without an answer.
        char reply[16];
        ssize_t n = -1;
        automation::ProcessEvents(5000, [&]() {
            // Must not block: the listener runs on this same thread and could then never close the
            // connection.
            n = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
            return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        });
        // 0 is an orderly close and -1 a broken connection. A positive count would mean that an
        // answer was sent.
        EXPECT_LE(n, 0);
        close(fd);
    }
    EXPECT_EQ(0, nRequests);
    // The dropped connections must not stop the listener from serving a proper request.
    EXPECT_TRUE(AskWhileServing());
}

TEST(InstanceSocketPathTest, LivesBesideTheLockUnlessThatIsTooLongForASocket) {
    EXPECT_EQ("/var/lib/portolan/registry.db.instance.sock",
              platform::ui::InstanceSocketPath("/var/lib/portolan/registry.db.instance"));
    // 142 characters, more than the 108 bytes that sun_path holds on Linux.
    const std::string longPath = "/" + std::string(120, 'd') + "/registry.db.instance";
    const std::string socketPath = platform::ui::InstanceSocketPath(longPath);
    // Strictly less, which leaves room for the closing zero.
    EXPECT_LT(socketPath.size(), sizeof(sockaddr_un::sun_path));
    // Every copy works out the path by itself, so the same input must give the same short path,
    // and a different input a different one.
    EXPECT_EQ(socketPath, platform::ui::InstanceSocketPath(longPath));
    EXPECT_NE(socketPath, platform::ui::InstanceSocketPath(longPath + "2"));
}

}  // namespace
