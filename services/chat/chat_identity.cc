// Chat names and identities.
#include "services/chat/chat_message.h"

#include "base/url_html.h"
#include "services/chat/chat_wire.h"

namespace chat {

CString CleanChatName(LPCSTR rawName) {
    CTextBuffer sanitized(1024);
    SanitizeHtml(sanitized, rawName, TRUE, nullptr, nullptr);
    CString name(sanitized);
    for (int i = 0; i < name.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A comma would split the name in the comma-separated recipient and ignore lists, so
        // Ann,Bo becomes Ann Bo.
        if (c == ',' || c < 0x20 || c == 0x7F) {
            name.SetAt(i, ' ');
        }
    }
    return name;
}

CString BlockTag(LPCSTR text) {
    CTextBuffer out = BufferFor(text);
    CopyHtmlBlockingTag(out, text);
    return CString(out);
}

// The address is appended unchanged, so the same name used from two addresses gives two
// identities.
CString ChatIdentity(LPCSTR rawName, LPCSTR address) {
    CString identity = BlockTag(CleanChatName(rawName));
    identity += '@';
    identity += address;
    return identity;
}

}  // namespace chat
