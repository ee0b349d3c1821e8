// CSendMailTag and FormatMailBody (tags/mail_tag.h).
#include "tags/mail_tag.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "base/dates.h"
#include "base/text_buffer.h"
#include "base/word_list.h"
#include "platform/time.h"
#include "server/reply_connection.h"
#include "tags/module_registrars.h"
#include "templates/tag_arguments.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/template_value.h"
#include "templates/text_utilities.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

constexpr int kReplyOk = 250;
constexpr int kReplyStartData = 354;
// Added to the body's length for the data buffer's starting size, to make room for the header
// lines, doubled periods and the end mark.
constexpr int kBodySlack = 511;
constexpr int kLineInitial = 80;

std::atomic<UINT> g_nPort{kMailPort};
std::atomic<DWORD> g_dwTimeoutMs{kMailTimeoutMs};

// The recipients of a list: split at the word-list separators, trimmed, empty ones skipped.
std::vector<CString> Recipients(LPCSTR list) {
    // Duplicates stay in the list, so each gets its own RCPT command.
    std::vector<CString> recipients;
    for (LPCSTR p = list; *p != '\0';) {
        const size_t n = std::strcspn(p, core::kWordListSeparators);
        CString word(p, static_cast<int>(n));
        word.Trim();
        if (!word.IsEmpty()) {
            recipients.push_back(word);
        }
        // Two separators in a row give n = 0 and an empty word, which is skipped. The check before
        // the extra step keeps p from passing the terminating zero when the last word ends the
        // list.
        p += n;
        if (*p != '\0') {
            ++p;
        }
    }
    return recipients;
}

bool HasLineEnd(LPCSTR text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

bool HasAngle(LPCSTR text) {
    return std::strpbrk(text, "<>") != nullptr;
}

// One command line, sent at once.
void SendCommand(CReplyConnection& conn, LPCSTR command, LPCSTR argument, LPCSTR suffix = "") {
    // The flush matters because the caller next waits for the server's reply, which cannot come
    // while the command still sits in a buffer.
    CString line(command);
    line += argument;
    line += suffix;
    line += "\r\n";
    conn.WriteBlock(static_cast<LPCSTR>(line), line.GetLength(), TRUE);
    conn.Flush();
}

}  // namespace
}  // namespace templates

// One instance is registered for the tag, so the connection, the recipients and the message data
// live in Emit's locals.
class CSendMailTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

void FormatMailBody(CTextBuffer* pOut, LPCSTR body) {
    // Collects one line at a time, because whether a period must be doubled depends on the line's
    // first character. For example "hi\n.x" becomes "hi", CR LF, "..x", then CR LF and the closing
    // period. Without the doubling, a body line holding a single period would end the message
    // early.
    CTextBuffer line(templates::kLineInitial, templates::kLineInitial);
    auto flush = [&](bool bLineEnd) {
        if (line.GetLength() > 0 && line.GetData()[0] == '.') {
            pOut->AppendChar('.');
        }
        pOut->Append(line);
        if (bLineEnd) {
            pOut->Append("\r\n", 2);
        }
        line.SetLength(0);
    };
    for (LPCSTR p = body != nullptr ? body : ""; *p != '\0'; ++p) {
        // Dropping every CR makes LF the only line end, so CR LF and LF bodies give the same
        // output and a lone CR disappears.
        if (*p == '\r') {
            continue;
        }
        if (*p == '\n') {
            flush(true);
        } else {
            line.AppendChar(*p);
        }
    }
    // A last line without LF gets no line end here; the CR LF before the closing period supplies
    // it. A body that does end in LF therefore gets an empty line before that period.
    if (line.GetLength() > 0) {
        flush(false);
    }
    pOut->Append("\r\n.", 3);
}

void CSendMailTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    using namespace templates;
    // The sixth argument may be missing, which sends an empty body; with fewer than five the tag
    // does nothing and reports nothing.
    const int nArguments = CountArguments(argv);
    if (nArguments < 5) {
        return;
    }
    // All checks finish before a connection is made. The body is left out of them because line
    // ends are allowed there and FormatMailBody handles them. Recipients are checked after the
    // split, in the form they are sent in.
    bool bBad = HasAngle(argv[2]);
    for (int i = 0; i < 5; ++i) {
        bBad = bBad || HasLineEnd(argv[i]);
    }
    const std::vector<CString> recipients = Recipients(argv[3]);
    for (const CString& recipient : recipients) {
        bBad = bBad || HasAngle(recipient);
    }
    if (bBad) {
        ReportTagError(pOut, pScope, kMailErrorMessage, static_cast<int>(ERROR_INVALID_PARAMETER),
                       kMailBadArgumentDetail);
        return;
    }
    LPCSTR body = nArguments > 5 ? argv[5] : "";

    CReplyConnection conn;
    int nFailure = 0;
    try {
        conn.Create(AF_INET, SOCK_STREAM, 0);
        // Set before the connect, so the lookup and the connect are bounded too.
        conn.m_dwTimeout = g_dwTimeoutMs.load(std::memory_order_relaxed);
        // From here a failing connection call throws its error code as an int, which the catch
        // below turns into the tag's failure result.
        conn.m_bThrowOnError = TRUE;
        conn.Connect(argv[0], g_nPort.load(std::memory_order_relaxed));
        // The greeting has to be taken off the stream first; otherwise each later check would read
        // the reply to the command before.
        conn.ReadReply();  // the greeting
        // Reads exactly one reply, so it must be called once after each command. On any other code
        // the reply goes to the page and the caller has to return.
        auto refused = [&](int nExpected) {
            if (conn.ReadReply() == nExpected) {
                return false;
            }
            pOut->Append(conn.m_strReply);
            return true;
        };
        SendCommand(conn, "HELO ", argv[1]);
        if (refused(kReplyOk)) {
            return;
        }
        SendCommand(conn, "MAIL FROM:<", argv[2], ">");
        if (refused(kReplyOk)) {
            return;
        }
        for (const CString& recipient : recipients) {
            SendCommand(conn, "RCPT TO:<", recipient, ">");
            if (refused(kReplyOk)) {
                return;
            }
        }
        SendCommand(conn, "DATA", "");
        if (refused(kReplyStartData)) {
            return;
        }
        SYSTEMTIME now;
        GetSystemTime(&now);
        CString date;
        FormatDateByPattern(date, &now);
        const int nBody = static_cast<int>(std::strlen(body));
        CTextBuffer data(nBody + kBodySlack);
        // The table holds only pointers, into argv and date, so date must stay unchanged until the
        // loop has copied them.
        const LPCSTR header[][2] = {
            {"Subject: ", argv[4]}, {"From: ", argv[2]}, {"To: ", argv[3]}, {"Date: ", date}};
        for (const auto& field : header) {
            data.Append(field[0]);
            data.Append(field[1]);
            data.Append("\r\n", 2);
        }
        // The empty line ends the headers; without it the body's first lines would be read as
        // headers.
        data.Append("\r\n", 2);
        FormatMailBody(&data, body);
        // Completes the end mark that FormatMailBody began. Without it the server would go on
        // waiting for data and the read of its reply would run into the time-out.
        data.Append("\r\n", 2);
        conn.WriteBlock(data.GetData(), data.GetLength(), FALSE);
        conn.Flush();
        if (refused(kReplyOk)) {
            return;
        }
        // The reply to QUIT is not read: the message was already accepted with 250.
        SendCommand(conn, "QUIT", "");
        conn.Close();
        return;
    } catch (int nCode) {
        nFailure = nCode;
    }
    // Throwing is switched off so that closing a failed connection cannot raise a second error.
    // The close comes before the marker test, so the connection is already shut when CTagError
    // leaves.
    conn.m_bThrowOnError = FALSE;
    conn.Close();
    // The array's sizeof counts the terminating zero, so the lower-cased copy fits exactly.
    char marker[sizeof names::kTryMarker];
    CopyLowerCase(marker, names::kTryMarker);
    if (pScope != nullptr && pScope->FindValue(marker, nullptr) != nullptr) {
        throw CTagError(kMailErrorMessage, nFailure, kMailErrorDetail);
    }
    pOut->Append(kMailFailureText);
}

namespace templates {

void SetMailPeerForTesting(UINT port, DWORD dwTimeoutMs) {
    // These are two separate stores, so a mail starting between them could pair the new port with
    // the old time-out; call this while no mail is being sent.
    g_nPort.store(port != 0 ? port : kMailPort);
    g_dwTimeoutMs.store(dwTimeoutMs != 0 ? dwTimeoutMs : kMailTimeoutMs);
}

}  // namespace templates

void RegisterMailTag(CVariableScope* pHandlers) {
    templates::BindTag(pHandlers, templates::names::kSendMail, new CSendMailTag);
}
