// Logon tokens and per-thread impersonation.
#include "platform/identity.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/handles.h"

namespace {

TEST(IdentityTest, LogonsFailForUnknownAccountsAndMissingArguments) {
    // Starts as a non-null value, so the check below proves that a failed logon overwrites the
    // caller's handle with null.
    HANDLE hToken = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(LogonUserA("no-such-account-here", nullptr, "x", LOGON32_LOGON_INTERACTIVE,
                            LOGON32_PROVIDER_DEFAULT, &hToken));
    EXPECT_EQ(nullptr, hToken);
    // The expected code depends on whether this process can do logons at all. Where it cannot, the
    // call reports that it is not implemented, whatever the arguments are.
    EXPECT_EQ(platform::IsLogonSupported() ? ERROR_LOGON_FAILURE : ERROR_CALL_NOT_IMPLEMENTED,
              GetLastError());
    EXPECT_FALSE(LogonUserA(nullptr, nullptr, nullptr, 0, 0, &hToken));
    EXPECT_EQ(platform::IsLogonSupported() ? ERROR_INVALID_PARAMETER : ERROR_CALL_NOT_IMPLEMENTED,
              GetLastError());
}

TEST(IdentityTest, AWrongPasswordGivesNoToken) {
    if (!platform::IsLogonSupported()) {
        GTEST_SKIP() << "logons need root";
    }
    HANDLE hToken = nullptr;
    // The account exists, so it is the password that makes this fail. The error is the same one an
    // unknown account gives, so a caller cannot tell the two cases apart.
    EXPECT_FALSE(LogonUserA("root", nullptr, "certainly not the password",
                            LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &hToken));
    EXPECT_EQ(nullptr, hToken);
    EXPECT_EQ(ERROR_LOGON_FAILURE, GetLastError());
}

TEST(IdentityTest, ImpersonationChangesTheCallingThreadOnlyUntilRevert) {
    if (!platform::IsLogonSupported()) {
        // Without logon support impersonation is refused, yet RevertToSelf still succeeds, so code
        // may revert without first asking whether impersonation is possible.
        EXPECT_FALSE(ImpersonateLoggedOnUser(nullptr));
        EXPECT_EQ(ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
        EXPECT_TRUE(RevertToSelf());
        return;
    }
    const HANDLE hToken = platform::CreateTokenForAccount("nobody");
    ASSERT_NE(nullptr, hToken);
    platform::TokenIdentity identity;
    ASSERT_TRUE(platform::GetTokenIdentity(hToken, &identity));
    EXPECT_EQ("nobody", identity.strUser.Str());
    // Read before the worker starts: this is the identity the worker must return to and the one
    // this thread must still have at the end.
    const DWORD dwServer = platform::GetThreadEffectiveUserId();
    std::thread worker([&] {
        // A failed ASSERT inside the lambda leaves only the lambda, so the outer test still
        // reaches the join.
        ASSERT_TRUE(ImpersonateLoggedOnUser(hToken));
        EXPECT_EQ(identity.dwUserId, platform::GetThreadEffectiveUserId());
        // A second impersonation replaces the first.
        ASSERT_TRUE(ImpersonateLoggedOnUser(hToken));
        EXPECT_EQ(identity.dwUserId, platform::GetThreadEffectiveUserId());
        EXPECT_TRUE(RevertToSelf());
        EXPECT_EQ(dwServer, platform::GetThreadEffectiveUserId());
    });
    // The worker uses the token and the identity by reference, so it must end before the token is
    // closed.
    worker.join();
    EXPECT_EQ(dwServer, platform::GetThreadEffectiveUserId());
    CloseHandle(hToken);
}

TEST(IdentityTest, OnlyTokensAreImpersonated) {
    if (!platform::IsLogonSupported()) {
        GTEST_SKIP() << "logons need root";
    }
    EXPECT_FALSE(ImpersonateLoggedOnUser(nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    platform::TokenIdentity identity;
    // A process handle is not a token, so it is turned down for its kind and not for being null.
    EXPECT_FALSE(platform::GetTokenIdentity(GetCurrentProcess(), &identity));
    EXPECT_EQ(nullptr, platform::CreateTokenForAccount("no-such-account-here"));
}

}  // namespace
