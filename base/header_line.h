// SplitHeaderLine: splits one header-like line ("Name: value") into its two halves.
//
// Used on request header lines, on the header block walked by extensions and the header tags,
// and on access-rule lines, whose first half holds blanks ("ALLOW GROUP: ..."); so only the
// colon and the line ends end a name. Stateless; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace core {

// The characters that end a header name: the colon and the line ends.
inline constexpr char kHeaderNameTerminators[] = ":\r\n";

}  // namespace core

// name = the text of line up to the first header-name terminator (or the whole line). When that
// terminator is a colon followed by at least one character, the blanks (spaces only) after the
// colon are skipped and value = the rest up to the first CR or LF; in every other case value
// is made empty. A NULL line gives two empty texts. name and value may be the strings that
// line points into.
void SplitHeaderLine(CString& name, CString& value, LPCSTR line);
