// CreateProcessForUser, the program account and the children's base environment.
#include "base/process_for_user.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "base/holders.h"
#include "base/thread_heap.h"
#include "base/thread_token.h"
#include "platform/handles.h"

// ResolveChildAccount picks kThreadToken only when this is set, and CreateProcessForUser then
// calls it without a test; a ChildAccount filled in by hand must keep to the same rule.
CreateProcessAsUserFunction g_pfnCreateProcessAsUser = nullptr;

namespace core {
namespace {

std::mutex g_AccountLock;
CString* g_pProgramAccount = nullptr;  // guarded by g_AccountLock; process heap, kept
// Also guarded by g_AccountLock. It stays null after a failed lookup, so the next call tries
// again.
platform::TokenIdentity* g_pProgramIdentity = nullptr;

// The caller must hold g_AccountLock for as long as it uses the returned reference.
CString& ProgramAccountLocked() {
    if (g_pProgramAccount == nullptr) {
        CThreadHeapScope heap(0);
        g_pProgramAccount = new CString(kDefaultProgramAccount);
    }
    return *g_pProgramAccount;
}

BOOL LookUpProgramAccount(platform::TokenIdentity* pIdentity) {
    std::lock_guard<std::mutex> lock(g_AccountLock);
    if (g_pProgramIdentity == nullptr) {
        CHandleHolder token(platform::CreateTokenForAccount(ProgramAccountLocked()));
        if (token == 0) {
            return FALSE;
        }
        // Declared before pFound, so that on the failure path pFound is destroyed while this heap
        // scope still stands.
        CThreadHeapScope heap(0);
        auto pFound = std::make_unique<platform::TokenIdentity>();
        const BOOL bFound = platform::GetTokenIdentity(token, pFound.get());
        // Closed before SetLastError, so that closing the token cannot replace the error reported
        // below.
        token.Close();
        if (!bFound || pFound->dwUserId == 0) {
            SetLastError(ERROR_LOGON_FAILURE);  // never root
            return FALSE;
        }
        g_pProgramIdentity = pFound.release();
    }
    *pIdentity = *g_pProgramIdentity;
    return TRUE;
}

bool IsBaseName(const CString& entry) {
    // The '=' is part of each name, so "PATHEXT=x" does not pass as PATH; "LC_" is a bare prefix
    // and lets LC_ALL and LC_TIME through.
    static constexpr const char* kNames[] = {"PATH=", "TZ=", "LANG="};
    for (const char* pszName : kNames) {
        if (std::strncmp(entry, pszName, std::strlen(pszName)) == 0) {
            return true;
        }
    }
    return std::strncmp(entry, "LC_", 3) == 0;
}

}  // namespace

void SetProgramAccount(LPCSTR pszName) {
    std::lock_guard<std::mutex> lock(g_AccountLock);
    ProgramAccountLocked() = pszName != nullptr && *pszName ? pszName : kDefaultProgramAccount;
    // The cached identity belongs to the old name. Dropping it under the same lock keeps a lookup
    // from pairing the new name with the old account.
    if (g_pProgramIdentity != nullptr) {
        CThreadHeapScope heap(0);
        delete g_pProgramIdentity;
        g_pProgramIdentity = nullptr;
    }
}

CString GetProgramAccount() {
    std::lock_guard<std::mutex> lock(g_AccountLock);
    return ProgramAccountLocked();
}

BOOL ResolveChildAccount(ChildAccount* pAccount) {
    // The thread's token has first claim; when its identity cannot be read, the choice falls
    // through to the cases below.
    if (g_hThreadToken != 0 && g_pfnCreateProcessAsUser != nullptr &&
        platform::GetTokenIdentity(g_hThreadToken, &pAccount->identity)) {
        pAccount->kind = ChildAccount::Kind::kThreadToken;
        return TRUE;
    }
    if (platform::IsLogonSupported()) {
        // The kind is set before the lookup, so *pAccount may be used only after TRUE.
        pAccount->kind = ChildAccount::Kind::kProgramAccount;
        return LookUpProgramAccount(&pAccount->identity);
    }
    pAccount->kind = ChildAccount::Kind::kServer;
    platform::GetServerIdentity(&pAccount->identity);
    return TRUE;
}

std::vector<CString> ChildEnvironmentBase(const platform::TokenIdentity& identity) {
    std::vector<CString> entries;
    for (const CString& entry : platform::GetServerEnvironment()) {
        if (IsBaseName(entry)) {
            entries.push_back(entry);
        }
    }
    // IsBaseName lets none of these three through, so each appears once, with the child's values
    // and not the server's.
    entries.push_back("HOME=" + identity.strHome);
    entries.push_back("USER=" + identity.strUser);
    entries.push_back("LOGNAME=" + identity.strUser);
    return entries;
}

}  // namespace core

DWORD CreateProcessForUser(const platform::ProcessStart& start, platform::ChildProcess* pChild,
                           const core::ChildAccount* pAccount) {
    // Declared at function level because pAccount, and the start made from it, may point into it
    // until StartProcess returns.
    core::ChildAccount resolved;
    if (pAccount == nullptr) {
        if (!core::ResolveChildAccount(&resolved)) {
            return GetLastError();
        }
        pAccount = &resolved;
    }
    switch (pAccount->kind) {
        case core::ChildAccount::Kind::kThreadToken:
            return g_pfnCreateProcessAsUser(g_hThreadToken, start, pChild);
        case core::ChildAccount::Kind::kProgramAccount: {
            platform::ProcessStart asAccount = start;
            asAccount.pAccount = &pAccount->identity;
            return platform::StartProcess(asAccount, pChild);
        }
        case core::ChildAccount::Kind::kServer:
            break;
    }
    // The copy leaves the caller's start untouched, and clearing pAccount overrides an account it
    // may carry: the resolved kind decides.
    platform::ProcessStart asServer = start;
    asServer.pAccount = nullptr;
    return platform::StartProcess(asServer, pChild);
}
