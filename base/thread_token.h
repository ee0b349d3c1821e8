// The thread token: the account the current connection runs as, and the logon calls.
//
// g_hThreadToken is the token of the user for whom the calling thread's connection runs (the
// site's run-as account, or a user who logged on with Basic credentials), or 0 for the server's
// own identity. The thread owns it: a token replaced or dropped is closed. Impersonation, and
// the starting of child programs, use it. On fibers a scheduler saves and restores it around
// every switch, as it does for the thread heap.
//
// The logon functions, and the as-user process start of base/process_for_user.h
// (g_pfnCreateProcessAsUser), are resolved once at server start (ResolveLogonFunctions): each
// is probed, and one that reports ERROR_CALL_NOT_IMPLEMENTED counts as absent, which is the case
// whenever the server does not run as root (platform/identity.h). Without them logons fail and
// everything runs as the server.
//
// CThreadTokenScope ends a connection's identity on every way out: it closes the thread's
// token and returns the thread to the server's own identity.
//
// Nothing is shared but the function pointers, written before any server thread runs.
#pragma once

#include <functional>

#include "platform/types.h"

extern constinit thread_local HANDLE g_hThreadToken;

typedef BOOL (*LogonUserFunction)(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD type,
                                  DWORD provider, LPHANDLE phToken);
typedef BOOL (*ImpersonateFunction)(HANDLE hToken);

extern LogonUserFunction g_pfnLogonUser;
extern ImpersonateFunction g_pfnImpersonateLoggedOnUser;

// Looks the logon and impersonation functions up and probes them.
void ResolveLogonFunctions();

// How LogonAndImpersonate runs the logon itself, which may wait long (an authentication
// service, the pause after a wrong password): it runs the job given and returns once it is done.
typedef void (*LogonRunner)(const std::function<void()>& logon);

// Logs on (interactive, default provider) and impersonates the new token; the token the
// thread held before is closed. FALSE without the logon function, on a failed logon or a
// failed impersonation (the thread keeps its identity and token then). The logon runs through
// pfnRun when given (a connection fiber's caller hands it to a helper thread), else on the
// calling thread; the impersonation always happens on the calling thread.
BOOL LogonAndImpersonate(LPCSTR user, LPCSTR domain, LPCSTR password, LogonRunner pfnRun = nullptr);

// The logon function when it exists; otherwise *phToken = 0 and FALSE.
BOOL LogonUserIfAvailable(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD dwType,
                          DWORD dwProvider, HANDLE* phToken);

// Impersonates hToken; FALSE when the function does not exist or the call fails.
BOOL ImpersonateToken(HANDLE hToken);

// Closes the thread's token and returns the thread to the server's own identity.
void ResetThreadToken();

class CThreadTokenScope {
  public:
    CThreadTokenScope() = default;
    ~CThreadTokenScope() { ResetThreadToken(); }
    CThreadTokenScope(const CThreadTokenScope&) = delete;
    CThreadTokenScope& operator=(const CThreadTokenScope&) = delete;
};
