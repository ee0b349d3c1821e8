// Logon functions resolved at start, and the per-thread token.
#include "base/thread_token.h"

#include "base/holders.h"
#include "base/process_for_user.h"
#include "platform/handles.h"
#include "platform/identity.h"

// Zero means that the thread holds no token. LogonAndImpersonate stores an owned handle here, and
// ResetThreadToken closes it.
constinit thread_local HANDLE g_hThreadToken = 0;

LogonUserFunction g_pfnLogonUser = nullptr;
ImpersonateFunction g_pfnImpersonateLoggedOnUser = nullptr;

void ResolveLogonFunctions() {
    // Each function is called once with empty arguments: "not implemented" means absent.
    g_pfnLogonUser = &LogonUserA;
    HANDLE hProbe = 0;
    // Clears an old error first, so that a leftover "not implemented" cannot make a present
    // function look absent. Failing with some other error, as empty arguments normally do, keeps
    // the pointer.
    SetLastError(0);
    if (!g_pfnLogonUser(nullptr, nullptr, nullptr, 0, 0, &hProbe) &&
        GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        g_pfnLogonUser = nullptr;
    }
    if (hProbe != 0) {
        CloseHandle(hProbe);
    }
    g_pfnImpersonateLoggedOnUser = &ImpersonateLoggedOnUser;
    SetLastError(0);
    if (!g_pfnImpersonateLoggedOnUser(0) && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        g_pfnImpersonateLoggedOnUser = nullptr;
    }
    g_pfnCreateProcessAsUser = &CreateProcessAsUserA;
    platform::ChildProcess probe;
    // This function returns its error code directly, so the last error is neither cleared nor
    // read.
    if (g_pfnCreateProcessAsUser(0, platform::ProcessStart(), &probe) ==
        ERROR_CALL_NOT_IMPLEMENTED) {
        g_pfnCreateProcessAsUser = nullptr;
    }
}

BOOL LogonUserIfAvailable(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD dwType,
                          DWORD dwProvider, HANDLE* phToken) {
    if (g_pfnLogonUser == nullptr) {
        // The caller's handle is cleared so that it never keeps an old value after this failure.
        if (phToken != nullptr) {
            *phToken = 0;
        }
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    return g_pfnLogonUser(user, domain, password, dwType, dwProvider, phToken);
}

BOOL ImpersonateToken(HANDLE hToken) {
    if (g_pfnImpersonateLoggedOnUser == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    return g_pfnImpersonateLoggedOnUser(hToken);
}

BOOL LogonAndImpersonate(LPCSTR user, LPCSTR domain, LPCSTR password, LogonRunner pfnRun) {
    const LogonUserFunction pfnLogonUser = g_pfnLogonUser;
    if (pfnLogonUser == nullptr) {
        return FALSE;
    }
    HANDLE hToken = 0;
    BOOL bLoggedOn = FALSE;
    DWORD dwError = ERROR_SUCCESS;
    // The job writes to this call's locals by reference, so pfnRun must not return before it is
    // done. The error is read inside the job because the last error belongs to the thread that ran
    // the logon.
    const std::function<void()> logon = [&] {
        bLoggedOn = pfnLogonUser(user, domain, password, LOGON32_LOGON_INTERACTIVE,
                                 LOGON32_PROVIDER_DEFAULT, &hToken);
        dwError = GetLastError();
    };
    if (pfnRun != nullptr) {
        pfnRun(logon);
    } else {
        logon();
    }
    if (!bLoggedOn) {
        SetLastError(dwError);  // the logon's reason, also when it ran on another thread
        return FALSE;
    }
    // From here the holder owns the new token and closes it if the impersonation fails.
    CHandleHolder token(hToken);
    if (!ImpersonateToken(token)) {
        return FALSE;
    }
    // Takes over the old token only after the impersonation has succeeded, so a failure leaves
    // g_hThreadToken untouched. The old handle is closed on return, when the new one is already in
    // place.
    const CHandleHolder previous(g_hThreadToken);
    g_hThreadToken = token.Detach();
    return TRUE;
}

void ResetThreadToken() {
    if (g_hThreadToken != 0) {
        CloseHandle(g_hThreadToken);
        g_hThreadToken = 0;
    }
    // Runs even without a stored token, which also ends an impersonation begun by ImpersonateToken
    // alone.
    RevertToSelf();
}
