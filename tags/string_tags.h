// The string tags: the text functions of the template language.
//
// Case conversion (ASCII letters only: text is bytes, mostly UTF-8, which a code-page
// conversion would corrupt), substrings, lengths, trimming, HTML and URL escaping, percent
// doubling for re-expansion, comparisons and membership tests ('T' for true, nothing for
// false), character codes, path joining and the constants cr, lf, crlf and tab live here; the
// fill tags are in tags/fill_tags.h, the token tags and sanitizehtml in
// tags/token_tags.h. Every argument arrives expanded, except the body of
// foreachtoken ('foreachtoken is bound beside it). Unless a tag says otherwise it appends
// nothing when its first argument is missing; no tag reports an error. Numbers are read with
// templates::TextToInt (the character code with templates::TextToWrappedInt, whose low 8 bits are
// the same as the number's).
//
// Each tag is its own stateless class (templates::StringTag over the tag's function), shared
// by every thread. No lock is taken.
#pragma once

#include "platform/types.h"

class CTextBuffer;
class CVariableScope;

// Binds the 30 tags, 'foreachtoken and the four constants (existing bindings replaced).
void RegisterStringTags(CVariableScope* pHandlers);

namespace templates {

// The signature of a string tag's work: argv is NULL-terminated (never NULL here).
using StringTagFunction = void (*)(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv);

namespace string_tags {

void Upper(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Lower(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Mid(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Left(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Right(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Length(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void TextLength(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void TrimLeft(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
// Trailing blanks removed, but the first character always stays.
void TrimRight(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void HtmlEscapeTag(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void HtmlLines(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void EscapePercent(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void UrlEncodeTag(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void UrlDecodeTag(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Equals(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void IEquals(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Matches(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void OneOf(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void IOneOf(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Char(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void PathJoin(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);

}  // namespace string_tags
}  // namespace templates
