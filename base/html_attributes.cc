/*
 * Rebuilds a tag from its text in one pass. AppendFilteredTag cuts out each attribute's name and
 * value, lowers the name, tests it and writes the attributes that pass in one uniform form. The
 * value of a URL attribute also goes through IsSafeUrlValue, which judges a decoded copy; what is
 * written is the value as posted, escaped but not decoded.
 */
#include "base/html_attributes.h"

#include <string>

#include "platform/ascii.h"

namespace core {
namespace {

// Separates a tag's name and its attributes (the same set as the tag name's end).
bool IsTagSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsAttributeNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '.';
}

// Attributes that can run script whatever their value.
bool IsScriptAttribute(std::string_view lowerName) {
    // Expects a name already in lower case: "OnClick" would not match. substr clamps its length,
    // so a one-letter name is fine here.
    return lowerName.substr(0, 2) == "on" || lowerName == "style" || lowerName == "srcdoc";
}

// Attributes whose value is a URL that the browser loads or follows.
bool IsUrlAttribute(std::string_view lowerName) {
    static constexpr std::string_view kUrlAttributes[] = {
        "href", "src",  "action",   "formaction", "background", "lowsrc",     "dynsrc",
        "data", "cite", "longdesc", "poster",     "codebase",   "xlink:href",
    };
    for (const std::string_view name : kUrlAttributes) {
        if (lowerName == name) {
            return true;
        }
    }
    return false;
}

// The URL schemes a kept link may use.
bool IsAllowedScheme(std::string_view scheme) {
    static constexpr std::string_view kSchemes[] = {"http", "https", "mailto"};
    for (const std::string_view allowed : kSchemes) {
        if (platform::EqualsNoCaseAscii(scheme, allowed)) {
            return true;
        }
    }
    return false;
}

// Stands for a decoded character outside ASCII (or NUL): never part of an allowed scheme.
constexpr char kNonAscii = '\x80';

// Decodes the character reference at text[0] == '&'. Returns the bytes it took (0 when it is
// not one that we know) and the character in *pc.
size_t DecodeReference(std::string_view text, char* pc) {
    // Numeric references, decimal or hex: "&#58" and "&#x3a;" both give ':', taking 4 and 6 bytes.
    if (text.size() >= 2 && text[1] == '#') {
        size_t i = 2;
        bool bHex = false;
        if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
            bHex = true;
            ++i;
        }
        const size_t nDigitsStart = i;
        unsigned long code = 0;
        for (; i < text.size(); ++i) {
            const int digit = platform::DigitValue(text[i], bHex ? 16 : 10);
            if (digit < 0) {
                break;
            }
            // Because code is held at 0x110000 or less, one more step still fits 32 bits; without
            // the cap a long run of digits could wrap round to an ASCII code.
            code = code * (bHex ? 16 : 10) + static_cast<unsigned long>(digit);
            if (code > 0x10FFFF) {
                code = 0x110000;  // stays out of range however many digits follow
            }
        }
        // "&#;" and "&#x" have no digit, so they count as undecoded text.
        if (i == nDigitsStart) {
            return 0;
        }
        // Browsers also take a numeric reference without its ';'.
        if (i < text.size() && text[i] == ';') {
            ++i;
        }
        *pc = (code > 0 && code < 0x80) ? static_cast<char>(code) : kNonAscii;
        return i;
    }
    struct Named {
        std::string_view name;
        char c;
    };
    static constexpr Named kNamed[] = {
        {"amp", '&'},   {"lt", '<'},     {"gt", '>'},         {"quot", '"'},
        {"apos", '\''}, {"colon", ':'},  {"tab", '\t'},       {"newline", '\n'},
        {"sol", '/'},   {"period", '.'}, {"nbsp", kNonAscii},
    };
    for (const Named& entry : kNamed) {
        const size_t n = entry.name.size();
        // The 2 stands for the '&' and the ';' around the name: "&colon;" has n = 5 and takes 7
        // bytes. Unlike the numeric form, a name needs its ';', so "&colon" gives 0.
        if (text.size() >= n + 2 && platform::EqualsNoCaseAscii(text.substr(1, n), entry.name) &&
            text[n + 1] == ';') {
            *pc = entry.c;
            return n + 2;
        }
    }
    return 0;
}

}  // namespace

bool IsSafeUrlValue(std::string_view value) {
    // Decode and drop blanks and control bytes, then look at what comes before the first of
    // ':', '/', '?' and '#'.
    std::string decoded;
    decoded.reserve(value.size());
    // An index into decoded, not into value, because dropped bytes and decoded references make the
    // two differ. Only the first such '&' matters, since the scan below stops there at the latest.
    size_t nFirstUndecoded = std::string::npos;
    for (size_t i = 0; i < value.size();) {
        char c = value[i];
        size_t nTaken = 1;
        if (c == '&') {
            const size_t n = DecodeReference(value.substr(i), &c);
            if (n == 0) {
                c = '&';
                if (nFirstUndecoded == std::string::npos) {
                    nFirstUndecoded = decoded.size();
                }
            } else {
                nTaken = n;
            }
        }
        i += nTaken;
        // The test runs on the decoded character, so "&#9;" is dropped like a raw tab. Without the
        // unsigned cast, kNonAscii would be negative where char is signed and would vanish from
        // the scheme instead of spoiling it.
        const unsigned char uc = static_cast<unsigned char>(c);
        if (uc <= 0x20 || uc == 0x7F) {
            continue;
        }
        decoded.push_back(c);
    }
    for (size_t i = 0; i < decoded.size(); ++i) {
        // "a&b:c" fails here at index 1, while "/x?a=1&b=2" has already returned true at its first
        // '/', so a plain '&' in a query does no harm.
        if (i == nFirstUndecoded) {
            return false;
        }
        const char c = decoded[i];
        if (c == '/' || c == '?' || c == '#') {
            return true;
        }
        if (c == ':') {
            return IsAllowedScheme(std::string_view(decoded).substr(0, i));
        }
    }
    // No delimiter was found, so the value is relative, such as "page.html"; an empty value ends
    // here too.
    return true;
}

