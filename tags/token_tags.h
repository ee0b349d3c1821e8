// The token tags gettoken and foreachtoken, and sanitizehtml with its caller-given tag lists.
//
// A delimiter argument is a set of characters: from the current position the set's characters
// are skipped and the token is the run up to the next one (an empty set makes the whole text
// one token). %gettoken(text, delimiters, index) appends the token of that index (from 0);
// %foreachtoken(text, delimiters, body) expands the body (passed as written) once per non-empty
// token in a local scope that binds token, each pass charged to the expansion budget.
// %sanitizehtml(text, mode, allowed, paired) cleans posted HTML (SanitizeHtml): an empty or
// missing mode escapes unlisted tags, any other drops them; the tag lists are split at the
// field separators of access-rule lines (comma, blank, tab), at most 128 names each, upper-cased
// (the names are compared with the upper-cased name of each tag), and a given allowed list
// without a paired list means no paired tags.
//
// Stateless; the loop's scope and token live on the calling thread. No lock.
#pragma once

#include "platform/types.h"

class CTextBuffer;
class CVariableScope;

namespace templates::string_tags {

// At most this many names of a given tag list are used.
inline constexpr int kMaxSanitizeTags = 128;

void GetToken(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void ForEachToken(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv);
void SanitizeHtmlTag(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);

}  // namespace templates::string_tags
