// The mail tag: %sendmail(server, domain, sender, recipients, subject, body) sends one
// plain-text message over SMTP (port 25) and is silent when the server took it.
//
// The exchange: greeting, HELO, MAIL FROM, one RCPT TO per recipient (the recipient list is
// split at the word-list separators and each address trimmed of blanks), DATA (which must be
// answered 354), four header lines (Subject, From, To as written, Date), the body as SMTP data
// lines, QUIT. A refused command (any other reply) ends the exchange and puts the server's reply
// into the page; nothing is sent after it. A failed lookup, connect, read or write, or a peer
// silent for the time-out (120 s from before the connect), is a tag error inside a try tag and
// the fixed error text outside one. Arguments 0 to 4 must not hold a CR or LF and the addresses
// no '<' or '>' (they would forge commands or header lines): such a call is a tag error with
// code 87 and nothing is sent. Every wait (lookup, connect, read, write) parks a fiber.
//
// The handler has no state; the port and time-out are process-wide atomics changed only by
// tests.
#pragma once

#include "platform/types.h"

class CTextBuffer;

namespace templates {

inline constexpr UINT kMailPort = 25;
inline constexpr DWORD kMailTimeoutMs = 120'000;
inline constexpr char kMailErrorMessage[] = "MAIL";
inline constexpr char kMailErrorDetail[] = "the mail server could not be reached";
inline constexpr char kMailBadArgumentDetail[] =
    "a mail argument holds a line end or an address holds '<' or '>'";
// What the page shows for a failed connection outside a try tag.
inline constexpr char kMailFailureText[] =
    "[The mail could not be sent: the mail server could not be reached]";

// For tests: another port and time-out (0 restores the defaults).
void SetMailPeerForTesting(UINT port, DWORD dwTimeoutMs);

}  // namespace templates

// Appends body as SMTP data lines (CR dropped, LF ending a line as CR LF, a leading period
// doubled), then CR LF and the closing period; the caller sends the final CR LF.
void FormatMailBody(CTextBuffer* pOut, LPCSTR body);