bool StartsCharacterReference(std::string_view text) {
    // Only the shape is tested, not whether the name exists: "&copy;" has its ';' at index 5 and
    // passes, while "& b;" stops at the blank.
    for (size_t i = 1; i < text.size() && i <= 17; ++i) {
        const char c = text[i];
        if (c == ';') {
            return true;
        }
        if (IsTagSpace(c) || c == 0) {
            return false;
        }
    }
    return false;
}

void AppendEscapedAttributeValue(CTextBuffer& out, std::string_view value) {
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '"':
                out.Append("&quot;", 6);
                break;
            case '<':
                out.Append("&lt;", 4);
                break;
            case '>':
                out.Append("&gt;", 4);
                break;
            case '&':
                // Keeps a posted reference from being escaped twice: "&lt;" stays as it is, while
                // "a & b" becomes "a &amp; b".
                if (StartsCharacterReference(value.substr(i))) {
                    out.AppendChar('&');
                } else {
                    out.Append("&amp;", 5);
                }
                break;
            default:
                out.AppendChar(c);
                break;
        }
    }
}

void AppendFilteredTag(CTextBuffer& out, std::string_view tagText, size_t nNameLength) {
    out.AppendChar('<');
    out.Append(tagText.data(), static_cast<int>(nNameLength));
    const bool bClosing = !tagText.empty() && tagText[0] == '/';
    // The name length of a closing tag includes its '/': for "/b x=1" it is 2, nEnd is 2 as well,
    // and the loop never runs.
    const size_t nEnd = bClosing ? nNameLength : tagText.size();
    size_t p = nNameLength;
    while (p < nEnd) {
        // Blanks and stray slashes separate attributes.
        while (p < nEnd && (IsTagSpace(tagText[p]) || tagText[p] == '/')) {
            ++p;
        }
        if (p >= nEnd) {
            break;
        }
        const size_t nNameStart = p;
        while (p < nEnd && !IsTagSpace(tagText[p]) && tagText[p] != '=' && tagText[p] != '/') {
            ++p;
        }
        const std::string_view name = tagText.substr(nNameStart, p - nNameStart);
        // The name is empty only when p stands on a '='; without the step past it the loop would
        // never advance.
        if (name.empty()) {
            ++p;  // a '=' without a name: skip it
            continue;
        }
        while (p < nEnd && IsTagSpace(tagText[p])) {
            ++p;
        }
        // Tells a bare name such as "checked" from an empty value such as alt="": the first is
        // written without '=', the second keeps its empty quotes.
        bool bHasValue = false;
        std::string_view value;
        if (p < nEnd && tagText[p] == '=') {
            ++p;
            while (p < nEnd && IsTagSpace(tagText[p])) {
                ++p;
            }
            bHasValue = true;
            if (p < nEnd && (tagText[p] == '"' || tagText[p] == '\'')) {
                const char quote = tagText[p++];
                const size_t nValueStart = p;
                // When the closing quote is missing, the value takes the rest of the tag, and the
                // rebuilt attribute is closed all the same.
                while (p < nEnd && tagText[p] != quote) {
                    ++p;
                }
                value = tagText.substr(nValueStart, p - nValueStart);
                if (p < nEnd) {
                    ++p;  // the closing quote
                }
            } else {
                const size_t nValueStart = p;
                // Only a blank ends an unquoted value, so the slashes in href=/a/b belong to it,
                // unlike those between attributes.
                while (p < nEnd && !IsTagSpace(tagText[p])) {
                    ++p;
                }
                value = tagText.substr(nValueStart, p - nValueStart);
            }
        }

        bool bValidName = true;
        std::string lowerName;
        lowerName.reserve(name.size());
        for (const char c : name) {
            bValidName = bValidName && IsAttributeNameChar(c);
            lowerName.push_back(platform::LowerAscii(c));
        }
        // The value has been consumed by now, so continue drops the whole attribute and the next
        // turn starts behind it.
        if (!bValidName || IsScriptAttribute(lowerName)) {
            continue;
        }
        if (IsUrlAttribute(lowerName) && !IsSafeUrlValue(value)) {
            continue;
        }
        out.AppendChar(' ');
        // Example: HREF=/a?x=1&y=2 is written as href="/a?x=1&amp;y=2".
        out.Append(lowerName.data(), static_cast<int>(lowerName.size()));
        if (bHasValue) {
            out.Append("=\"", 2);
            AppendEscapedAttributeValue(out, value);
            out.AppendChar('"');
        }
    }
    out.AppendChar('>');
}

}  // namespace core
