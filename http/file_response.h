// File responses: the conditional test, content negotiation and the fixed texts of
// CHttpService::SendFile (file_response.cc), which answers a plain file or a template page.
//
// SendFile refuses a type the request does not accept (400), expands template pages in the
// request scope, then writes 304 (not modified since the request's date), 206 (byte ranges, as
// one multipart/byteranges body with its exact Content-Length) or 200, the head and the body.
// Plain bodies go out through the connection stream's file path (sendfile, or pread copies)
// from the request's borrowed handle; template output and range parts through its buffered
// writer. An empty file is sent whole with 200 whatever its Range header says.
//
// Stateless; the status-block counter takes the block's mutex (100 ms).
#pragma once

#include "platform/types.h"

namespace http {

inline constexpr char kStatus200[] = "HTTP/1.0 200 OK\r\n";
inline constexpr char kStatus206[] = "HTTP/1.0 206 Partial Content\r\n";
inline constexpr char kStatus304[] = "HTTP/1.0 304 Not Modified\r\n";
inline constexpr char kLastModifiedLabel[] = "Last-Modified: ";
inline constexpr char kDateLabel[] = "Date: ";
inline constexpr char kContentLengthLabel[] = "Content-Length: ";
inline constexpr char kContentTypeLabel[] = "Content-Type: ";
inline constexpr char kExpiresLabel[] = "Expires: ";
inline constexpr char kPragmaNoCacheLine[] = "Pragma: no-cache\r\n";
inline constexpr char kContentRangeLabel[] = "Content-Range: bytes ";
inline constexpr char kRangeBoundary[] = "PortolanByteRangeBounds";  // 23 characters
inline constexpr char kMultipartTypeLine[] =
    "Content-Type: multipart/byteranges; boundary=PortolanByteRangeBounds\r\n";
// The types every request accepts (the first is the type template pages are sent as).
inline constexpr const char* kAlwaysAcceptable[] = {"text/html", "text/plain"};
// The template-page counter of the service's status block.
inline constexpr int kTemplateCounterOffset = 128;

}  // namespace http

// TRUE when the file's last-write time cannot be read or the date cannot be understood, when
// the date lies after the server's clock (no client can have seen the file then), or when the
// file is later than date; FALSE when it is the same or earlier.
BOOL IsModifiedSince(HANDLE hFile, LPCSTR date);

// TRUE when type is acceptable: one of the always-acceptable types, an empty list, or an item
// of the list ("type/sub," items, '*' as a wildcard part) that matches without regard to case.
BOOL AcceptMatches(LPCSTR type, LPCSTR acceptList);
