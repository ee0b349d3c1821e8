// The thread token and the logon functions.
#include "base/thread_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/handles.h"
#include "platform/identity.h"

namespace {

// TearDown also runs after a failed ASSERT, so a test that stops halfway still has its thread
// token reset before the next one begins.
class ThreadTokenTest : public ::testing::Test {
  protected:
    void SetUp() override { ResolveLogonFunctions(); }
    void TearDown() override { ResetThreadToken(); }
};

TEST_F(ThreadTokenTest, TheFunctionsExistExactlyWhenLogonsWork) {
    // The two pointers must be present or absent together; having only one of them would allow
    // half a logon.
    EXPECT_EQ(platform::IsLogonSupported() != FALSE, g_pfnLogonUser != nullptr);
    EXPECT_EQ(platform::IsLogonSupported() != FALSE, g_pfnImpersonateLoggedOnUser != nullptr);
}

TEST_F(ThreadTokenTest, AFailedLogonLeavesTheThreadAsItWas) {
    EXPECT_FALSE(LogonAndImpersonate("no-such-account-here", "", "wrong"));
    EXPECT_EQ(nullptr, g_hThreadToken);
    // A value other than null shows that the failing call clears the output and does not just
    // leave it untouched.
    HANDLE hToken = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(LogonUserIfAvailable("no-such-account-here", "", "wrong",
                                      LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                                      &hToken));
    EXPECT_EQ(nullptr, hToken);
}

TEST_F(ThreadTokenTest, WithoutTheFunctionsNothingIsImpersonated) {
    // The pointers are globals, so they are saved here and put back at the end for whatever runs
    // later in the program.
    const LogonUserFunction pfnLogon = g_pfnLogonUser;
    const ImpersonateFunction pfnImpersonate = g_pfnImpersonateLoggedOnUser;
    g_pfnLogonUser = nullptr;
    g_pfnImpersonateLoggedOnUser = nullptr;
    EXPECT_FALSE(LogonAndImpersonate("root", "", "x"));
    HANDLE hToken = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(LogonUserIfAvailable("root", "", "x", 2, 0, &hToken));
    EXPECT_EQ(nullptr, hToken);
    EXPECT_FALSE(ImpersonateToken(nullptr));
    g_pfnLogonUser = pfnLogon;
    g_pfnImpersonateLoggedOnUser = pfnImpersonate;
}

TEST_F(ThreadTokenTest, TheScopeClosesTheTokenAndReturnsToTheServer) {
    if (!platform::IsLogonSupported()) {
        GTEST_SKIP() << "impersonation needs the server to run as root";
    }
    const DWORD dwServer = platform::GetThreadEffectiveUserId();
    platform::TokenIdentity nobody;
    std::atomic<bool> bLook{false};
    DWORD dwOther = 0;
    // Started before the impersonation and held back by bLook, so it reads its user while this
    // thread already acts as another one. dwOther is read only after the join.
    std::thread other([&] {
        while (!bLook) {
            std::this_thread::yield();
        }
        dwOther = platform::GetThreadEffectiveUserId();
    });
    {
        const CThreadTokenScope scope;
        // Stored in the global and not in a local handle, because the scope closes the token found
        // there when it ends.
        g_hThreadToken = platform::CreateTokenForAccount("nobody");
        ASSERT_NE(nullptr, g_hThreadToken);
        ASSERT_TRUE(platform::GetTokenIdentity(g_hThreadToken, &nobody));
        ASSERT_TRUE(ImpersonateToken(g_hThreadToken));
        EXPECT_EQ(nobody.dwUserId, platform::GetThreadEffectiveUserId());
        // Only this thread changed.
        bLook = true;
        other.join();
        EXPECT_EQ(dwServer, dwOther);
        // A thread it starts begins as the server once it drops what it inherited.
        DWORD dwStarted = 0;
        std::thread([&] {
            // A new thread may start with the identity of the thread that created it, here
            // "nobody", so it has to drop that first.
            platform::DropInheritedIdentity();
            dwStarted = platform::GetThreadEffectiveUserId();
        }).join();
        EXPECT_EQ(dwServer, dwStarted);
    }
    // Both effects of the scope's end are checked: the token is gone and the thread acts as the
    // server's user again.
    EXPECT_EQ(nullptr, g_hThreadToken);
    EXPECT_EQ(dwServer, platform::GetThreadEffectiveUserId());
}

}  // namespace
