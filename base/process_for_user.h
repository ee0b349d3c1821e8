// Starting child programs as the account the connection runs as: CreateProcessForUser.
//
// A child started from a thread that holds a token (g_hThreadToken: the site's run-as account
// or a user logged on with Basic credentials) runs as that token's account, through
// g_pfnCreateProcessAsUser, which ResolveLogonFunctions probes with the other logon functions.
// A server that runs as root never starts a program as root: without a token the child runs as
// the program account, an unprivileged account named by a configuration value ("nobody"
// unless changed). A server that does not run as root starts its children as itself.
//
// Every child gets the same small base environment instead of the server's whole one: PATH,
// TZ, LANG and LC_* as the server has them, HOME, USER and LOGNAME of the account it runs as.
//
// The program account's name is set at start (before any connection) and read under a mutex;
// its looked-up identity is cached under the same mutex. Nothing else is shared.
#pragma once

#include <vector>

#include "platform/identity.h"
#include "platform/process.h"
#include "platform/string.h"
#include "platform/types.h"

typedef DWORD (*CreateProcessAsUserFunction)(HANDLE hToken, const platform::ProcessStart& start,
                                             platform::ChildProcess* pChild);
extern CreateProcessAsUserFunction g_pfnCreateProcessAsUser;

namespace core {

inline constexpr char kDefaultProgramAccount[] = "nobody";

// Who a child started now from this thread runs as.
struct ChildAccount {
    enum class Kind { kServer, kThreadToken, kProgramAccount };
    Kind kind = Kind::kServer;
    platform::TokenIdentity identity;
};

// Sets the program account's name (empty: the default) and forgets the cached identity.
void SetProgramAccount(LPCSTR pszName);
CString GetProgramAccount();

// The account a child started from the calling thread runs as. FALSE with the last error when
// the server runs as root and neither the thread's token nor the program account can be used:
// no child must start then.
BOOL ResolveChildAccount(ChildAccount* pAccount);

// The base environment of a child that runs as identity (NAME=VALUE entries).
std::vector<CString> ChildEnvironmentBase(const platform::TokenIdentity& identity);

}  // namespace core

// Starts the program as ResolveChildAccount says (pAccount: an account already resolved for
// this start; NULL: resolved here). 0, or the error of the start (ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED for a program the account may not run ...).
DWORD CreateProcessForUser(const platform::ProcessStart& start, platform::ChildProcess* pChild,
                           const core::ChildAccount* pAccount = nullptr);
