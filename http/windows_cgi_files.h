// The files of a Windows-CGI run: the profile, the form fields read back from the content file,
// and what a profile can hold.
//
// CWindowsCgiProfile writes entries through the profile service (platform/profile.h), which
// refuses keys and values that could add lines of their own; such an entry is left out, any
// other failure makes the whole profile fail. ReadFormFields walks an URL-encoded body in the
// content file field by field, holding at most one value (64 KB) at a time; a value of 64 KB or
// more is reported by its offset and length only. Stateless apart from the objects; no locks.
#pragma once

#include <functional>

#include "platform/string.h"
#include "platform/types.h"

namespace http {

// The name prefix of a run's private directory (platform/private_files.h).
inline constexpr char kWindowsCgiPrefix[] = "pwc";
inline constexpr int kProfileLiteralLimit = 255;     // a shorter value may stand in the profile
inline constexpr int kProfileExternalLimit = 65536;  // a shorter value gets a file of its own

class CWindowsCgiProfile {
  public:
    explicit CWindowsCgiProfile(const CString& path) : m_strPath(path) {}
    void Put(LPCSTR section, LPCSTR key, LPCSTR value);
    BOOL Ok() const { return m_bOk; }

  private:
    CString m_strPath;
    BOOL m_bOk = TRUE;
};

struct FormField {
    CString strKey;         // decoded name, "_n" added from its second occurrence on
    CString strValue;       // decoded value (empty for a huge one)
    long long nOffset = 0;  // where the raw value starts in the content file
    long long nRawLength = 0;
    bool bHuge = false;  // the raw value has kProfileExternalLimit bytes or more
};

// TRUE for a name the profile keeps as a key unchanged.
BOOL IsProfileKey(const CString& name);
// TRUE for a value that may stand in the profile and reads back unchanged.
BOOL IsProfileLiteral(const CString& value);
// Calls emit for every field of the URL-encoded text read from fd; the number of fields.
int ReadFormFields(int fd, const std::function<void(const FormField&)>& emit);

}  // namespace http
