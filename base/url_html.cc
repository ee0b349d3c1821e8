/*
 * Converts text for form data and for HTML, each function making a forward walk over a
 * NUL-terminated string. The tag-aware ones, SanitizeHtml and CopyHtmlBlockingTag, split a tag
 * with ReadTag and compare its name with upper-case lists through NameEquals. The two plain
 * escapers share EscapeHtml and differ in one flag. Nothing is kept between calls: the tag lists
 * are constant, and the count of open tags lives inside one SanitizeHtml call.
 */
#include "base/url_html.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/html_attributes.h"
#include "platform/ascii.h"
#include "platform/exceptions.h"

namespace core {

// Entries must be upper case, because NameEquals raises only the input's letters. Closing forms
// are entries of their own here, since SanitizeHtml looks up the name with its slash in this list.
LPCSTR const kDefaultAllowedTags[] = {"BR", "P", "/P", "LI", "/LI", nullptr};
// Only bare names belong here: SanitizeHtml strips the slash before searching this list. An
// entry's position also selects its counter of open tags.
LPCSTR const kDefaultPairedTags[] = {
    "B",   "I", "U",      "EM",         "STRONG", "TT", "CODE", "PRE",  "BIG", "SMALL", "SUB",
    "SUP", "S", "STRIKE", "BLOCKQUOTE", "CENTER", "UL", "OL",   "FONT", "A",   nullptr,
};

}  // namespace core

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsAsciiAlnum(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9');
}

void AppendText(CTextBuffer& out, LPCSTR text) {
    out.Append(text, static_cast<int>(std::strlen(text)));
}

// The tag whose '<' is at pLt: its text runs up to the next '>', its name is the leading run
// of characters outside the white-space set.
struct TagView {
    LPCSTR pText = nullptr;  // after '<'
    size_t nTextLength = 0;  // up to, not including, '>'
    size_t nNameLength = 0;
    bool bClosed = false;  // a '>' was found
};

TagView ReadTag(LPCSTR pLt) {
    TagView tag;
    tag.pText = pLt + 1;
    LPCSTR pGt = std::strchr(tag.pText, '>');
    if (pGt == nullptr) {
        return tag;
    }
    tag.bClosed = true;
    tag.nTextLength = static_cast<size_t>(pGt - tag.pText);
    const std::string_view text(tag.pText, tag.nTextLength);
    // For "<BR CLEAR=ALL>" the text length is 12 and the name length 2. "<>" and "< B>" both give
    // an empty name.
    const size_t nEnd = text.find_first_of(core::kTagWhiteSpace);
    tag.nNameLength = nEnd == std::string_view::npos ? tag.nTextLength : nEnd;
    return tag;
}

// TRUE when the name, turned to upper case, equals listed exactly.
bool NameEquals(LPCSTR pName, size_t nLength, LPCSTR listed) {
    for (size_t i = 0; i < nLength; ++i) {
        // Testing for the NUL first keeps the index inside a listed name shorter than the input.
        if (listed[i] == 0 || platform::UpperAscii(pName[i]) != listed[i]) {
            return false;
        }
    }
    // Rejects a mere prefix: the input "B" matches the first letter of "BR", but listed[1] is 'R',
    // not the end.
    return listed[nLength] == 0;
}

// The index of the name in a NULL-terminated list (of at most nMax entries), or -1.
int FindInList(LPCSTR pName, size_t nLength, LPCSTR const* list, int nMax) {
    for (int i = 0; i < nMax && list[i] != nullptr; ++i) {
        if (NameEquals(pName, nLength, list[i])) {
            return i;
        }
    }
    return -1;
}

// TRUE when the '&' at p is followed within the next n characters by ';' (before the end).
bool SemicolonWithin(LPCSTR p, int n) {
    for (int i = 1; i <= n && p[i] != 0; ++i) {
        if (p[i] == ';') {
            return true;
        }
    }
    return false;
}

}  // namespace

void UrlEncode(CString& out, LPCSTR text) {
    const int nLength = text ? static_cast<int>(std::strlen(text)) : 0;
    // Each byte can grow to three, so this bound keeps nLength * 3 below from overflowing an int.
    if (nLength > INT_MAX / 3) {
        AfxThrowMemoryException();
    }
    // Built apart from out and moved in at the end, so text is still intact while it is read even
    // if it points into out.
    CString result;
    char* pOut = result.GetBuffer(nLength * 3);
    int n = 0;
    for (int i = 0; i < nLength; ++i) {
        const char c = text[i];
        if (c == ' ') {
            pOut[n++] = '+';
        } else if (IsAsciiAlnum(c)) {
            pOut[n++] = c;
        } else {
            // The unsigned copy keeps the table index within 0 to 15 where char is signed. Byte
            // 0xE9 gives indexes 14 and 9, written as "%E9".
            const unsigned char b = static_cast<unsigned char>(c);
            pOut[n++] = '%';
            pOut[n++] = kHexDigits[b >> 4];
            pOut[n++] = kHexDigits[b & 15];
        }
    }
    result.ReleaseBuffer(n);
    out = std::move(result);
}

