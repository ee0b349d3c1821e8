// The environment of CGI programs: variable names from header names, the Accept list, and the
// environment map with its block.
//
// MakeCgiVariableName and CollectAcceptTypes are shared with the extension host. A header
// name becomes an HTTP_ variable only when it is made of token characters, so a name can
// never carry '=' or a control character into the environment; Authorization and
// Proxy-Authorization never become variables (the credentials reach a program as REMOTE_USER
// and the password variable only), nor does a Proxy header (HTTP_PROXY is read by many
// programs as their proxy setting).
//
// CCgiEnvironment is the map the variables are collected in: a later value replaces an earlier
// one of the same name, in place. No state beyond the object; no locks.
#pragma once

#include <utility>
#include <vector>

#include "platform/string.h"
#include "platform/types.h"

// out = the name upper-cased (ASCII), every '-' turned into '_'.
void MakeCgiVariableName(CString& out, LPCSTR headerName);

// out = the fixed start text, then for every Accept line of the header block (any letter
// case) and every comma-separated item of it ',' and the item's media type (up to any ';',
// without blanks).
void CollectAcceptTypes(CString& out, LPCSTR headerBlock);

class CCgiEnvironment {
  public:
    // Sets name=value, replacing the value of an entry of that name where it stands.
    void Set(LPCSTR name, LPCSTR value);
    // Adds NAME=VALUE entries (the base environment of a child).
    void AddEntries(const std::vector<CString>& entries);
    // The value of name, or NULL.
    const CString* Find(LPCSTR name) const;
    const std::vector<std::pair<CString, CString>>& Entries() const { return m_Entries; }

  private:
    std::vector<std::pair<CString, CString>> m_Entries;
};

// The NAME=VALUE entries in the map's order, as the child's environment.
std::vector<CString> BuildEnvironmentBlock(const CCgiEnvironment& map);

namespace http {

// The start text of CollectAcceptTypes.
inline constexpr char kAcceptTypesStart[] = "text/html,text/plain";

// TRUE when a request header of this name may reach a program (as an HTTP_ variable or in the
// Windows-CGI Extra Headers): a token name, and not one of the credential headers.
BOOL IsForwardableHeader(LPCSTR name);

}  // namespace http
