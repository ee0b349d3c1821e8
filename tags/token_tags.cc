/*
 * Handlers that cut text into tokens, and one that passes posted HTML to SanitizeHtml. They append
 * to pOut, and append nothing when a required argument is missing. ExtractNextToken does the
 * cutting by moving a cursor through the text, so a token is reached only by passing those before
 * it; the tag lists are split in the same way.
 */
#include "tags/token_tags.h"

#include <cstring>
#include <vector>

#include "base/text_buffer.h"
#include "base/url_html.h"
#include "http/access_rules.h"
#include "platform/ascii.h"
#include "platform/collections.h"
#include "templates/budget.h"
#include "templates/number_text.h"
#include "templates/reference_values.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace templates::string_tags {
namespace {

constexpr UINT kLoopScopeBuckets = 17;

// Splits a tag-list argument into upper-case names (at most kMaxSanitizeTags), kept in names;
// list gets one pointer per name and a NULL.
void SplitTagList(LPCSTR text, CStringList& names, std::vector<LPCSTR>& list) {
    LPCSTR cursor = text;
    CString token;
    // The NULL below is not counted here: 200 names give 128 pointers and the NULL, 129 entries.
    while (static_cast<int>(list.size()) < kMaxSanitizeTags) {
        ExtractNextToken(token, &cursor, http::kRuleFieldSeparators);
        if (token.IsEmpty()) {
            break;
        }
        token.MakeUpper();
        const POSITION pos = names.AddTail(token);
        // The pointer refers to the string held in names, so names must outlive list and keep its
        // entries.
        list.push_back(names.GetAt(pos).GetString());
    }
    list.push_back(nullptr);
}

}  // namespace

void GetToken(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (!HasArgument(argv, 1)) {
        return;
    }
    const int index = argv[2] ? TextToInt(argv[2]) : 0;
    if (index < 0) {
        return;
    }
    LPCSTR cursor = argv[0];
    CString token;
    // Index 1 of "a,b,c" split at commas takes two passes and leaves "b" in token.
    for (int i = 0; i <= index; ++i) {
        ExtractNextToken(token, &cursor, argv[1]);
        if (token.IsEmpty()) {
            return;  // the text ran out first
        }
    }
    pOut->Append(token);
}

void ForEachToken(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv) {
    if (!HasArgument(argv, 2)) {
        return;
    }
    LPCSTR cursor = argv[0];
    LPCSTR const delimiters = argv[1];
    LPCSTR const body = argv[2];
    const int nBody = static_cast<int>(std::strlen(body));
    CString token;
    CVariableScope local(pScope, kLoopScopeBuckets);
    // The value refers to token itself, so each pass changes what the body sees without binding
    // again. The token is declared before the scope and so outlives it.
    local.SetValue(names::kToken, new CStringRefValue(&token));
    while (*cursor) {
        ExtractNextToken(token, &cursor, delimiters);
        // Delimiters at the end of the text leave a last, empty token, which gets no pass.
        if (!token.IsEmpty()) {
            ChargeLoopPass();
            local.Expand(pOut, body, nBody);
        }
    }
}

void SanitizeHtmlTag(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (!argv[0]) {
        return;
    }
    const BOOL bEscapeOthers = !argv[1] || !argv[1][0];
    if (!argv[1] || !argv[2]) {
        SanitizeHtml(*pOut, argv[0], bEscapeOthers, nullptr, nullptr);
        return;
    }
    CStringList names;
    std::vector<LPCSTR> allowed;
    std::vector<LPCSTR> paired;
    SplitTagList(argv[2], names, allowed);
    // Both lists keep their strings in names. A missing paired argument gives a list holding only
    // the NULL, not a null list.
    SplitTagList(argv[3] ? argv[3] : "", names, paired);
    SanitizeHtml(*pOut, argv[0], bEscapeOthers, allowed.data(), paired.data());
}

}  // namespace templates::string_tags
