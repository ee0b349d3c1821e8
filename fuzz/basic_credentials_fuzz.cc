// Fuzz target of Basic credentials: the input is the text after "Basic ". It is decoded, judged
// clean or not, and split into user and password. The decoded length is bounded by the text's,
// and the credentials of a clean text hold no NUL, CR or LF.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/base64.h"
#include "http/auth.h"

namespace {

bool HasForbiddenByte(const CString& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] == '\0' || text[i] == '\r' || text[i] == '\n') {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string encoded(reinterpret_cast<const char*>(data), size);
    CString decoded;
    DecodeBase64(decoded, encoded.c_str());
    if (static_cast<size_t>(decoded.GetLength()) > std::strlen(encoded.c_str())) {
        __builtin_trap();
    }
    if (!http::AreCredentialsClean(decoded)) {
        return 0;
    }
    CString user;
    CString password;
    http::SplitCredentials(decoded, user, password);
    if (HasForbiddenByte(user) || HasForbiddenByte(password) ||
        user.GetLength() + password.GetLength() > decoded.GetLength()) {
        __builtin_trap();
    }
    return 0;
}
