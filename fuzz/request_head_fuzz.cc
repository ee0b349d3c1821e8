// Fuzz target of the request-head reader: the input is what a client sends, read line by line
// through http::LineSource as the connection stream delivers it (the stream's 16 KB line limit
// included), then split into the request line and the header block with its known fields.
// Whatever the bytes, the reader must end with a result, keep the block within its bound and
// leave every field pointer inside the request line.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "http/request.h"
#include "http/request_reader.h"

namespace {

constexpr size_t kLineLimit = 16384;

// Lines of the input; a line longer than the limit reports kTooLong, as the stream does.
class InputLineSource : public http::LineSource {
  public:
    InputLineSource(const uint8_t* data, size_t size)
        : m_pData(reinterpret_cast<const char*>(data)), m_nSize(size) {}

    int ReadLine(CTextBuffer& out) override {
        if (m_nPos >= m_nSize) {
            return kEmpty;
        }
        const void* pLf = std::memchr(m_pData + m_nPos, '\n', m_nSize - m_nPos);
        const size_t nLf =
            pLf ? static_cast<size_t>(static_cast<const char*>(pLf) - m_pData) : m_nSize;
        const size_t nNext = pLf ? nLf + 1 : m_nSize;
        if (nNext - m_nPos > kLineLimit) {
            m_nPos += kLineLimit;
            return kTooLong;
        }
        size_t nEnd = nLf;
        if (nEnd > m_nPos && m_pData[nEnd - 1] == '\r') {
            --nEnd;
        }
        const int nLength = static_cast<int>(nEnd - m_nPos);
        out.Append(m_pData + m_nPos, nLength);
        m_nPos = nNext;
        return nLength;
    }

  private:
    const char* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};

// Traps when p is not inside the request line's storage (or the empty text).
void RequireInLine(const CHttpRequest& request, LPCSTR p) {
    const char* const pBegin = request.m_RequestLine.GetData();
    const char* const pEnd = pBegin + request.m_RequestLine.GetLength();
    if (p == nullptr || (*p != '\0' && (p < pBegin || p >= pEnd))) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputLineSource source(data, size);
    CHttpRequest request;
    // Two requests, as on a kept-alive connection: the second reuses the record.
    for (int nRequest = 0; nRequest < 2; ++nRequest) {
        if (http::ReadRequestLine(source, &request) != http::ReadResult::kOk) {
            break;
        }
        RequireInLine(request, request.m_pszMethod);
        RequireInLine(request, request.m_pszPath);
        RequireInLine(request, request.m_pszQuery);
        RequireInLine(request, request.m_pszVersion);
        http::HeaderOptions options;
        options.bFirstRequest = nRequest == 0;
        const http::ReadResult result = http::ReadHeaderLines(source, &request, options);
        if (request.m_HeaderBlock.GetLength() > http::kMaxHeaderBlock) {
            __builtin_trap();
        }
        if (result != http::ReadResult::kOk) {
            break;
        }
        request.ResetForNextRequest();
    }
    return 0;
}
