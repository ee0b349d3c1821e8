// Logons through PAM and per-thread credentials through raw system calls.
#include "platform/identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#ifdef PORTOLAN_HAVE_PAM
#include <security/pam_appl.h>
#endif

#include "platform/handles.h"
#include "platform/heap.h"

namespace platform {
namespace {

// The identity is const, so threads sharing a token read it without a lock. The shared_ptr from
// LookupObjectAs keeps the object alive while a caller still reads it.
class TokenObject : public KernelObject {
  public:
    explicit TokenObject(TokenIdentity identity) : m_Identity(std::move(identity)) {}
    bool IsWaitable() const override { return false; }
    const TokenIdentity& Identity() const { return m_Identity; }

  private:
    const TokenIdentity m_Identity;
};

// The identity the process started with, to which RevertToSelf returns.
struct ServerIdentity {
    gid_t egid = 0;
    std::vector<gid_t> groups;
};

// The static is filled once, on the first call, even when threads race for it. It records the
// credentials of the thread that makes that call, so the call has to come before that thread
// impersonates.
const ServerIdentity& OwnIdentity() {
    static const ServerIdentity* const s_pIdentity = [] {
        ProcessHeapScope heap;         // never from a worker's heap, which goes with the worker
        auto* p = new ServerIdentity;  // never destroyed: threads may revert during exit
        p->egid = ::getegid();
        // With size 0 getgroups only reports the number of groups. The second call fills the
        // vector and its own result sets the final size; if it fails, the list is empty.
        const int n = ::getgroups(0, nullptr);
        if (n > 0) {
            p->groups.resize(static_cast<size_t>(n));
            const int m = ::getgroups(n, p->groups.data());
            p->groups.resize(m > 0 ? static_cast<size_t>(m) : 0);
        }
        return p;
    }();
    return *s_pIdentity;
}

// Becomes true only when ImpersonateLoggedOnUser succeeds. It starts false on every new thread,
// even one whose creator was impersonating.
thread_local bool t_bImpersonating = false;
// The calling thread's effective user id as last set or read (-1: not known yet). Every change
// of a thread's credentials goes through SetThreadCredentials, which forgets it.
constinit thread_local long long t_nEffectiveUserId = -1;

std::mutex& ServiceNameLock() {
    static std::mutex* const s_pLock = new std::mutex;
    return *s_pLock;
}
// The reference may be used only while ServiceNameLock is held, since SetLogonServiceName can
// replace the text from another thread.
std::string& ServiceName() {
    static std::string* const s_pName = [] {
        ProcessHeapScope heap;
        return new std::string("portolan");
    }();
    return *s_pName;
}

// The server's identity, taken when the program starts (before any thread impersonates).
[[maybe_unused]] const ServerIdentity& g_OwnIdentityAtStart = OwnIdentity();

// The calling thread's credentials only (the C library's wrappers would change all threads).
bool SetThreadCredentials(uid_t euid, gid_t egid, const std::vector<gid_t>& groups) {
    // Forgotten before the first system call, because a failure part way can leave some ids
    // already changed; the next GetThreadEffectiveUserId then asks the kernel.
    t_nEffectiveUserId = -1;
    // Become root again first, so that the group calls are allowed.
    if (::syscall(SYS_setresuid, -1, 0, -1) != 0) {
        return false;
    }
    // An empty list passes a count of 0, which drops all supplementary groups instead of keeping
    // the previous user's.
    if (::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) != 0 ||
        ::syscall(SYS_setresgid, -1, egid, -1) != 0) {
        return false;
    }
    // The user id goes last, because a thread whose effective id is no longer 0 may not change its
    // groups. The -1 arguments keep the real and saved ids, which is what lets a later switch
    // become root again. For euid 0 the first call has already done this step.
    return euid == 0 || ::syscall(SYS_setresuid, -1, euid, -1) == 0;
}

// User id 0 can be passed outright: each caller gets here only after the real user id was found to
// be 0.
bool RestoreOwnCredentials() {
    const ServerIdentity& own = OwnIdentity();
    return SetThreadCredentials(0, own.egid, own.groups);
}

bool LookUpAccount(LPCSTR pszUser, TokenIdentity* pIdentity) {
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* pResult = nullptr;
    // An unknown user is not an error for getpwnam_r: it returns 0 and leaves pResult null, so
    // both are tested.
    if (::getpwnam_r(pszUser, &pw, buffer.data(), buffer.size(), &pResult) != 0 ||
        pResult == nullptr) {
        return false;
    }
    // The pointers in pw lead into buffer, which therefore has to live until the last getgrouplist
    // call below.
    pIdentity->strUser = pw.pw_name;
    pIdentity->dwUserId = pw.pw_uid;
    pIdentity->dwGroupId = pw.pw_gid;
    pIdentity->strHome = pw.pw_dir;
    int nGroups = 64;
    std::vector<gid_t> groups(static_cast<size_t>(nGroups));
    // nGroups goes in as the capacity and comes back as the number found. For a user in 100 groups
    // the first call fails with nGroups set to 100, and the second succeeds with a vector of that
    // size.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &nGroups) < 0) {
        groups.resize(static_cast<size_t>(nGroups));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &nGroups) < 0) {
            nGroups = 0;
        }
    }
    groups.resize(static_cast<size_t>(nGroups));
    pIdentity->groups.assign(groups.begin(), groups.end());
    // When both group calls failed, the token still carries the account's primary group.
    if (pIdentity->groups.empty()) {
        pIdentity->groups.push_back(pw.pw_gid);
    }
    return true;
}

