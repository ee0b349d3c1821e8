// Reading and parsing the head of a request: the request line and the header lines.
//
// The reader works over a http::LineSource, so the same code reads from a connection stream
// (StreamLineSource) and, in tests, from a text. The request line is split in place into
// method, path, query and version (SplitRequestLine); each header line is appended to the
// request's header block, and the seven headers the service uses are kept in their fields
// (ParseHeaderLine). Other headers are looked up in the block on demand.
//
// Bounds: a line may hold at most the stream's line limit (16 KB by default) and the header
// block at most kMaxHeaderBlock bytes; past either, or for a request line that holds a NUL,
// the reader reports kBadRequest and the service answers 400.
//
// Stateless apart from the request record it fills; no lock.
#pragma once

#include "base/text_buffer.h"
#include "platform/types.h"

class CConnectionStream;
class CHttpRequest;

namespace http {

// Most bytes of all header lines of one request (line ends included).
inline constexpr int kMaxHeaderBlock = 65536;
// The characters that separate the words of a request line.
inline constexpr char kRequestLineBlanks[] = " \t";
// The characters that end a header name.
inline constexpr char kHeaderNameDelimiters[] = ":";
// The characters that split the value of a Range header.
inline constexpr char kRangeDelimiters[] = " =\t";

// Where lines come from.
class LineSource {
  public:
    // ReadLine's results besides a positive line length.
    static constexpr int kEmpty = 0;     // an empty line, or the end of the data
    static constexpr int kError = -1;    // a read failed (with throw-on-error off)
    static constexpr int kTooLong = -2;  // the line is longer than the limit

    virtual ~LineSource() = default;
    // Appends the next line to out without its line end (LF, or CR LF); returns the bytes
    // appended, or one of the results above.
    virtual int ReadLine(CTextBuffer& out) = 0;
};

// Lines from a connection stream (ReadLineToBuffer with the stream's line limit). Errors are
// thrown by the stream while its throw-on-error mode is on.
class StreamLineSource : public LineSource {
  public:
    explicit StreamLineSource(CConnectionStream* pConn) : m_pConn(pConn) {}
    int ReadLine(CTextBuffer& out) override;

  private:
    CConnectionStream* m_pConn;
};

// What the reader of one request may keep.
struct HeaderOptions {
    BOOL bFirstRequest = TRUE;        // Accept and Connection count only on the first request
    BOOL bContentNegotiation = TRUE;  // the site keeps the Accept list
    BOOL bKeepAliveAllowed = TRUE;    // the site's keep-alive time-out is above 0
};

enum class ReadResult {
    kOk,          // a line (or the head) was read
    kEmpty,       // the request line was empty, or the data ended
    kBadRequest,  // a line too long, the header block too large, or a NUL in the request line
};

// Reads the request line into pReq->m_RequestLine (emptied first) and splits it.
ReadResult ReadRequestLine(LineSource& source, CHttpRequest* pReq);

// Splits m_RequestLine in place: the method (upper-cased) up to the first blank, the path up
// to the next blank with every '?' turned into NUL and the query after the last one, then the
// version as the rest after the blanks.
void SplitRequestLine(CHttpRequest* pReq);

// Reads the header lines up to an empty line or the end of the data into m_HeaderBlock and
// the known fields. Reads nothing for a simple request (empty version).
ReadResult ReadHeaderLines(LineSource& source, CHttpRequest* pReq, const HeaderOptions& options);

// Keeps the value of one header line (the nLength bytes at line, without line end) in the
// field the header belongs to, as HeaderOptions allow.
void ParseHeaderLine(CHttpRequest* pReq, LPCSTR line, int nLength, const HeaderOptions& options);

// Appends the media types of one Accept value to list: each type lower-cased and followed by
// ',', parameters dropped, and one more ',' after the value.
void AppendAcceptList(CTextBuffer& list, LPCSTR value);

}  // namespace http
