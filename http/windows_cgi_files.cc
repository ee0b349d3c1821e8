/*
 * Decides what a run's profile can hold and splits the URL-encoded body into form fields.
 * ReadFormFields makes one forward pass over the descriptor and hands each finished field to emit,
 * where the caller applies IsProfileKey and then IsProfileLiteral to choose the field's place. Put
 * keeps failures in m_bOk, so all entries are written first and Ok() is asked once at the end.
 */
#include "http/windows_cgi_files.h"

#include <cstring>
#include <map>
#include <string>

#include "base/url_html.h"
#include "platform/private_files.h"
#include "platform/profile.h"

namespace http {
namespace {

constexpr int kReadChunk = 16384;

CString Decimal(long long n) {
    CString text;
    text.Format("%lld", n);
    return text;
}

}  // namespace

void CWindowsCgiProfile::Put(LPCSTR section, LPCSTR key, LPCSTR value) {
    // By the Win32 convention a null value deletes the key, so null is written as empty text.
    if (!WritePrivateProfileStringA(section, key, value != nullptr ? value : "", m_strPath) &&
        GetLastError() != ERROR_INVALID_PARAMETER) {
        m_bOk = FALSE;
    }
}

BOOL IsProfileKey(const CString& name) {
    // In an INI file a leading '[' starts a section, ';' a comment, and the first '=' ends the
    // key.
    if (name.IsEmpty() || name[0] == '[' || name[0] == ';' || name.Find('=') >= 0) {
        return FALSE;
    }
    const char cFirst = name[0];
    const char cLast = name[name.GetLength() - 1];
    if (cFirst == ' ' || cFirst == '\t' || cLast == ' ' || cLast == '\t') {
        return FALSE;
    }
    return std::strpbrk(name, "\r\n") == nullptr;
}

BOOL IsProfileLiteral(const CString& value) {
    if (value.GetLength() >= kProfileLiteralLimit || std::strpbrk(value, "\r\n") != nullptr ||
        static_cast<int>(std::strlen(value)) != value.GetLength()) {
        return FALSE;
    }
    if (value.IsEmpty()) {
        return TRUE;
    }
    const char cFirst = value[0];
    const char cLast = value[value.GetLength() - 1];
    if (cFirst == ' ' || cFirst == '\t' || cLast == ' ' || cLast == '\t') {
        return FALSE;  // the reader drops blanks at the ends
    }
    // INI readers strip one matching pair of quotes, so 'abc' in quotes is refused while a lone
    // quote character passes.
    return !(value.GetLength() >= 2 && cFirst == cLast && (cFirst == '"' || cFirst == '\''));
}

int ReadFormFields(int fd, const std::function<void(const FormField&)>& emit) {
    int nFields = 0;
    std::map<std::string, int> seen;  // lower-cased names, how often they came
    FormField field;
    CString rawName;
    CString rawValue;
    bool bInValue = false;
    long long nOffset = 0;
    long long nValueLength = 0;
    auto finish = [&]() {
        // An empty piece, as between the two '&' of "a=1&&b=2", is no field; "=x" is one, with an
        // empty name.
        if (!bInValue && rawName.IsEmpty()) {
            return;
        }
        CString name = UrlDecodeString(rawName);
        CString lower = name;
        for (int i = 0; i < lower.GetLength(); ++i) {
            const char c = lower[i];
            lower.SetAt(i, c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        // Counted without regard to case: "a=1&A=2&a=3" gives the keys a, A_1 and a_2.
        const int nSeen = seen[std::string(lower.View())]++;
        if (nSeen > 0) {
            name += "_" + Decimal(nSeen);
        }
        field.strKey = name;
        field.nRawLength = nValueLength;
        field.bHuge = nValueLength >= kProfileExternalLimit;
        field.strValue = field.bHuge ? CString() : UrlDecodeString(rawValue);
        emit(field);
        ++nFields;
        rawName.Empty();
        rawValue.Empty();
        bInValue = false;
        nValueLength = 0;
    };
    char buffer[kReadChunk];
    for (;;) {
        const int n = platform::ReadSome(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (int i = 0; i < n; ++i, ++nOffset) {
            const char c = buffer[i];
            if (c == '&') {
                finish();
            } else if (c == '=' && !bInValue) {
                bInValue = true;
                // In "a=1&b=2" the values start at offsets 2 and 6.
                field.nOffset = nOffset + 1;
            } else if (bInValue) {
                // Past the limit bytes are only counted, which bounds memory yet keeps nRawLength
                // exact.
                if (nValueLength < kProfileExternalLimit) {
                    rawValue += c;
                }
                ++nValueLength;
            } else if (rawName.GetLength() < kProfileExternalLimit) {
                rawName += c;
            }
        }
    }
    // The last field has no '&' after it.
    finish();
    return nFields;
}

}  // namespace http
