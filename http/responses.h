// Answers that are not a file body: the status response with the server's headers, responses
// made from string resources, and the address and host-name functions the answers use.
//
// SendStatusResponse writes "HTTP/1.0 <status> <reason>", the Server line, the Content-Type
// (text/html) and Content-Length lines, the caller's extra header lines and the empty line,
// then the body; the reason phrase is the string resource numbered like the status. The 302
// page, the 401 challenge and absolute URLs are members of CHttpService (responses.cc).
//
// Everything goes through the stream's buffered writer; write errors are thrown by the stream
// (throw-on-error is on while a request is served). No state; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

class CConnectionStream;

namespace http {

inline constexpr char kStatusLinePrefix[] = "HTTP/1.0 ";
inline constexpr char kServerLabel[] = "Server: ";
inline constexpr char kHtmlTypeAndLength[] = "Content-Type: text/html\r\nContent-Length: ";
inline constexpr char kLocationLabel[] = "Location: ";
inline constexpr char kKeepAliveLine[] = "Connection: Keep-Alive\r\n";
inline constexpr char kHttpScheme[] = "http://";
inline constexpr char kHttpsScheme[] = "https://";
// The challenge's header line: realm text, host and port.
inline constexpr char kChallengeFormat[] = "WWW-Authenticate: Basic realm=\"%s on %s:%u\"\r\n";

// The reason phrase of a status ("OK", "Not Found"), or "Unknown" for a status without one.
LPCSTR ReasonPhrase(UINT nStatus);

// TRUE when text holds a CR or a LF (a value that must not reach a response head).
BOOL HasLineBreak(LPCSTR text);

// text with '"', '\\' and control bytes as '_', fit to stand inside a quoted realm.
CString RealmText(const CString& text);

// Writes text (nLength bytes, or up to its NUL when nLength is negative) through the stream's
// buffered writer; a null text writes nothing.
void WriteText(CConnectionStream* pConn, LPCSTR text, int nLength = -1);

}  // namespace http

void SendStatusResponse(CConnectionStream* pConn, UINT nStatus, LPCSTR body, LPCSTR extraHeaders,
                        BOOL bSendHead, BOOL bSendBody);

// The body is formatted (printf style) from the concatenated string resources nFirstStringId
// .. nFirstStringId + nStrings - 1 and the further arguments, into at most nBufferSize bytes;
// it follows the status line and the Server, Content-Type and Content-Length lines directly
// (the format begins with the empty line that ends the head).
void SendErrorPage(CConnectionStream* pConn, UINT nStatus, UINT nFirstStringId, int nStrings,
                   int nBufferSize, ...);

// The peer's and the local address of the connection, dotted; getpeername / getsockname
// failures are thrown as the WinSock code in throw-on-error mode, else give the empty text
// (GetPeerAddress returns the call's result).
int GetPeerAddress(CString& out, CConnectionStream* pConn);
// The client's host name from the host-name table (config/host_name_cache.h), else by a reverse
// lookup limited to 60 seconds; empty when there is none. The lookups run on helper threads:
// a connection fiber parks while one runs (its port thread serves the others), and a stopped
// connection gives up at once.
int GetPeerHostName(CString& out, CConnectionStream* pConn);
// The local host name of the connection from the host-name table, else (when bReverseLookup)
// by a reverse lookup, else the dotted local address.
void GetLocalHostName(CString& out, CConnectionStream* pConn, BOOL bReverseLookup);
// The local IPv4 address (network order); 0 when unknown.
DWORD GetLocalAddress(CConnectionStream* pConn);
