// Basic credentials: the split of a decoded "user:password" text, the keywords, and the one
// decoding and check the HTTP service, the chat and the proxy all use.
//
// CHttpService::AuthenticateRequest (auth.cc) decodes the Authorization value of a request
// whose scheme is Basic (any letter case), tries the pair as a system logon when the site asks
// for it, then against the site's user map (and its parents); an unknown user costs as much as
// a wrong password (config/dummy_password.h), and decoded credentials holding NUL, CR or LF
// are refused. A logon leaves the thread acting
// as the user until RestoreConnectionIdentity puts back the connection's own identity, which
// ServeRequests does before the next request of a kept-alive connection. Credentials that fail
// leave the request anonymous. Stateless helpers; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

class CRegStringMap;
class CVariableScope;

namespace http {

inline constexpr char kBasicScheme[] = "Basic";
// Separates the scheme and the credentials of an Authorization value.
inline constexpr char kAuthorizationBlanks[] = " \t";
// Separates the user name and the password of decoded credentials.
inline constexpr char kCredentialDelimiters[] = ":";

// Splits decoded credentials: leading delimiters are skipped, each token ends at the next one.
void SplitCredentials(LPCSTR decoded, CString& user, CString& password);

// False when decoded credentials hold a NUL, CR or LF anywhere: such a pair is refused whole
// (a NUL would otherwise cut the password short, "alice:secret\0xyz" passing as alice's).
bool AreCredentialsClean(const CString& decoded);

// Takes the credentials of an Authorization (or Proxy-Authorization) value: true with user and
// password when the scheme is Basic (any letter case) and the decoded pair is clean; false, with
// both emptied, otherwise. The scheme as sent goes to pScheme when given.
bool DecodeBasicCredentials(LPCSTR value, CString& user, CString& password,
                            CString* pScheme = nullptr);

// DecodeBasicCredentials, then the pair against users (and its parents; the check template is
// expanded in pScope): true when accepted. An unknown user costs as much as a wrong password.
bool CheckBasicCredentials(CRegStringMap& users, LPCSTR value, CString& user, CString& password,
                           CVariableScope* pScope);

}  // namespace http
