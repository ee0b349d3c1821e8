// Writing back an HTML tag with only the attributes that cannot run script.
//
// SanitizeHtml (base/url_html) lets visitors' text keep a few tags; a kept tag is not copied
// as it was posted but rebuilt here: the tag name as written, then each attribute that is
// safe, with its value in double quotes and escaped, so that no attribute can break out of
// its quotes or smuggle a handler in. Dropped are event handlers (every name starting with
// "on"), "style" and "srcdoc", names made of anything but letters, digits and "-_:.", and
// URL attributes ("href", "src" and the other attributes that load or follow a URL) whose URL
// is not relative or http, https or mailto. A closing tag is written without attributes.
//
// Stateless; no lock.
#pragma once

#include <string_view>

#include "base/text_buffer.h"

namespace core {

// TRUE when a URL attribute value (as it stands in the tag, entities not yet decoded) is
// relative or uses the http, https or mailto scheme. The scheme is judged after numeric and
// the common named character references are decoded and every blank and control byte is
// removed, so "jav&#x61;script:" or "java<TAB>script:" is judged as "javascript:". An '&'
// that does not decode, before the end of the scheme, makes the URL unsafe (it might hide a
// colon).
bool IsSafeUrlValue(std::string_view value);

// Appends '<', the rebuilt tag and '>' for the tag text tagText (everything between '<' and
// '>'), whose name is its first nNameLength bytes.
void AppendFilteredTag(CTextBuffer& out, std::string_view tagText, size_t nNameLength);

// Appends an attribute value escaped for a double-quoted attribute: '"', '<' and '>' as
// entities, '&' kept when it starts a character reference (a ';' among the next 17 bytes with
// no blank before it) and written as an entity otherwise.
void AppendEscapedAttributeValue(CTextBuffer& out, std::string_view value);

// TRUE when the '&' at text[0] starts a character reference by the rule above.
bool StartsCharacterReference(std::string_view text);

}  // namespace core
