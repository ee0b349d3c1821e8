/*
 * Implements text functions for page templates, each a free function that reads a NULL-terminated
 * argument list and appends its result to the output buffer. Make wraps such a function in a
 * StringTag object, whose Emit guarantees a list, so the functions can test argv[0] without first
 * testing argv. RegisterStringTags walks a table of names and makers and binds a new object for
 * each row, then binds a few constant texts. The functions keep nothing between calls, and
 * positions and counts given by a page are clamped to the text before they touch memory.
 */
#include "tags/string_tags.h"

#include <cstring>

#include "base/text_buffer.h"
#include "base/url_html.h"
#include "base/wildcard.h"
#include "platform/ascii.h"
#include "tags/fill_tags.h"
#include "tags/module_registrars.h"
#include "tags/token_tags.h"
#include "templates/number_text.h"
#include "templates/reference_values.h"
#include "templates/tag_names.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

// One class per tag, none with data: the tag's work is its template argument.
template <StringTagFunction Work>
class StringTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) override {
        // Stands in for a null argv: a list with just the terminator, so every function sees its
        // first argument as missing. The cast below drops const, so a Work function must not write
        // to the list.
        static LPCSTR const kNoArguments[] = {nullptr};
        Work(pScope, pOut, argv ? argv : const_cast<LPCSTR*>(kNoArguments));
    }
};

// Holds a maker instead of an object, so the table can be static while each registration gets
// objects of its own.
struct TagEntry {
    LPCSTR name;
    CTemplateValue* (*make)();
};

// Each instantiation is a plain function of the same type, which lets tags of different classes
// share one table.
template <StringTagFunction Work>
CTemplateValue* Make() {
    return new StringTag<Work>;
}

// The terminating NUL is not a blank, so a forward scan with this test stops at the end of the
// text.
bool IsBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// Counts bytes, not characters: a two-byte UTF-8 letter counts as 2, and the substring tags can
// cut through it.
int ByteLength(LPCSTR text) {
    return static_cast<int>(std::strlen(text));
}

