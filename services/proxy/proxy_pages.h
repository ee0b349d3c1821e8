// The proxy's page templates, its fixed header texts and its product token.
//
// Each page is a template expanded in the request scope when the proxy refuses or fails a
// request; %proxy_name% is one of the proxy's default variables (services/proxy/proxy_startup.h)
// and %proxy_method% the request's method, bound HTML-escaped. Constant data; no state.
#pragma once

namespace proxy::pages {

inline constexpr char kNoVersion[] =  // 501
    "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>Not Implemented</H1>"
    "<P>%proxy_name% needs a request line with a protocol version.</P></BODY></HTML>";
inline constexpr char kBlocked[] =  // 501
    "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>Blocked</H1>"
    "<P>%proxy_name% does not serve this URL.</P></BODY></HTML>";
inline constexpr char kLoginRequired[] =  // 407
    "<HTML><HEAD><TITLE>407 Proxy Authentication Required</TITLE></HEAD><BODY>"
    "<H1>Proxy Authentication Required</H1><P>%proxy_name% needs a valid user name and "
    "password.</P></BODY></HTML>";
inline constexpr char kBadUrl[] =  // 501
    "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>Not Implemented</H1>"
    "<P>%proxy_name% serves only absolute http URLs.</P></BODY></HTML>";
inline constexpr char kBadMethod[] =  // 501
    "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>Not Implemented</H1>"
    "<P>%proxy_name% does not support the method %proxy_method%.</P></BODY></HTML>";
inline constexpr char kBadRequest[] =  // 400
    "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD><BODY><H1>Bad Request</H1>"
    "<P>%proxy_name% could not read the request.</P></BODY></HTML>";
inline constexpr char kUnreachable[] =  // 502
    "<HTML><HEAD><TITLE>502 Bad Gateway</TITLE></HEAD><BODY><H1>Bad Gateway</H1>"
    "<P>%proxy_name% could not get an answer from the server.</P></BODY></HTML>";
inline constexpr char kTimedOut[] =  // 504
    "<HTML><HEAD><TITLE>504 Gateway Timeout</TITLE></HEAD><BODY><H1>Gateway Timeout</H1>"
    "<P>The server did not answer %proxy_name% in time.</P></BODY></HTML>";

}  // namespace proxy::pages

namespace proxy {

inline constexpr char kProductToken[] = "Portolan-Proxy/1.0";
inline constexpr char kJoiningText[] = " via ";
inline constexpr char kAcceptLine[] = "Accept: */*";
// The header line a stored head carries the URL's canonical text in.
inline constexpr char kUrlHeader[] = "X-Cache-Url";
// The version of every status line the proxy sends, and the line that says it will close.
inline constexpr char kResponseVersion[] = "HTTP/1.0";
inline constexpr char kConnectionClose[] = "Connection: close\r\n";
inline constexpr char kTunnelEstablished[] = "HTTP/1.0 200 Connection established\r\n";
inline constexpr char kProxyAgentLabel[] = "Proxy-agent: ";
inline constexpr char kChallengeFormat[] = "Proxy-Authenticate: Basic realm=\"proxy on %s:%u\"\r\n";
// Names the request handler in the event of an unexpected exception.
inline constexpr char kRequestHandlerName[] = "the proxy request handler failed";
// The variable the unsupported-method page shows the method with.
inline constexpr char kMethodVariable[] = "proxy_method";

}  // namespace proxy