void UrlDecode(CString& out, LPCSTR text) {
    const int nLength = text ? static_cast<int>(std::strlen(text)) : 0;
    CString result;
    // Decoding never lengthens the text, as three bytes shrink to one or one byte stays one, so
    // the input length is enough room.
    char* pOut = result.GetBuffer(nLength);
    int n = 0;
    for (int i = 0; i < nLength; ++i) {
        const char c = text[i];
        if (c == '+' || c == '\r' || c == '\n') {
            pOut[n++] = ' ';
        } else if (c == '%' && platform::DigitValue(text[i + 1]) >= 0 &&
                   platform::DigitValue(text[i + 2]) >= 0) {
            // (text[i + 2] is read only when text[i + 1] is a digit, so never past the NUL)
            pOut[n++] = static_cast<char>(platform::DigitValue(text[i + 1]) * 16 +
                                          platform::DigitValue(text[i + 2]));
            // Skips the two digits; the loop's own step passes the '%'. "%41" gives 4 * 16 + 1 =
            // 65, the letter 'A'.
            i += 2;
        } else {
            pOut[n++] = c;
        }
    }
    // The length is passed explicitly because a decoded "%00" puts a NUL in the middle of the
    // result.
    result.ReleaseBuffer(n);
    out = std::move(result);
}

CString UrlDecodeString(LPCSTR text) {
    CString decoded;
    UrlDecode(decoded, text);
    // UrlDecode reserves room for the encoded length: "%41%42%43" asks for 9 characters and uses
    // 3.
    decoded.FreeExtra();
    return decoded;
}

namespace {

// Shared walk of the two escaping functions.
void EscapeHtml(CTextBuffer& out, LPCSTR text, bool bLineBreaks) {
    if (text == nullptr) {
        return;
    }
    LPCSTR pRun = text;  // start of the bytes copied as they are
    for (LPCSTR p = text; *p != 0; ++p) {
        LPCSTR pReplacement = nullptr;
        switch (*p) {
            case '"':
                pReplacement = core::kQuotEntity;
                break;
            case '&':
                pReplacement = core::kAmpEntity;
                break;
            case '<':
                pReplacement = core::kLtEntity;
                break;
            case '>':
                pReplacement = core::kGtEntity;
                break;
            case '\n':
                pReplacement = bLineBreaks ? core::kLfLineBreak : nullptr;
                break;
            case '\r':
                pReplacement = bLineBreaks ? core::kCrLineBreak : nullptr;
                break;
            default:
                break;
        }
        if (pReplacement == nullptr) {
            continue;
        }
        out.Append(pRun, static_cast<int>(p - pRun));
        AppendText(out, pReplacement);
        // Reached for a CR only when bLineBreaks is set, since otherwise a CR has no replacement.
        // LF CR is not joined and gives two breaks.
        if (*p == '\r' && p[1] == '\n') {
            ++p;  // CR LF gives the CR text once
        }
        pRun = p + 1;
    }
    AppendText(out, pRun);
}

}  // namespace

void HtmlEscape(CTextBuffer& out, LPCSTR text) {
    EscapeHtml(out, text, false);
}

void HtmlEscapeMultiline(CTextBuffer& out, LPCSTR text) {
    EscapeHtml(out, text, true);
}

