// Logon tokens and per-thread impersonation: LogonUserA, ImpersonateLoggedOnUser, RevertToSelf.
//
// A logon checks an account's password through PAM and returns a token: a kernel object of the
// handle table (platform/handles.h) that records the account's user id, group id and
// supplementary groups. Impersonating a token changes the calling thread's effective
// credentials only (raw setresuid / setresgid / setgroups system calls act on one thread,
// unlike the C library's wrappers, which change every thread), keeping the real and saved ids
// so that RevertToSelf returns the thread to the server's own identity.
//
// This works only while the server runs as root. Otherwise the three calls fail with
// ERROR_CALL_NOT_IMPLEMENTED (120), which the server treats as a system without them (its
// probe at start clears the function pointers) and runs everything as its own, unprivileged
// identity. A token is never made for an account whose password check failed, and a thread
// whose impersonation fails keeps the identity it had.
//
// No locks: the calls act on the calling thread; tokens are immutable once made.
#pragma once

#include <vector>

#include "platform/string.h"
#include "platform/types.h"

constexpr DWORD LOGON32_LOGON_INTERACTIVE = 2;
constexpr DWORD LOGON32_LOGON_NETWORK = 3;
constexpr DWORD LOGON32_PROVIDER_DEFAULT = 0;

// Checks user's password through PAM and makes a token for the account. lpszDomain is not
// used (accounts are local). FALSE with the last error: ERROR_LOGON_FAILURE for a wrong
// password or an unknown or locked account, ERROR_INVALID_PARAMETER for missing arguments,
// ERROR_CALL_NOT_IMPLEMENTED when the server does not run as root.
BOOL LogonUserA(LPCSTR lpszUsername, LPCSTR lpszDomain, LPCSTR lpszPassword, DWORD dwLogonType,
                DWORD dwLogonProvider, LPHANDLE phToken);
// Makes the calling thread act as the token's account (effective ids and groups).
BOOL ImpersonateLoggedOnUser(HANDLE hToken);
// Returns the calling thread to the server's own identity. TRUE also when it was not
// impersonating.
BOOL RevertToSelf();

namespace platform {

// What a token stands for; child-process code uses it to start a program as the account.
struct TokenIdentity {
    CString strUser;
    DWORD dwUserId = 0;
    DWORD dwGroupId = 0;
    std::vector<DWORD> groups;  // supplementary groups, the primary group among them
    CString strHome;
};

// TRUE while logons and impersonation are possible (the process runs as root).
BOOL IsLogonSupported();
// The account behind a token; FALSE (ERROR_INVALID_HANDLE) when hToken is not one.
BOOL GetTokenIdentity(HANDLE hToken, TokenIdentity* pIdentity);
// The calling thread's effective user id (changed by impersonation).
DWORD GetThreadEffectiveUserId();
// A thread started by an impersonating thread inherits that identity (Linux copies the
// credentials to a new thread; the original platform starts every thread as the process).
// Returns the calling thread to the server's own identity when it runs as another one without
// having impersonated itself. Threads that must run as the server call it first.
void DropInheritedIdentity();
// The PAM service name that logons use ("portolan" unless changed; PAM falls back to its
// "other" configuration when the system has no file for it).
void SetLogonServiceName(LPCSTR pszService);

// A token for a local account without a password check, for callers that established the
// account by other means (the server's tests). Needs root like the rest; 0 with the last error.
HANDLE CreateTokenForAccount(LPCSTR pszUser);

}  // namespace platform