// value clamped to low..high.
int Clamp(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

// Writes the mapped bytes straight into the buffer's storage behind its current end, without a
// temporary copy. The order matters: make room, take the pointer, fill, and only then extend the
// length.
void AppendMapped(CTextBuffer* pOut, LPCSTR text, char (*map)(char)) {
    const int n = ByteLength(text);
    if (n == 0) {
        return;
    }
    if (pOut->GetLength() + n > pOut->GetCapacity()) {
        pOut->Grow(n);
    }
    // Taken after Grow, which may move the storage and leave an earlier pointer dangling.
    char* p = pOut->GetData() + pOut->GetLength();
    for (int i = 0; i < n; ++i) {
        p[i] = map(text[i]);
    }
    pOut->SetLength(pOut->GetLength() + n);
}

char ToUpper(char c) {
    return platform::UpperAscii(c);
}
char ToLower(char c) {
    return platform::LowerAscii(c);
}

// The loop ends at the first difference or at the end of the shorter text. The final comparison is
// true only when both ended together: "ab" and "ABC" stop at NUL against 'C' and are unequal.
bool EqualNoCase(LPCSTR a, LPCSTR b) {
    for (; *a && *b; ++a, ++b) {
        if (platform::LowerAscii(*a) != platform::LowerAscii(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// False appends nothing, so a page can use the result as an empty or non-empty text.
void AppendTest(CTextBuffer* pOut, bool holds) {
    if (holds) {
        pOut->AppendChar('T');
    }
}

// 'T' when argv[0] equals one of argv[1..] under the comparison; requires two arguments.
void AppendOneOf(CTextBuffer* pOut, LPCSTR* argv, bool (*equal)(LPCSTR, LPCSTR)) {
    if (!HasArgument(argv, 1)) {
        return;
    }
    // Returns at the first match, so duplicates in the list still give a single 'T'.
    for (int i = 1; argv[i]; ++i) {
        if (equal(argv[0], argv[i])) {
            pOut->AppendChar('T');
            return;
        }
    }
}

bool EqualBytes(LPCSTR a, LPCSTR b) {
    return std::strcmp(a, b) == 0;
}

bool IsSlash(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

namespace string_tags {

void Upper(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        AppendMapped(pOut, argv[0], &ToUpper);
    }
}

void Lower(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        AppendMapped(pOut, argv[0], &ToLower);
    }
}

// The start is zero-based and the count defaults to the rest of the text: "abcdef" with 2 and 3
// gives "cde". A start of 10 is clamped to 6, which leaves a count of 0. A start of -2 becomes 0
// without shortening the count, so -2 and 3 give "abc".
void Mid(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (!argv[0]) {
        return;
    }
    const int n = ByteLength(argv[0]);
    const int start = argv[1] ? Clamp(TextToInt(argv[1]), 0, n) : 0;
    // argv[1] is tested before argv[2] because the list ends at its first null, and nothing after
    // that may be read.
    const int count = argv[1] && argv[2] ? Clamp(TextToInt(argv[2]), 0, n - start) : n - start;
    pOut->Append(argv[0] + start, count);
}

void Left(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (HasArgument(argv, 1)) {
        // A count beyond the text gives the whole text, a negative one nothing.
        pOut->Append(argv[0], Clamp(TextToInt(argv[1]), 0, ByteLength(argv[0])));
    }
}

void Right(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (HasArgument(argv, 1)) {
        const int n = ByteLength(argv[0]);
        const int count = Clamp(TextToInt(argv[1]), 0, n);
        // For "abcdef" and 2 this starts at 6 - 2 = 4 and appends "ef".
        pOut->Append(argv[0] + n - count, count);
    }
}

void Length(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        // An empty argument gives 0, whereas a missing one gives no output.
        AppendInteger(pOut, ByteLength(argv[0]));
    }
}

void TextLength(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        AppendInteger(pOut, VisibleTextLength(argv[0]));
    }
}

void TrimLeft(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        LPCSTR p = argv[0];
        while (IsBlank(*p)) {
            ++p;
        }
        pOut->Append(p);
    }
}

void TrimRight(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        int n = ByteLength(argv[0]);
        // Stopping at 1 makes a text of three blanks come out as its first blank; an empty text
        // never enters the loop.
        while (n > 1 && IsBlank(argv[0][n - 1])) {
            --n;
        }
        pOut->Append(argv[0], n);
    }
}

void HtmlEscapeTag(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        HtmlEscape(*pOut, argv[0]);
    }
}

void HtmlLines(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        HtmlEscapeMultiline(*pOut, argv[0]);
    }
}

// Copies the text in runs that each end with a percent sign and adds a second one after each run:
// "5% off" becomes "5%%" followed by " off". Existing pairs are doubled too, so "%%" becomes four
// signs.
void EscapePercent(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (!argv[0]) {
        return;
    }
    LPCSTR run = argv[0];
    for (LPCSTR p = std::strchr(run, '%'); p; p = std::strchr(run, '%')) {
        pOut->Append(run, static_cast<int>(p - run) + 1);
        pOut->AppendChar('%');
        run = p + 1;
    }
    pOut->Append(run);
}

void UrlEncodeTag(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        CString encoded;
        UrlEncode(encoded, argv[0]);
        pOut->Append(encoded);
    }
}

void UrlDecodeTag(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        CString decoded;
        UrlDecode(decoded, argv[0]);
        pOut->Append(decoded);  // a decoded NUL stays in the output
    }
}

void Equals(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    // HasArgument is evaluated first, so the comparison is not reached with a missing argument.
    AppendTest(pOut, HasArgument(argv, 1) && EqualBytes(argv[0], argv[1]));
}

void IEquals(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    AppendTest(pOut, HasArgument(argv, 1) && EqualNoCase(argv[0], argv[1]));
}

void Matches(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    AppendTest(pOut, HasArgument(argv, 1) && MatchWildcard(argv[0], argv[1]));
}

void OneOf(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    AppendOneOf(pOut, argv, &EqualBytes);
}

void IOneOf(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    AppendOneOf(pOut, argv, &EqualNoCase);
}

