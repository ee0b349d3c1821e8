// Walking the header block of a request: every header line, each ended by CR LF, as the
// request reader stored it (CHttpRequest::m_HeaderBlock).
//
// A line's name runs to the first header-name terminator (base/header_line.h: ':', CR or LF);
// when that is a colon, the blanks after it are skipped and the value runs to the line's end,
// otherwise the value is empty. CR and LF between lines are skipped, so empty lines produce
// nothing. Names compare without regard to case.
//
// Stateless; no lock.
#pragma once

#include <functional>

#include "platform/string.h"
#include "platform/types.h"

namespace http {

// Calls f(name, value) for every line of the block in order; f returns false to stop.
void ForEachHeaderLine(LPCSTR headerBlock,
                       const std::function<bool(const CString& name, const CString& value)>& f);

// A Content-Length value: decimal digits with optional blanks around them, at most 2^53. FALSE
// for anything else.
BOOL ParseContentLength(LPCSTR text, ULONGLONG* pnLength);

}  // namespace http

// value = the value of the nIndex-th (from 0) line whose name equals name, else empty.
void GetHeaderValue(CString& value, LPCSTR name, LPCSTR headerBlock, int nIndex);
