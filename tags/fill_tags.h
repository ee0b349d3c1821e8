// The fill tags: padleft, padright, center and their visible-length forms textpadleft,
// textpadright and textcenter.
//
// %padleft(text, width, fill): width minus the text's length (bytes, or the visible length of
// HTML text for the text forms) fill characters, taken from the fill in turn, then the text;
// padright puts them after the text, center half (rounded down) before and the rest after,
// the fill running on where the first half stopped. The text is never cut. No fill, or an
// empty one, fills with a blank (templates::names::kDefaultFill). The fill is charged to the
// expansion's output budget before it is made, so a huge width is a budget overrun, not a huge
// allocation.
//
// Stateless; no lock.
#pragma once

#include "platform/types.h"

class CTextBuffer;
class CVariableScope;

namespace templates::string_tags {

void PadLeft(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void PadRight(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void Center(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void TextPadLeft(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void TextPadRight(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);
void TextCenter(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv);

}  // namespace templates::string_tags
