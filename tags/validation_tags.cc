// The validation tags: tests (they append 'T' when the check passes and nothing otherwise) of
// user input against a format.
//
//   %isinteger(text, min, max), %islong(...)  an integer: blanks, an optional minus sign,
//                                             digits, blanks; its value (modulo 2^32, as the
//                                             digits wrap) within the bounds
//   %isnumber(text, min, max)                 a decimal number with an optional sign, full stop
//                                             and exponent, within the bounds
//   %islength(text, min, max)                 the length in bytes within the bounds
//   %ispicture(text, picture)                 the text's start matches the picture: 9 a digit,
//                                             A an upper-case letter, a a lower-case one, _ any
//                                             ASCII letter, a backslash makes the next picture
//                                             byte literal (a trailing one needs a backslash),
//                                             any other byte itself
//
// Bounds are inclusive and apply only when the argument is present and not empty; they are
// converted as the value is. Blanks are space, CR, LF and tab. Numbers are read in the C locale
// whatever the process locale is. The handler objects have no state and are shared by every
// thread; nothing is locked.
#include <cstring>

#include "base/text_buffer.h"
#include "tags/module_registrars.h"
#include "templates/number_text.h"
#include "templates/tag_arguments.h"
#include "templates/tag_names.h"
#include "templates/template_value.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

LPCSTR SkipBlanks(LPCSTR p) {
    while (IsBlank(*p)) {
        ++p;
    }
    return p;
}

LPCSTR SkipDigits(LPCSTR p) {
    while (IsDigit(*p)) {
        ++p;
    }
    return p;
}

// Blanks, an optional minus sign, at least one digit, blanks, the end.
bool HasIntegerForm(LPCSTR text) {
    LPCSTR p = SkipBlanks(text);
    if (*p == '-') {
        ++p;
    }
    LPCSTR digitsEnd = SkipDigits(p);
    return digitsEnd != p && *SkipBlanks(digitsEnd) == '\0';
}

// Blanks, an optional sign, digits with an optional full stop (a digit on at least one side),
// an optional exponent with its own sign and at least one digit, blanks, the end.
bool HasNumberForm(LPCSTR text) {
    LPCSTR p = SkipBlanks(text);
    if (*p == '-' || *p == '+') {
        ++p;
    }
    LPCSTR afterDigits = SkipDigits(p);
    bool anyDigit = afterDigits != p;
    p = afterDigits;
    if (*p == '.') {
        afterDigits = SkipDigits(p + 1);
        anyDigit = anyDigit || afterDigits != p + 1;
        p = afterDigits;
    }
    if (!anyDigit) {
        return false;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '-' || *p == '+') {
            ++p;
        }
        afterDigits = SkipDigits(p);
        if (afterDigits == p) {
            return false;
        }
        p = afterDigits;
    }
    return *SkipBlanks(p) == '\0';
}

// The value's bounds: argv[1] and argv[2] when present and not empty.
template <typename T>
bool WithinBounds(T value, LPCSTR* argv, int n, T (*convert)(LPCSTR)) {
    if (n >= 2 && argv[1][0] && value < convert(argv[1])) {
        return false;
    }
    return !(n >= 3 && argv[2][0] && value > convert(argv[2]));
}

int LengthOf(LPCSTR text) {
    return static_cast<int>(std::strlen(text));
}

// One test: a form check and a value within the bounds.
class BoundedTest : public CTemplateValue {
  public:
    enum class Kind { kInteger, kNumber, kLength };
    explicit BoundedTest(Kind kind) : m_kind(kind) {}

    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) override {
        const int n = CountArguments(argv);
        if (n == 0 || !Passes(argv, n)) {
            return;
        }
        pOut->AppendChar('T');
    }

  private:
    bool Passes(LPCSTR* argv, int n) const {
        const LPCSTR text = argv[0];
        switch (m_kind) {
            case Kind::kInteger:
                return HasIntegerForm(text) &&
                       WithinBounds(TextToWrappedInt(text), argv, n, TextToWrappedInt);
            case Kind::kNumber:
                return HasNumberForm(text) &&
                       WithinBounds(TextToDouble(text), argv, n, TextToDouble);
            case Kind::kLength:
                return WithinBounds(LengthOf(text), argv, n, TextToWrappedInt);
        }
        return false;
    }

    Kind m_kind;
};

bool MatchesPicture(LPCSTR text, LPCSTR picture) {
    for (LPCSTR p = picture; *p; ++p, ++text) {
        const char c = *text;
        bool ok;
        if (*p == '\\') {
            // The next picture byte is literal; a backslash at the end stands for itself.
            if (p[1] != '\0') {
                ++p;
            }
            ok = c == *p;
        } else if (*p == '9') {
            ok = IsDigit(c);
        } else if (*p == 'A') {
            ok = c >= 'A' && c <= 'Z';
        } else if (*p == 'a') {
            ok = c >= 'a' && c <= 'z';
        } else if (*p == '_') {
            ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        } else {
            ok = c == *p;
        }
        if (!ok) {
            return false;  // also where the text ended (its NUL matches no picture byte)
        }
    }
    return true;
}

class PictureTest : public CTemplateValue {
  public:
    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) override {
        if (CountArguments(argv) >= 2 && MatchesPicture(argv[0], argv[1])) {
            pOut->AppendChar('T');
        }
    }
};

}  // namespace
}  // namespace templates

void RegisterValidationTags(CVariableScope* pHandlers) {
    namespace names = templates::names;
    using templates::BoundedTest;
    templates::BindTag(pHandlers, names::kIsInteger, new BoundedTest(BoundedTest::Kind::kInteger));
    templates::BindTag(pHandlers, names::kIsLong, new BoundedTest(BoundedTest::Kind::kInteger));
    templates::BindTag(pHandlers, names::kIsNumber, new BoundedTest(BoundedTest::Kind::kNumber));
    templates::BindTag(pHandlers, names::kIsLength, new BoundedTest(BoundedTest::Kind::kLength));
    templates::BindTag(pHandlers, names::kIsPicture, new templates::PictureTest);
}