#ifdef PORTOLAN_HAVE_PAM
// Borrows both strings; they and this struct must outlive the PAM calls that run Converse.
struct Conversation {
    const char* pszUser;
    const char* pszPassword;
};

char* DuplicateForPam(const char* psz) {
    const size_t n = std::strlen(psz);
    char* p = static_cast<char*>(std::malloc(n + 1));  // PAM frees the replies with free()
    if (p != nullptr) {
        std::memcpy(p, psz, n + 1);
    }
    return p;
}

// Chooses the answer by the prompt's echo style, not its text: hidden input gets the password,
// visible input the user name. On success PAM owns the array and its strings; on failure
// everything allocated here is freed here and *ppReplies is not written.
int Converse(int nMessages, const struct pam_message** ppMessages, struct pam_response** ppReplies,
             void* pData) {
    const Conversation* pConversation = static_cast<const Conversation*>(pData);
    if (nMessages <= 0) {
        return PAM_CONV_ERR;
    }
    // calloc leaves every resp null, which marks a message without an answer and lets the cleanup
    // loop tell which entries hold a string.
    auto* pReplies = static_cast<pam_response*>(
        std::calloc(static_cast<size_t>(nMessages), sizeof(pam_response)));
    if (pReplies == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < nMessages; ++i) {
        const char* pszAnswer = nullptr;
        switch (ppMessages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                pszAnswer = pConversation->pszPassword;
                break;
            case PAM_PROMPT_ECHO_ON:
                pszAnswer = pConversation->pszUser;
                break;
            default:
                break;  // information and error texts need no answer
        }
        if (pszAnswer != nullptr) {
            pReplies[i].resp = DuplicateForPam(pszAnswer);
            if (pReplies[i].resp == nullptr) {
                for (int j = 0; j < i; ++j) {
                    if (pReplies[j].resp != nullptr) {
                        std::memset(pReplies[j].resp, 0, std::strlen(pReplies[j].resp));
                        std::free(pReplies[j].resp);
                    }
                }
                std::free(pReplies);
                return PAM_BUF_ERR;
            }
        }
    }
    *ppReplies = pReplies;
    return PAM_SUCCESS;
}

