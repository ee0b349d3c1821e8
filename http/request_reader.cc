/*
 * Turns the lines of a request's head into the fields of a CHttpRequest. ReadRequestLine comes
 * first, because ReadHeaderLines looks at the version it split off to decide whether there are
 * headers to read. The method, path, query and version are pointers into m_RequestLine, so that
 * buffer must not change while they are in use. Header values are copied into strings of their
 * own, while the raw lines gather in m_HeaderBlock.
 */
#include "http/request_reader.h"

#include <cstring>

#include "http/request.h"
#include "platform/ascii.h"
#include "server/connection_stream.h"
#include "templates/text_utilities.h"

namespace http {
namespace {

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The known headers, in the order they are compared.
enum class KnownHeader {
    kAccept,
    kIfModifiedSince,
    kUserAgent,
    kReferer,
    kAuthorization,
    kRange,
    kConnection,
    kOther
};

struct KnownHeaderName {
    LPCSTR name;
    KnownHeader header;
};

// Names here must be lower case and shorter than 32 characters, because Classify lower-cases the
// received name into a 32-byte buffer and compares exactly.
constexpr KnownHeaderName kKnownHeaders[] = {
    {"accept", KnownHeader::kAccept},
    {"if-modified-since", KnownHeader::kIfModifiedSince},
    {"user-agent", KnownHeader::kUserAgent},
    {"referer", KnownHeader::kReferer},
    {"authorization", KnownHeader::kAuthorization},
    {"range", KnownHeader::kRange},
    {"connection", KnownHeader::kConnection},
};

// Works on a local copy, so the name in the header block keeps its case. A name of 31 characters
// still fits with its NUL; an empty or longer one is kOther at once.
KnownHeader Classify(LPCSTR name, int nLength) {
    char lower[32];
    if (nLength <= 0 || nLength >= static_cast<int>(sizeof lower)) {
        return KnownHeader::kOther;
    }
    for (int i = 0; i < nLength; ++i) {
        lower[i] = platform::LowerAscii(name[i]);
    }
    lower[nLength] = '\0';
    for (const KnownHeaderName& known : kKnownHeaders) {
        if (std::strcmp(lower, known.name) == 0) {
            return known.header;
        }
    }
    return KnownHeader::kOther;
}

}  // namespace

int StreamLineSource::ReadLine(CTextBuffer& out) {
    const int n = m_pConn->ReadLineToBuffer(out, TRUE);
    // Tested before the sign, so that an overlong line is told apart from a failed read.
    if (n == CConnectionStream::READ_LINE_TOO_LONG) {
        return kTooLong;
    }
    return n < 0 ? kError : n;
}

ReadResult ReadRequestLine(LineSource& source, CHttpRequest* pReq) {
    pReq->m_RequestLine.SetLength(0);
    // Done before reading, so that an early return leaves the pointers at the empty text and not
    // at the previous line.
    pReq->ResetRequestLinePointers();
    const int n = source.ReadLine(pReq->m_RequestLine);
    if (n == LineSource::kTooLong) {
        return ReadResult::kBadRequest;
    }
    // A failed read (kError) also ends up here and is reported as kEmpty.
    if (n <= 0 || pReq->m_RequestLine.GetLength() == 0) {
        return ReadResult::kEmpty;
    }
    const CTextBuffer& line = pReq->m_RequestLine;
    // The parts are read as NUL-terminated strings, so a NUL inside the line would silently cut
    // one short. The search goes by length because a string function would stop at that NUL.
    if (std::memchr(line.GetData(), '\0', static_cast<size_t>(line.GetLength())) != nullptr) {
        return ReadResult::kBadRequest;
    }
    SplitRequestLine(pReq);
    return ReadResult::kOk;
}

// Blanks are overwritten with NUL so that each part ends where the next begins. "get /a?b?c
// HTTP/1.1" gives the method "GET", the path "/a", the query "c" and the version "HTTP/1.1".
void SplitRequestLine(CHttpRequest* pReq) {
    pReq->ResetRequestLinePointers();
    CTextBuffer& line = pReq->m_RequestLine;
    if (line.GetLength() == 0) {
        return;
    }
    char* p = line.GetData();
    char* const pEnd = p + line.GetLength();

    pReq->m_pszMethod = p;
    while (p < pEnd && !IsBlank(*p)) {
        *p = platform::UpperAscii(*p);
        ++p;
    }
    while (p < pEnd && IsBlank(*p)) {
        *p++ = '\0';
    }
    pReq->m_pszPath = p;
    while (p < pEnd && !IsBlank(*p)) {
        if (*p == '?') {
            *p = '\0';
            // Each further '?' moves both pointers on, which is why the last one wins.
            pReq->m_pszQuery = p + 1;
            pReq->m_pszQueryOrNull = p + 1;
        }
        ++p;
    }
    while (p < pEnd && IsBlank(*p)) {
        *p++ = '\0';
    }
    // For "GET /a" this is pEnd, so an empty version depends on the buffer keeping a NUL behind
    // its text.
    pReq->m_pszVersion = p;
}

ReadResult ReadHeaderLines(LineSource& source, CHttpRequest* pReq, const HeaderOptions& options) {
    if (pReq->IsSimpleRequest()) {
        return ReadResult::kOk;
    }
    // Emptied on the first request alone, so the list lasts for the connection and several Accept
    // lines add up in it.
    if (options.bFirstRequest && options.bContentNegotiation) {
        pReq->m_AcceptList.Init(CHttpRequest::ACCEPT_LIST_SIZE);
    }
    CTextBuffer& block = pReq->m_HeaderBlock;
    for (;;) {
        // ReadLine appends behind the earlier lines; nStart marks where the new one begins.
        const int nStart = block.GetLength();
        const int n = source.ReadLine(block);
        if (n == LineSource::kTooLong) {
            return ReadResult::kBadRequest;
        }
        if (n <= 0 || block.GetLength() == nStart) {
            // Drops whatever an ended or failed read appended, so the block holds complete lines.
            block.SetLength(nStart);
            return ReadResult::kOk;
        }
        // Counts the CR LF before it is added: a block of 65534 bytes still passes, one of 65535
        // is refused.
        if (block.GetLength() + 2 > kMaxHeaderBlock) {
            return ReadResult::kBadRequest;
        }
        // The address is taken anew for each line because appending may move the buffer. Parsing
        // before the CR LF is added keeps the line end out of the value.
        ParseHeaderLine(pReq, block.GetData() + nStart, block.GetLength() - nStart, options);
        block.Append("\r\n", 2);
    }
}

void ParseHeaderLine(CHttpRequest* pReq, LPCSTR line, int nLength, const HeaderOptions& options) {
    int nName = 0;
    // strchr also matches the delimiter string's own NUL, so a NUL byte in the line ends the name
    // like a colon does.
    while (nName < nLength && std::strchr(kHeaderNameDelimiters, line[nName]) == nullptr) {
        ++nName;
    }
    const KnownHeader header = Classify(line, nName);
    if (header == KnownHeader::kOther) {
        return;
    }
    // Steps over the colon; a line without one gets an empty value. For "Range: bytes=0-99" the
    // name ends at 5 and the value starts at 7, after the space.
    int nValue = nName < nLength ? nName + 1 : nLength;
    while (nValue < nLength && line[nValue] == ' ') {
        ++nValue;
    }
    // The line may lie in the header block, which the fields below never alias.
    const CString value(line + nValue, nLength - nValue);

    switch (header) {
        case KnownHeader::kAccept:
            if (options.bFirstRequest && options.bContentNegotiation) {
                AppendAcceptList(pReq->m_AcceptList, value);
            }
            break;
        case KnownHeader::kIfModifiedSince:
            // A repeated header replaces the earlier value here and in the plain fields below;
            // Accept lines are appended instead.
            pReq->m_strIfModifiedSince = value;
            break;
        case KnownHeader::kUserAgent:
            pReq->m_strUserAgent = value;
            break;
        case KnownHeader::kReferer:
            pReq->m_strReferer = value;
            break;
        case KnownHeader::kAuthorization:
            pReq->m_strAuthorization = value;
            break;
        case KnownHeader::kRange: {
            // "bytes=0-99" yields the unit "bytes" and then the range "0-99". Any other unit
            // leaves m_strRange untouched. The cursor points into value, which must stay unchanged
            // until both tokens are taken.
            LPCSTR cursor = value;
            CString unit;
            ExtractNextToken(unit, &cursor, kRangeDelimiters);
            unit.MakeLower();
            if (unit == "bytes") {
                ExtractNextToken(pReq->m_strRange, &cursor, kRangeDelimiters);
            }
            break;
        }
        case KnownHeader::kConnection:
            // The whole value must equal "keep-alive", in any case; a list that merely contains it
            // does not count.
            if (options.bFirstRequest && options.bKeepAliveAllowed &&
                value.CompareNoCase("keep-alive") == 0) {
                pReq->m_strKeepAlive = value;
            }
            break;
        case KnownHeader::kOther:
            break;
    }
}

void AppendAcceptList(CTextBuffer& list, LPCSTR value) {
    LPCSTR p = value;
    while (*p) {
        while (*p == ' ') {
            ++p;
        }
        while (*p && *p != ',' && *p != ' ' && *p != ';') {
            list.AppendChar(platform::LowerAscii(*p++));
        }
        while (*p == ' ') {
            ++p;
        }
        // Parameters (and anything else before the next comma) are dropped.
        while (*p && *p != ',') {
            ++p;
        }
        if (*p == ',') {
            list.AppendChar(',');
            ++p;
        }
    }
    list.AppendChar(',');
}

}  // namespace http
