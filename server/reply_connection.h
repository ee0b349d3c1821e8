// CReplyConnection: a connection stream that reads the numbered replies of a line protocol.
//
// A reply is one or more lines; the line that starts with three digits and a blank is the
// last one and its number is the reply code; other lines (three digits and a hyphen, or no
// digits) continue it. An empty line, or the end of the stream, ends a reply without such a
// line, with the last code (initially 1). The mail tag's SMTP exchange uses it; the proxy uses
// the class as its upstream connection.
//
// Lines are read whole, up to MAX_REPLY_LINE bytes: a longer line is an error, never parsed in
// pieces (a piece could pass for a line of its own).
//
// Like its base, an object is used by one thread at a time; no locks.
#pragma once

#include "platform/string.h"
#include "server/connection_stream.h"

class CReplyConnection : public CConnectionStream {
  public:
    static constexpr int MAX_REPLY_LINE = 8192;
    // What joins continuation lines in m_strReply.
    static constexpr const char* REPLY_LINE_SEPARATOR = "\r\n";

    CReplyConnection() : m_nReplyCode(1) {}

    // Reads one reply into m_strReply and returns its code; -1 on a read error or a line
    // longer than MAX_REPLY_LINE (the last error is then WSAEMSGSIZE), or the code thrown in
    // throw-on-error mode for a read error.
    int ReadReply();

    CString m_strReply;
    int m_nReplyCode;
};