bool CheckPassword(LPCSTR pszUser, LPCSTR pszPassword) {
    std::string strService;
    {
        // The name is copied so that the lock is released before PAM runs, which may take long.
        std::lock_guard<std::mutex> lock(ServiceNameLock());
        strService = ServiceName();
    }
    Conversation conversation{pszUser, pszPassword};
    const struct pam_conv conv = {&Converse, &conversation};
    pam_handle_t* pHandle = nullptr;
    if (::pam_start(strService.c_str(), pszUser, &conv, &pHandle) != PAM_SUCCESS) {
        return false;
    }
    int nResult = ::pam_authenticate(pHandle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (nResult == PAM_SUCCESS) {
        // A correct password is not enough: account management can still refuse, for example, an
        // expired account.
        nResult = ::pam_acct_mgmt(pHandle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    }
    ::pam_end(pHandle, nResult);
    return nResult == PAM_SUCCESS;
}
#else
bool CheckPassword(LPCSTR, LPCSTR) {
    return false;
}
#endif

}  // namespace

BOOL IsLogonSupported() {
#ifdef PORTOLAN_HAVE_PAM
    // Asks for the real user id, which impersonation leaves at 0, so an impersonating thread can
    // still log on another user.
    return ::getuid() == 0 ? TRUE : FALSE;
#else
    return FALSE;
#endif
}

BOOL GetTokenIdentity(HANDLE hToken, TokenIdentity* pIdentity) {
    const std::shared_ptr<TokenObject> pToken = LookupObjectAs<TokenObject>(hToken);
    if (!pToken) {
        return FALSE;
    }
    *pIdentity = pToken->Identity();
    return TRUE;
}

DWORD GetThreadEffectiveUserId() {
    // long long holds every 32-bit user id as a non-negative number, so -1 cannot clash with a
    // real one.
    if (t_nEffectiveUserId < 0) {
        uid_t ruid = 0;
        uid_t euid = 0;
        uid_t suid = 0;
        ::syscall(SYS_getresuid, &ruid, &euid, &suid);
        t_nEffectiveUserId = euid;
    }
    return static_cast<DWORD>(t_nEffectiveUserId);
}

// A new Linux thread inherits its creator's credentials but not its thread-local flag. A thread
// started by one impersonating user 1000 thus has effective id 1000 with the flag false, and is
// put back here; a thread that impersonates by its own call is left alone.
void DropInheritedIdentity() {
    if (t_bImpersonating || ::getuid() != 0) {
        return;
    }
    if (GetThreadEffectiveUserId() != 0) {
        RestoreOwnCredentials();
    }
}

void SetLogonServiceName(LPCSTR pszService) {
    // The assignment may allocate, and the text must outlive the calling thread's private heap.
    ProcessHeapScope heap;
    std::lock_guard<std::mutex> lock(ServiceNameLock());
    ServiceName() = pszService != nullptr && *pszService != '\0' ? pszService : "portolan";
}

// Makes a token from the account database alone, with no password check; the caller answers for
// the user's identity.
HANDLE CreateTokenForAccount(LPCSTR pszUser) {
    if (!IsLogonSupported()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return 0;
    }
    TokenIdentity identity;
    if (pszUser == nullptr || *pszUser == '\0' || !LookUpAccount(pszUser, &identity)) {
        SetLastError(ERROR_LOGON_FAILURE);
        return 0;
    }
    ProcessHeapScope heap;  // a kernel object: any thread may hold it longest
    return RegisterObject(std::make_shared<TokenObject>(std::move(identity)));
}

}  // namespace platform

BOOL LogonUserA(LPCSTR lpszUsername, LPCSTR, LPCSTR lpszPassword, DWORD, DWORD, LPHANDLE phToken) {
    // Cleared before any check, so every failure leaves 0 in the caller's handle.
    if (phToken != nullptr) {
        *phToken = 0;
    }
    if (!platform::IsLogonSupported()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    if (lpszUsername == nullptr || *lpszUsername == '\0' || lpszPassword == nullptr ||
        phToken == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::TokenIdentity identity;
    // An unknown account and a wrong password give the same error, so the caller cannot tell them
    // apart.
    if (!platform::LookUpAccount(lpszUsername, &identity) ||
        !platform::CheckPassword(lpszUsername, lpszPassword)) {
        SetLastError(ERROR_LOGON_FAILURE);
        return FALSE;
    }
    *phToken =
        platform::RegisterObject(std::make_shared<platform::TokenObject>(std::move(identity)));
    return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
    if (!platform::IsLogonSupported()) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    const std::shared_ptr<platform::TokenObject> pToken =
        platform::LookupObjectAs<platform::TokenObject>(hToken);
    if (!pToken) {
        return FALSE;
    }
    platform::OwnIdentity();  // remember the server's groups before the first change
    const platform::TokenIdentity& identity = pToken->Identity();
    const std::vector<gid_t> groups(identity.groups.begin(), identity.groups.end());
    if (!platform::SetThreadCredentials(identity.dwUserId, identity.dwGroupId, groups)) {
        // Saved first, because the system calls in RestoreOwnCredentials may overwrite errno.
        const int nErrno = errno;
        platform::RestoreOwnCredentials();
        platform::t_bImpersonating = false;
        SetLastError(nErrno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::t_bImpersonating = true;
    return TRUE;
}

BOOL RevertToSelf() {
    // A call without a matching impersonation succeeds and changes nothing.
    if (!platform::t_bImpersonating) {
        return TRUE;
    }
    // On failure the flag stays true, so a later call tries again.
    if (!platform::RestoreOwnCredentials()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    platform::t_bImpersonating = false;
    return TRUE;
}
