// The access-log line of one finished request, in the common log layout with two optional
// quoted fields:
//
//     host - user [DD/Mon/YYYY:HH:MM:SS +0000] "METHOD /path?query VERSION" status bytes
//     "referer" "user agent"
//
// (one line; the last two fields only with the site's extended-log setting). The user is '-'
// for an anonymous request; "?query" appears when the URL had a '?', " VERSION" when the
// request had one. Every text taken from the request is escaped: '"' and '\' as \" and \\,
// control bytes as \xHH, so that a field can neither end early nor break the line.
// CHttpService::WriteAccessLogLine (http/http_service.h) hands the line to the instance's log.
//
// Stateless; no lock.
#pragma once

#include "base/text_buffer.h"
#include "platform/types.h"

class CHttpRequest;

namespace http {

// Appends text with the escapes above.
void AppendLogText(CTextBuffer& out, LPCSTR text);

// Appends the whole line for pReq, with the time now (GMT).
void FormatAccessLogLine(CTextBuffer& out, const CHttpRequest& req, const SYSTEMTIME& now,
                         BOOL bExtended);

}  // namespace http
