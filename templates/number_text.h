// Lenient decimal conversions of template texts, and the number texts the tags write.
//
// Numbers travel through templates as texts and are converted on demand: leading white space
// and one sign are allowed, the conversion stops at the first byte that does not fit, and a
// text without a number is 0. All conversions here read and write the C locale's forms
// whatever the process locale is (a decimal comma set by the window library changes nothing),
// and none of them has undefined behaviour on any input.
//
// Integers come in three flavours: TextToInt saturates at the int range (counts, sizes and
// positions, where a wrapped value would be nonsense), TextToWrappedInt keeps the low 32 bits
// of the digits as the run-time library's atoi does without an overflow check (the arithmetic
// tags and tests promise that wrap), TextToInt64 saturates at 64 bits (times). Stateless.
#pragma once

#include <cstdint>

#include "platform/types.h"

class CTextBuffer;

namespace templates {

int TextToInt(LPCSTR text);
int TextToWrappedInt(LPCSTR text);
int64_t TextToInt64(LPCSTR text);

// The decimal number at the start of text (blanks, a sign, digits with an optional full stop,
// an optional exponent; also inf and nan), as strtod reads it in the C locale; 0.0 when there
// is none. A value beyond the double range is an infinity, one below it 0.
double TextToDouble(LPCSTR text);

// The low 32 bits of a double's integer part, as a signed number: the fraction is dropped
// (toward zero), values beyond the 64-bit range saturate there first, NaN gives 0.
int DoubleToWrappedInt(double value);

// Appends an integer in decimal, a leading minus sign for negative values.
void AppendInteger(CTextBuffer* pOut, int64_t value);

// Appends a double in the one form every floating tag writes: at most 15 significant digits,
// fixed notation where that is short and exponent notation (1e+300) otherwise, no trailing
// zeros; inf, -inf and nan for those values. So 0.1 + 0.2 gives 0.3 and 7 / 2 gives 3.5.
void AppendDouble(CTextBuffer* pOut, double value);

}  // namespace templates