void SanitizeHtml(CTextBuffer& out, LPCSTR text, BOOL bEscapeOthers, LPCSTR* allowedTags,
                  LPCSTR* pairedTags) {
    if (text == nullptr) {
        return;
    }
    LPCSTR const* allowed = allowedTags ? allowedTags : core::kDefaultAllowedTags;
    LPCSTR const* paired = pairedTags ? pairedTags : core::kDefaultPairedTags;
    // Capped at the size of openCounts, so an index found among the first nPaired entries is a
    // valid slot.
    int nPaired = 0;
    while (nPaired < core::kMaxPairedTags && paired[nPaired] != nullptr) {
        ++nPaired;
    }
    int openCounts[core::kMaxPairedTags] = {};

    LPCSTR p = text;
    while (*p != 0) {
        const char c = *p;
        if (c == '"') {
            AppendText(out, core::kQuotEntity);
            ++p;
        } else if (c == '>') {
            AppendText(out, core::kGtEntity);
            ++p;
        } else if (c == '&') {
            // The lookahead is cut to 18 bytes, so an '&' does not cause a scan of the whole
            // remaining text.
            if (core::StartsCharacterReference(std::string_view(p, strnlen(p, 18)))) {
                out.AppendChar('&');
            } else {
                AppendText(out, core::kAmpEntity);
            }
            ++p;
        } else if (c != '<') {
            out.AppendChar(c);
            ++p;
        } else {
            const TagView tag = ReadTag(p);
            if (!tag.bClosed) {
                if (!bEscapeOthers) {
                    // Leaves only the walk; the closing loop at the end still runs for tags opened
                    // earlier.
                    break;  // the rest of the text is dropped
                }
                AppendText(out, core::kLtEntity);
                ++p;
                continue;
            }
            const std::string_view tagText(tag.pText, tag.nTextLength);
            LPCSTR const pAfterTag = tag.pText + tag.nTextLength + 1;
            // The allowed list is searched first, so a name in both lists is kept without being
            // counted, and a caller's list that holds the special tag keeps it with its filtered
            // attributes. INT_MAX leaves the NULL entry as the only end.
            if (FindInList(tag.pText, tag.nNameLength, allowed, INT_MAX) >= 0) {
                core::AppendFilteredTag(out, tagText, tag.nNameLength);
                p = pAfterTag;
                continue;
            }
            if (NameEquals(tag.pText, tag.nNameLength, core::kSanitizeSpecialTag)) {
                AppendText(out, core::kSanitizeSpecialReplacement);
                p = pAfterTag;
                continue;
            }
            const bool bClosing = tag.nNameLength > 0 && tag.pText[0] == '/';
            const size_t nSkip = bClosing ? 1 : 0;
            const int nIndex =
                FindInList(tag.pText + nSkip, tag.nNameLength - nSkip, paired, nPaired);
            if (nIndex >= 0) {
                core::AppendFilteredTag(out, tagText, tag.nNameLength);
                if (!bClosing) {
                    ++openCounts[nIndex];
                } else if (openCounts[nIndex] > 0) {
                    --openCounts[nIndex];
                }
                p = pAfterTag;
                continue;
            }
            if (bEscapeOthers) {
                // Only the '<' is consumed; the rest of the tag goes through the walk as text, so
                // "<X>" becomes "&lt;X&gt;".
                AppendText(out, core::kLtEntity);
                ++p;
            } else {
                p = pAfterTag;
            }
        }
    }
    for (int i = 0; i < nPaired; ++i) {
        // One closing tag is written for each opening still uncounted, so "<B><B>x</B>" gets one
        // more "</B>".
        for (int n = openCounts[i]; n > 0; --n) {
            out.Append("</", 2);
            AppendText(out, paired[i]);
            out.AppendChar('>');
        }
    }
}

void CopyHtmlBlockingTag(CTextBuffer& out, LPCSTR text) {
    if (text == nullptr) {
        return;
    }
    LPCSTR pRun = text;
    LPCSTR p = text;
    while (*p != 0) {
        if (*p != '<') {
            ++p;
            continue;
        }
        const TagView tag = ReadTag(p);
        if (tag.bClosed && !NameEquals(tag.pText, tag.nNameLength, core::kBlockedTag)) {
            p = tag.pText + tag.nTextLength + 1;  // the tag is copied with the run
            continue;
        }
        out.Append(pRun, static_cast<int>(p - pRun));
        AppendText(out, core::kLtEntity);
        // The new run starts just after the '<', which the entity has replaced, so the rest of the
        // tag is copied as it stands: "<A HREF=x>" becomes "&lt;A HREF=x>".
        pRun = ++p;
    }
    out.Append(pRun, static_cast<int>(p - pRun));
}

int VisibleTextLength(LPCSTR text) {
    if (text == nullptr) {
        return 0;
    }
    int nCount = 0;
    LPCSTR p = text;
    while (*p != 0) {
        if (*p == '<') {
            LPCSTR pGt = std::strchr(p + 1, '>');
            if (pGt == nullptr) {
                break;
            }
            p = pGt + 1;
            continue;
        }
        if (*p == '&' && SemicolonWithin(p, 10)) {
            // SemicolonWithin has already found a ';', so strchr cannot return NULL here. In
            // "a<B>b&amp;c" the tag adds nothing and the reference adds one, giving 4.
            p = std::strchr(p + 1, ';') + 1;
        } else {
            ++p;
        }
        // Shared by plain bytes and references; an '&' with no ';' within 10 characters counts as
        // itself.
        ++nCount;
    }
    return nCount;
}

// Works in two passes that skip tags alike: the first only counts, so the text is untouched unless
// the threshold is met.
void LowerCaseShouting(char* text) {
    if (text == nullptr) {
        return;
    }
    long long nLetters = 0;
    long long nCapitals = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p == '<') {
            const char* pGt = std::strchr(p + 1, '>');
            if (pGt == nullptr) {
                break;
            }
            // Stops on the '>' itself; the loop's step then moves past it.
            p = pGt;
            continue;
        }
        if (IsAsciiLetter(*p)) {
            ++nLetters;
            // Enough to tell a capital, since *p is known to be a letter and the capitals come
            // before the small letters in ASCII.
            if (*p <= 'Z') {
                ++nCapitals;
            }
        }
    }
    // The first test also rules out a division by zero. With 11 letters, 4 capitals give 40 / 11 =
    // 3 and the text stays, while 5 give 50 / 11 = 4 and it is lowered.
    if (nLetters <= 10 || (nCapitals * 10) / nLetters < 4) {
        return;
    }
    for (char* p = text; *p != 0; ++p) {
        if (*p == '<') {
            char* pGt = std::strchr(p + 1, '>');
            if (pGt == nullptr) {
                break;  // a '<' that is never closed starts a tag that runs to the end
            }
            p = pGt;
            continue;
        }
        *p = platform::LowerAscii(*p);
    }
}
