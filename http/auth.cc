/*
 * Turns the Authorization value of a request into an identity. AuthenticateRequest decodes the
 * pair, tries a system logon when the site asks for it, and otherwise checks the user map;
 * m_strAuthUser is filled on success, so an empty one means anonymous. A logon also changes the
 * identity of the thread and sets m_bLoggedOn, which RestoreConnectionIdentity reads to undo that
 * change before the connection's next request.
 */
#include "http/auth.h"

#include "base/base64.h"
#include "base/shared_setting.h"
#include "base/thread_token.h"
#include "config/string_map.h"
#include "fibers/helper_threads.h"
#include "http/http_service.h"
#include "http/request.h"
#include "platform/handles.h"
#include "server/connection_stream.h"
#include "templates/text_utilities.h"

namespace http {

void SplitCredentials(LPCSTR decoded, CString& user, CString& password) {
    LPCSTR cursor = decoded != nullptr ? decoded : "";
    ExtractNextToken(user, &cursor, kCredentialDelimiters);
    ExtractNextToken(password, &cursor, kCredentialDelimiters);
}

bool AreCredentialsClean(const CString& decoded) {
    // Runs over the stored length, since a loop that ended at the first NUL could not find one.
    for (int i = 0; i < decoded.GetLength(); ++i) {
        const char c = decoded[i];
        if (c == '\0' || c == '\r' || c == '\n') {
            return false;
        }
    }
    return true;
}

bool DecodeBasicCredentials(LPCSTR value, CString& user, CString& password, CString* pScheme) {
    // Emptied first, so that both early returns leave no old pair behind.
    user.Empty();
    password.Empty();
    LPCSTR cursor = value != nullptr ? value : "";
    CString scheme;
    ExtractNextToken(scheme, &cursor, kAuthorizationBlanks);
    // Handed out before the scheme is tested, so the caller also learns of a scheme that is not
    // accepted.
    if (pScheme != nullptr) {
        *pScheme = scheme;
    }
    if (scheme.CompareNoCase(kBasicScheme) != 0) {
        return false;
    }
    CString encoded;
    ExtractNextToken(encoded, &cursor, kAuthorizationBlanks);
    CString decoded;
    DecodeBase64(decoded, encoded);
    // Must come before the split, which takes a C string and would stop at a NUL.
    if (!AreCredentialsClean(decoded)) {
        return false;
    }
    SplitCredentials(decoded, user, password);
    return true;
}

bool CheckBasicCredentials(CRegStringMap& users, LPCSTR value, CString& user, CString& password,
                           CVariableScope* pScope) {
    if (!DecodeBasicCredentials(value, user, password)) {
        return false;
    }
    // CheckClientCredentials pays for an unknown (or empty) user as for a wrong password.
    return users.CheckClientCredentials(user, password, pScope) != FALSE;
}

}  // namespace http

void CHttpService::AuthenticateRequest(CConnectionStream* pConn, CHttpRequest* pReq) {
    if (pReq->m_strAuthorization.IsEmpty()) {
        return;
    }
    if (!http::DecodeBasicCredentials(pReq->m_strAuthorization, pReq->m_strUser,
                                      pReq->m_strPassword, &pReq->m_strAuthScheme)) {
        return;  // the request stays anonymous
    }

    if (core::LoadSetting(m_bLogonAsUser) && !pReq->m_strUser.IsEmpty()) {
        const CString domain = GetLogonDomain();
        // The logon may wait long (a wrong password costs a pause): a connection fiber hands
        // it to a helper thread and parks meanwhile.
        if (LogonAndImpersonate(
                pReq->m_strUser, domain, pReq->m_strPassword,
                [](const std::function<void()>& logon) { core::RunBlocking(logon); })) {
            pReq->m_strAuthUser = pReq->m_strUser;
            pReq->m_bLoggedOn = TRUE;
        }
    }
    // Reached with an empty name when the logon was not tried or failed, so a user unknown to the
    // system can still be accepted by the site's map.
    if (pReq->m_strAuthUser.IsEmpty()) {
        // A check template is expanded in the request scope and may read request variables, so
        // these are bound before the check; without a template, setting up the scope is enough.
        if (m_Users.HasCheckTemplate() || m_Groups.HasCheckTemplate()) {
            BindRequestVariables(pConn, pReq);
        } else {
            InitRequestScope(pReq);
        }
        if (m_Users.CheckClientCredentials(pReq->m_strUser, pReq->m_strPassword, &pReq->m_Scope)) {
            pReq->m_strAuthUser = pReq->m_strUser;
        }
    }
}

BOOL CHttpService::RestoreConnectionIdentity(CHttpRequest* pReq) {
    if (!pReq->m_bLoggedOn) {
        return TRUE;
    }
    // Cleared at once, so a second call for the same request changes nothing.
    pReq->m_bLoggedOn = FALSE;
    ResetThreadToken();
    // When the connection runs as the site's account, act as it again or end the connection.
    // The account and its token are read together, under the lock a reload holds.
    HANDLE hToken = 0;
    {
        CCountedLockHolder lock(&m_Lock);
        if (!UsesLogonAccount()) {
            // Without a logon account, dropping the user's token above was all that was needed.
            return TRUE;
        }
        // The thread gets a handle of its own, which does not depend on m_hLogonToken once the
        // lock is released.
        if (m_hLogonToken == 0 ||
            !DuplicateHandle(GetCurrentProcess(), m_hLogonToken, GetCurrentProcess(), &hToken, 0,
                             FALSE, DUPLICATE_SAME_ACCESS)) {
            hToken = 0;
        }
    }
    if (hToken == 0) {
        return FALSE;
    }
    g_hThreadToken = hToken;
    return ImpersonateToken(hToken);
}
