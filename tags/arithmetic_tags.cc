// The arithmetic and comparison tags.
//
// Each tag converts its arguments to one number kind, computes, and appends the result as
// decimal text; the comparisons are tests (they append 'T' when they hold, nothing otherwise).
// Integer tags work on 32-bit signed integers: texts convert with wrapping (the low 32 bits of
// the digits) and every result wraps modulo 2^32, computed in unsigned arithmetic so nothing
// overflows; the smallest integer divided by -1 gives itself, its remainder 0. Floating tags
// work on doubles and all write one form (templates::AppendDouble). Numbers are read and
// written in the C locale whatever the process locale is. A tag that needs n arguments appends
// nothing with fewer.
//
//   min max (the winning argument as written), add sub mul div mod, fadd fsub fmul fdiv avg,
//   bitand bitor bitxor bitnot, lt gt le ge eq (eq with a tolerance as third argument), abs
//   fabs, int round (a double's integer part, saturated at 64 bits, low 32 bits; NaN gives 0),
//   random (0 to 32767, or its remainder by a non-zero bound), formatnumber(value, decimals,
//   point, separator), iptonumber numbertoip.
//
// The handler objects have no state and are shared by every thread; nothing is locked. random
// draws from a generator of the calling thread, seeded on the thread's first draw.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#include "base/address.h"
#include "base/text_buffer.h"
#include "platform/socket.h"
#include "tags/module_registrars.h"
#include "templates/budget.h"
#include "templates/number_text.h"
#include "templates/tag_arguments.h"
#include "templates/tag_names.h"
#include "templates/template_value.h"

