/*
 * Turns a message id and an array of texts into a finished line. A linear search of a constant
 * table gives the pattern, one scanner walks it and expands the percent sequences, and a small
 * sink takes the pieces, either into a caller's fixed buffer or onto a growing string. The scanner
 * reports failure by its return value, and the public functions turn that into the last error and
 * an emptied result, so a caller does not see half a message.
 */
#include "platform/messages.h"

#include <cstring>

namespace {

struct MessageEntry {
    DWORD dwId;
    LPCSTR pszText;
};

// The event messages. Services pass their name as the first insert where they have one.
constexpr MessageEntry kMessages[] = {
    {platform::kEventHttpStarted, "HTTP service %1 started."},
    {platform::kEventHttpStopped, "HTTP service stopped."},
    {platform::kEventChatStarted, "Chat service %1 started."},
    {platform::kEventChatStopped, "Chat service %1 stopped."},
    {platform::kEventProxyStarted, "Proxy service started."},
    {platform::kEventProxyStopped, "Proxy service stopped."},
    {platform::kEventProgramAccount, "Programs of sites without an account run as %1."},
    {platform::kEventWarning, "Warning: %1"},
    {platform::kEventProgramFailed, "The program %1 was not run or its answer was refused: %2"},
    {platform::kEventTagModuleSkipped, "The tag module %1 was not loaded: %2"},
    {platform::kEventAcceptThreadTerminated,
     "An accept thread did not end in time and was terminated."},
    {platform::kEventDatabaseWaitTimedOut, "Timed out waiting for the database thread: %1"},
    {platform::kEventFailure, "Error: %1"},
    {platform::kEventHandlerException, "Unexpected exception in a request handler: %1"},
};

// Collects the output; bounded by nLimit characters when nLimit is not 0.
class Output {
  public:
    // A non-null pString selects the growing mode, in which pBuffer and nLimit are ignored and
    // Length stays 0.
    Output(char* pBuffer, size_t nLimit, std::string* pString)
        : m_pBuffer(pBuffer), m_nLimit(nLimit), m_pString(pString) {}
    bool Put(const char* pch, size_t n) {
        if (m_pString != nullptr) {
            m_pString->append(pch, n);
            return true;
        }
        // m_nLength never exceeds m_nLimit, so the subtraction cannot wrap, whereas adding n to
        // the length could. A piece goes in whole or not at all.
        if (n > m_nLimit - m_nLength) {
            return false;
        }
        memcpy(m_pBuffer + m_nLength, pch, n);
        m_nLength += n;
        return true;
    }
    size_t Length() const { return m_nLength; }

  private:
    char* m_pBuffer;
    size_t m_nLimit;
    std::string* m_pString;
    size_t m_nLength = 0;
};

// The character a two-character escape stands for, or 0 when it is not one.
char EscapeCharacter(char ch) {
    switch (ch) {
        case '%':
            return '%';
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        case 'b':
            return ' ';
        case '.':
            return '.';
        case '!':
            return '!';
        default:
            return 0;
    }
}

// Formats into out; returns ERROR_SUCCESS or the reason of the failure.
DWORD Format(LPCSTR pszPattern, const char* const* inserts, int nInserts, Output* out) {
    const char* p = pszPattern != nullptr ? pszPattern : "";
    while (*p != '\0') {
        if (*p != '%') {
            const char* run = p;
            while (*p != '\0' && *p != '%') {
                ++p;
            }
            if (!out->Put(run, static_cast<size_t>(p - run))) {
                return ERROR_INSUFFICIENT_BUFFER;
            }
            continue;
        }
        ++p;
        // Tested before the insert numbers, so %0 ends the text whatever follows it, even another
        // digit.
        if (*p == '0') {
            break;
        }
        if (*p >= '1' && *p <= '9') {
            // Takes two digits at most: %12 names insert 12, and %123 is insert 12 followed by a
            // plain 3.
            int n = *p++ - '0';
            if (*p >= '0' && *p <= '9') {
                n = n * 10 + (*p++ - '0');
            }
            // The && chain stops at the first mismatch, so it does not read past the closing NUL.
            // An incomplete !s! is left in place and copied as ordinary text.
            if (p[0] == '!' && p[1] == 's' && p[2] == '!') {
                p += 3;
            }
            if (n > nInserts) {
                return ERROR_INVALID_PARAMETER;
            }
            const char* insert = inserts[n - 1] != nullptr ? inserts[n - 1] : "";
            if (!out->Put(insert, strlen(insert))) {
                return ERROR_INSUFFICIENT_BUFFER;
            }
            continue;
        }
        // At the end of the pattern *p is the NUL, which is no escape, so p stays on it and the
        // loop ends: "100%" gives "100%". An unknown "%x" likewise keeps both characters, the x
        // being copied by the next round.
        char ch = EscapeCharacter(*p);
        if (ch == 0) {
            ch = '%';  // a lone percent sign stands for itself
        } else {
            ++p;
        }
        if (!out->Put(&ch, 1)) {
            return ERROR_INSUFFICIENT_BUFFER;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

namespace platform {

LPCSTR FindMessageText(DWORD dwMessageId) {
    for (const MessageEntry& entry : kMessages) {
        if (entry.dwId == dwMessageId) {
            return entry.pszText;
        }
    }
    return nullptr;
}

DWORD FormatInserts(LPCSTR pszPattern, const char* const* inserts, int nInserts, char* pBuffer,
                    DWORD nSize) {
    if (pBuffer == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One character is kept back for the NUL: nSize 10 allows 9. The test above keeps nSize - 1
    // from wrapping at 0.
    Output out(pBuffer, nSize - 1, nullptr);
    DWORD dwError = Format(pszPattern, inserts, nInserts, &out);
    if (dwError != ERROR_SUCCESS) {
        pBuffer[0] = '\0';
        SetLastError(dwError);
        return 0;
    }
    pBuffer[out.Length()] = '\0';
    // An empty result also returns 0, so the cleared last error is what tells it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(out.Length());
}

BOOL FormatInserts(LPCSTR pszPattern, const char* const* inserts, int nInserts, std::string* pOut) {
    pOut->clear();
    Output out(nullptr, 0, pOut);
    DWORD dwError = Format(pszPattern, inserts, nInserts, &out);
    if (dwError != ERROR_SUCCESS) {
        pOut->clear();
        SetLastError(dwError);
        return FALSE;
    }
    return TRUE;
}

DWORD FormatMessageText(DWORD dwMessageId, const char* const* inserts, int nInserts, char* pBuffer,
                        DWORD nSize) {
    LPCSTR pszText = FindMessageText(dwMessageId);
    if (pszText == nullptr) {
        // FormatInserts is not reached for an unknown id, so the buffer is emptied here.
        if (pBuffer != nullptr && nSize > 0) {
            pBuffer[0] = '\0';
        }
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    return FormatInserts(pszText, inserts, nInserts, pBuffer, nSize);
}

}  // namespace platform
