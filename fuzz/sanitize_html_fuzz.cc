// Fuzz target of SanitizeHtml: posted text, sanitised with the default lists, in both modes for
// other tags. Outside the tags it rebuilds, the output must hold no raw quote (quotes of the
// text are written as entities, and so is every '>' that is not the end of a rebuilt tag).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text_buffer.h"
#include "base/url_html.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const BOOL bEscapeOthers : {TRUE, FALSE}) {
        CTextBuffer out(256);
        SanitizeHtml(out, text.c_str(), bEscapeOthers, nullptr, nullptr);
        const std::string result(out.GetData(), static_cast<size_t>(out.GetLength()));
        if (result.find('"') != std::string::npos) {
            // Quotes appear only inside the tags (their attributes).
            bool bInTag = false;
            for (const char c : result) {
                if (c == '<') {
                    bInTag = true;
                } else if (c == '>') {
                    bInTag = false;
                } else if (c == '"' && !bInTag) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
