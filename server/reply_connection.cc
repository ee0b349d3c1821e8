// Numbered replies: collect lines until one carries the final three-digit code.
#include "server/reply_connection.h"

#include "base/text_buffer.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives the stream its own line limit back on every way out (a read error may throw).
class LineLimitScope {
  public:
    LineLimitScope(int& nLimit, int nTemporary) : m_nLimit(nLimit), m_nSaved(nLimit) {
        nLimit = nTemporary;
    }
    ~LineLimitScope() { m_nLimit = m_nSaved; }
    LineLimitScope(const LineLimitScope&) = delete;
    LineLimitScope& operator=(const LineLimitScope&) = delete;

  private:
    int& m_nLimit;
    const int m_nSaved;
};

}  // namespace

int CReplyConnection::ReadReply() {
    m_strReply.Empty();
    m_nReplyCode = 1;
    const LineLimitScope limit(m_nMaxLineLength, MAX_REPLY_LINE);
    CTextBuffer line(256);
    int nResult = 0;
    for (;;) {
        line.SetLength(0);
        const int n = ReadLineToBuffer(line, TRUE);
        if (n == READ_LINE_TOO_LONG) {
            WSASetLastError(WSAEMSGSIZE);
            nResult = -1;
            break;
        }
        if (n < 0) {
            nResult = -1;
            break;
        }
        if (line.GetLength() == 0) {
            nResult = m_nReplyCode;  // an empty line or the end of the stream
            break;
        }
        const LPCSTR p = line;
        if (line.GetLength() >= 4 && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]) &&
            p[3] == ' ') {
            m_strReply += line;
            m_nReplyCode = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
            nResult = m_nReplyCode;
            break;
        }
        m_strReply += line;
        m_strReply += REPLY_LINE_SEPARATOR;
    }
    return nResult;
}
