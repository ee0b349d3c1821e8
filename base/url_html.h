// URL and HTML text operations: stateless 8-bit transformations of form data and posted text.
//
// URL encoding and decoding of form and query text; escaping text for HTML; cleaning posted
// HTML down to a list of permitted tags (SanitizeHtml, which also rebuilds every kept tag with
// only its harmless attributes, see base/html_attributes); neutralising one blocked tag;
// measuring the visible length of HTML text; taming text written all in capitals.
//
// The CString operations replace their out string; the CTextBuffer operations append to what
// the buffer holds. None of them fails (apart from the memory exception) and none takes a lock.
#pragma once

#include "base/text_buffer.h"
#include "platform/string.h"
#include "platform/types.h"

namespace core {

// The four character entities written for '"', '&', '<' and '>'.
inline constexpr char kQuotEntity[] = "&quot;";
inline constexpr char kAmpEntity[] = "&amp;";
inline constexpr char kLtEntity[] = "&lt;";
inline constexpr char kGtEntity[] = "&gt;";
// What HtmlEscapeMultiline writes for a LF, and for a CR (or CR LF).
inline constexpr char kLfLineBreak[] = "<BR>\n";
inline constexpr char kCrLineBreak[] = "<BR>\r\n";
// The characters that end a tag's name.
inline constexpr char kTagWhiteSpace[] = " \t\r\n";
// SanitizeHtml writes this tag, without attributes, in place of any tag of this name.
inline constexpr char kSanitizeSpecialTag[] = "HR";
inline constexpr char kSanitizeSpecialReplacement[] = "<HR>";
// The tag that CopyHtmlBlockingTag writes as text: a posted link must not open inside the
// links that the chat pages put around names and texts.
inline constexpr char kBlockedTag[] = "A";
// SanitizeHtml keeps at most this many entries of a paired list.
inline constexpr int kMaxPairedTags = 128;

// The default lists of SanitizeHtml (NULL-terminated, upper case).
extern LPCSTR const kDefaultAllowedTags[];
extern LPCSTR const kDefaultPairedTags[];

}  // namespace core

// out = text with a blank as '+', letters and digits as they are, and every other byte as '%'
// and two upper-case hexadecimal digits.
void UrlEncode(CString& out, LPCSTR text);
// out = text with '+', CR and LF as blanks and '%' with two hexadecimal digits as that byte (a
// NUL included, counted in the length); any other '%' stays.
void UrlDecode(CString& out, LPCSTR text);
// UrlDecode into a string without spare capacity.
CString UrlDecodeString(LPCSTR text);

// Appends text with '"', '&', '<' and '>' as entities. NULL or empty appends nothing.
void HtmlEscape(CTextBuffer& out, LPCSTR text);
// HtmlEscape, and in addition a line break text for every LF, CR or CR LF.
void HtmlEscapeMultiline(CTextBuffer& out, LPCSTR text);

// Appends posted text made safe to show: quotes and '>' escaped; an '&' kept only when it
// starts a character reference; tags of allowedTags (exact upper-case names, a closing tag by
// its '/' form) and of pairedTags (either form) rebuilt with their harmless attributes only;
// the special tag replaced; other tags escaped (bEscapeOthers) or dropped; every paired tag
// still open at the end closed. NULL lists mean the defaults; NULL text appends nothing.
void SanitizeHtml(CTextBuffer& out, LPCSTR text, BOOL bEscapeOthers, LPCSTR* allowedTags,
                  LPCSTR* pairedTags);

// Appends text with every tag named kBlockedTag, and every '<' without a '>' after it, written
// as text ("&lt;" and the rest); all other bytes and tags are copied.
void CopyHtmlBlockingTag(CTextBuffer& out, LPCSTR text);

// The number of characters a reader sees: tags count nothing, a character reference counts
// one, a '<' without '>' ends the count.
int VisibleTextLength(LPCSTR text);

// When more than 10 letters stand outside tags and at least 40 percent of them are capitals,
// lowers every capital outside tags, in place.
void LowerCaseShouting(char* text);
