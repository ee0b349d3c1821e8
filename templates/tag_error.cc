/*
 * Looks for the try marker from the failing tag's scope and either throws or writes the error
 * line; a null scope counts as outside a try tag.
 */
#include "templates/tag_error.h"

#include <cstdio>

#include "base/text_buffer.h"
#include "base/url_html.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace {

// The inline error line: message, code, detail.
constexpr char kLinePrefix[] = "[Tag error: ";
constexpr char kLineCodeFormat[] = " (code %d): ";
constexpr char kLineSuffix[] = "]\r\n";

}  // namespace

void ReportTagError(CTextBuffer* pOut, CVariableScope* pScope, LPCSTR message, int code,
                    LPCSTR detail) {
    // sizeof counts the NUL, so the copy has room for its terminator.
    char marker[sizeof templates::names::kTryMarker];
    CopyLowerCase(marker, templates::names::kTryMarker);
    if (pScope && pScope->FindValue(marker, nullptr)) {
        throw CTagError(message, code, detail);
    }
    pOut->Append(kLinePrefix);
    HtmlEscape(*pOut, message);
    char codeText[32];
    // Ten fixed characters and at most 11 for the code fit in 32; code 5 appends 11 bytes.
    pOut->Append(codeText, std::snprintf(codeText, sizeof codeText, kLineCodeFormat, code));
    HtmlEscape(*pOut, detail);
    pOut->Append(kLineSuffix);
}