void Char(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (argv[0]) {
        // Only the low byte counts: 321 & 0xFF is 65, which appends 'A', and 0 appends a NUL byte.
        pOut->AppendChar(static_cast<char>(TextToWrappedInt(argv[0]) & 0xFF));
    }
}

// Puts one '/' between the parts after dropping at most one slash or backslash from each side of
// the joint: "a/" and "/b" give "a/b", but "a//" and "b" give "a//b". An empty first part gives
// "/b", and an empty second part leaves a trailing '/'.
void PathJoin(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv) {
    if (!HasArgument(argv, 1)) {
        return;
    }
    int n = ByteLength(argv[0]);
    // The n > 0 test keeps an empty first part from being read at index -1.
    if (n > 0 && IsSlash(argv[0][n - 1])) {
        --n;
    }
    pOut->Append(argv[0], n);
    pOut->AppendChar('/');
    pOut->Append(IsSlash(argv[1][0]) ? argv[1] + 1 : argv[1]);
}

}  // namespace string_tags
}  // namespace templates

void RegisterStringTags(CVariableScope* pHandlers) {
    namespace names = templates::names;
    namespace s = templates::string_tags;
    using templates::Make;
    static const templates::TagEntry kTags[] = {
        {names::kUpper, &Make<s::Upper>},
        {names::kLower, &Make<s::Lower>},
        {names::kMid, &Make<s::Mid>},
        {names::kLeft, &Make<s::Left>},
        {names::kRight, &Make<s::Right>},
        {names::kLength, &Make<s::Length>},
        {names::kTextLength, &Make<s::TextLength>},
        {names::kTrimLeft, &Make<s::TrimLeft>},
        {names::kTrimRight, &Make<s::TrimRight>},
        {names::kHtmlEscape, &Make<s::HtmlEscapeTag>},
        {names::kHtmlLines, &Make<s::HtmlLines>},
        {names::kEscapePercent, &Make<s::EscapePercent>},
        {names::kSanitizeHtml, &Make<s::SanitizeHtmlTag>},
        {names::kUrlEncode, &Make<s::UrlEncodeTag>},
        {names::kUrlDecode, &Make<s::UrlDecodeTag>},
        {names::kPadLeft, &Make<s::PadLeft>},
        {names::kPadRight, &Make<s::PadRight>},
        {names::kCenter, &Make<s::Center>},
        {names::kTextPadLeft, &Make<s::TextPadLeft>},
        {names::kTextPadRight, &Make<s::TextPadRight>},
        {names::kTextCenter, &Make<s::TextCenter>},
        {names::kEquals, &Make<s::Equals>},
        {names::kIEquals, &Make<s::IEquals>},
        {names::kMatches, &Make<s::Matches>},
        {names::kOneOf, &Make<s::OneOf>},
        {names::kIOneOf, &Make<s::IOneOf>},
        {names::kGetToken, &Make<s::GetToken>},
        {names::kForEachToken, &Make<s::ForEachToken>},
        {names::kChar, &Make<s::Char>},
        {names::kPathJoin, &Make<s::PathJoin>},
    };
    // Adding or removing a row fails the build until this count is changed with it.
    static_assert(sizeof kTags / sizeof kTags[0] == 30);
    for (const templates::TagEntry& entry : kTags) {
        pHandlers->SetValue(entry.name, entry.make());
    }
    pHandlers->SetValue(names::kForEachTokenMode, new CStringPtrValue(names::kModeTwoExpanded));
    // Static storage keeps these texts valid after the function returns, as a value that holds
    // just the pointer requires.
    static constexpr char kCrText[] = "\r";
    static constexpr char kLfText[] = "\n";
    static constexpr char kCrLfText[] = "\r\n";
    static constexpr char kTabText[] = "\t";
    pHandlers->SetValue(names::kCr, new CStringPtrValue(kCrText));
    pHandlers->SetValue(names::kLf, new CStringPtrValue(kLfText));
    pHandlers->SetValue(names::kCrLf, new CStringPtrValue(kCrLfText));
    pHandlers->SetValue(names::kTab, new CStringPtrValue(kTabText));
}