namespace templates {
namespace {

namespace names = templates::names;

// formatnumber's defaults and its cap on decimals.
constexpr int kDefaultDecimals = 2;
constexpr int kMaxDecimals = 100;
constexpr char kDefaultPoint[] = ".";
constexpr char kDefaultSeparator[] = ",";

uint32_t Word(LPCSTR text) {
    return static_cast<uint32_t>(TextToWrappedInt(text));
}

double Real(LPCSTR text) {
    return TextToDouble(text);
}

void PutWord(CTextBuffer* pOut, uint32_t value) {
    AppendInteger(pOut, static_cast<int>(value));
}

void PutTest(CTextBuffer* pOut, bool holds) {
    if (holds) {
        pOut->AppendChar('T');
    }
}

// min and max: the first argument whose value beats every other one.
template <typename Better>
void PutWinner(CTextBuffer* pOut, LPCSTR* argv, int n, Better better) {
    int winner = 0;
    double best = Real(argv[0]);
    for (int i = 1; i < n; ++i) {
        const double value = Real(argv[i]);
        if (better(value, best)) {
            winner = i;
            best = value;
        }
    }
    pOut->Append(argv[winner]);
}

void Divide(CTextBuffer* pOut, LPCSTR* argv, bool remainder) {
    const int divisor = TextToWrappedInt(argv[1]);
    if (divisor == 0) {
        pOut->Append(remainder ? names::kRemainderByZeroText : names::kDivisionByZeroText);
        return;
    }
    const int dividend = TextToWrappedInt(argv[0]);
    if (divisor == -1) {
        // Also for the smallest integer, whose quotient has no positive counterpart.
        PutWord(pOut, remainder ? 0u : 0u - static_cast<uint32_t>(dividend));
        return;
    }
    AppendInteger(pOut, remainder ? dividend % divisor : dividend / divisor);
}

int NextRandom() {
    thread_local std::minstd_rand generator(std::random_device{}());
    return static_cast<int>((generator() >> 8) & 0x7FFF);
}

void FormatNumber(CTextBuffer* pOut, LPCSTR* argv, int n) {
    const double value = Real(argv[0]);
    const int decimals =
        n >= 2 ? std::clamp(TextToWrappedInt(argv[1]), 0, kMaxDecimals) : kDefaultDecimals;
    const LPCSTR point = n >= 3 ? argv[2] : kDefaultPoint;
    const LPCSTR separator = n >= 4 ? argv[3] : kDefaultSeparator;
    if (!std::isfinite(value)) {
        AppendDouble(pOut, value);
        return;
    }
    // The value rounded to that many decimals: a sign, at most 309 integer digits, the full
    // stop and the decimals.
    char digits[2 + 309 + 1 + kMaxDecimals + 8];
    const std::to_chars_result converted =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    if (converted.ec != std::errc()) {
        return;  // cannot happen: the buffer holds the widest double
    }
    LPCSTR p = digits;
    const LPCSTR end = converted.ptr;
    const bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    const LPCSTR integerEnd = std::find(p, end, '.');
    const int integerDigits = static_cast<int>(integerEnd - p);
    const int groups = (integerDigits + 2) / 3;
    const int64_t separatorLength = static_cast<int64_t>(std::strlen(separator));
    const int64_t pointLength = decimals > 0 ? static_cast<int64_t>(std::strlen(point)) : 0;
    ChargeOutput((negative ? 1 : 0) + integerDigits + (groups - 1) * separatorLength + pointLength +
                 decimals);
    if (negative) {
        pOut->AppendChar('-');
    }
    int groupLength = (integerDigits + 2) % 3 + 1;
    for (LPCSTR group = p; group < integerEnd; group += groupLength, groupLength = 3) {
        if (group != p) {
            pOut->Append(separator);
        }
        pOut->Append(group, groupLength);
    }
    if (decimals > 0) {
        pOut->Append(point);
        pOut->Append(integerEnd + 1, decimals);
    }
}

// One tag: the number of arguments it needs and what it appends.
struct ArithmeticEntry {
    LPCSTR name;
    int required;
    void (*emit)(CTextBuffer* pOut, LPCSTR* argv, int n);
};

constexpr ArithmeticEntry kTags[] = {
    {names::kMin, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         PutWinner(pOut, argv, n, [](double a, double b) { return a < b; });
     }},
    {names::kMax, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         PutWinner(pOut, argv, n, [](double a, double b) { return a > b; });
     }},
    {names::kAdd, 0,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         uint32_t sum = 0;
         for (int i = 0; i < n; ++i) {
             sum += Word(argv[i]);
         }
         PutWord(pOut, sum);
     }},
    {names::kFAdd, 0,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         double sum = 0.0;
         for (int i = 0; i < n; ++i) {
             sum += Real(argv[i]);
         }
         AppendDouble(pOut, sum);
     }},
    {names::kSub, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutWord(pOut, Word(argv[0]) - Word(argv[1])); }},
    {names::kFSub, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) {
         AppendDouble(pOut, Real(argv[0]) - Real(argv[1]));
     }},
    {names::kMul, 0,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         uint32_t product = 1;
         for (int i = 0; i < n; ++i) {
             product *= Word(argv[i]);
         }
         PutWord(pOut, product);
     }},
    {names::kFMul, 0,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         double product = 1.0;
         for (int i = 0; i < n; ++i) {
             product *= Real(argv[i]);
         }
         AppendDouble(pOut, product);
     }},
    {names::kDiv, 2, [](CTextBuffer* pOut, LPCSTR* argv, int) { Divide(pOut, argv, false); }},
    {names::kMod, 2, [](CTextBuffer* pOut, LPCSTR* argv, int) { Divide(pOut, argv, true); }},
    {names::kFDiv, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) {
         const double divisor = Real(argv[1]);
         if (divisor == 0.0) {
             pOut->Append(names::kDivisionByZeroText);
         } else {
             AppendDouble(pOut, Real(argv[0]) / divisor);
         }
     }},
    {names::kBitAnd, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutWord(pOut, Word(argv[0]) & Word(argv[1])); }},
    {names::kBitOr, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutWord(pOut, Word(argv[0]) | Word(argv[1])); }},
    {names::kBitXor, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutWord(pOut, Word(argv[0]) ^ Word(argv[1])); }},
    {names::kBitNot, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutWord(pOut, ~Word(argv[0])); }},
    {names::kAvg, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         double sum = 0.0;
         for (int i = 0; i < n; ++i) {
             sum += Real(argv[i]);
         }
         AppendDouble(pOut, sum / n);
     }},
    {names::kLt, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutTest(pOut, Real(argv[0]) < Real(argv[1])); }},
    {names::kGt, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutTest(pOut, Real(argv[0]) > Real(argv[1])); }},
    {names::kLe, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutTest(pOut, Real(argv[0]) <= Real(argv[1])); }},
    {names::kGe, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { PutTest(pOut, Real(argv[0]) >= Real(argv[1])); }},
    {names::kEq, 2,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         const double a = Real(argv[0]);
         const double b = Real(argv[1]);
         PutTest(pOut, n >= 3 ? std::fabs(a - b) < Real(argv[2]) : a == b);
     }},
    {names::kAbs, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int) {
         const uint32_t value = Word(argv[0]);
         PutWord(pOut, static_cast<int>(value) < 0 ? 0u - value : value);
     }},
    {names::kFAbs, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int) { AppendDouble(pOut, std::fabs(Real(argv[0]))); }},
    {names::kInt, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int) {
         AppendInteger(pOut, DoubleToWrappedInt(Real(argv[0])));
     }},
    {names::kRound, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int) {
         AppendInteger(pOut, DoubleToWrappedInt(Real(argv[0]) + 0.5));
     }},
    {names::kRandom, 0,
     [](CTextBuffer* pOut, LPCSTR* argv, int n) {
         const int value = NextRandom();
         const int bound = n >= 1 ? TextToWrappedInt(argv[0]) : 0;
         // value is never negative, so no bound (the smallest integer included) traps.
         AppendInteger(pOut, bound != 0 ? value % bound : value);
     }},
    {names::kFormatNumber, 1, FormatNumber},
    {names::kIpToNumber, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int) {
         AppendInteger(pOut, static_cast<uint32_t>(inet_addr(argv[0])));
     }},
    {names::kNumberToIp, 1,
     [](CTextBuffer* pOut, LPCSTR* argv, int) {
         CString address;
         FormatIpAddressString(address, Word(argv[0]));
         pOut->Append(address);
     }},
};

class ArithmeticTag : public CTemplateValue {
  public:
    explicit ArithmeticTag(const ArithmeticEntry& entry) : m_entry(entry) {}

    void Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) override {
        const int n = CountArguments(argv);
        if (n >= m_entry.required) {
            m_entry.emit(pOut, argv, n);
        }
    }

  private:
    const ArithmeticEntry& m_entry;
};

}  // namespace
}  // namespace templates

void RegisterArithmeticTags(CVariableScope* pHandlers) {
    for (const templates::ArithmeticEntry& entry : templates::kTags) {
        templates::BindTag(pHandlers, entry.name, new templates::ArithmeticTag(entry));
    }
}
