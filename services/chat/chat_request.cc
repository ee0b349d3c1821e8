// The chat's handler of one connection: reading the request, its variables, credentials and
// access, the seven commands and the answer to a failure.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/base64.h"
#include "base/counted_lock.h"
#include "base/event_log.h"
#include "base/holders.h"
#include "base/text_buffer.h"
#include "base/url_html.h"
#include "http/auth.h"
#include "http/header_block.h"
#include "http/request_deadlines.h"
#include "http/request_failure.h"
#include "http/request_reader.h"
#include "http/request_variables.h"
#include "http/responses.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "platform/socket.h"
#include "platform/time.h"
#include "server/connection_stream.h"
#include "services/chat/chat_names.h"
#include "services/chat/chat_request_values.h"
#include "services/chat/chat_service.h"
#include "services/chat/errors.h"
#include "templates/reference_values.h"
#include "templates/text_utilities.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

namespace n = chat::names;
using Kind = http::RequestFailure::Kind;

// A page template of the chat expanded in scope.
CString ExpandPage(CVariableScope& scope, LPCSTR name, int nSize = 512) {
    CTextBuffer out(nSize, nSize);
    scope.CallValue(&out, name, nullptr, 0);
    return CString(out);
}

bool PathIs(const CString& path, LPCSTR command) {
    return path.CompareNoCase(command) == 0;
}

// Reads one line (line end removed) into out; a line over the stream's limit is a 400. A read
// past the head's deadline fails as a time-out (the stream's deadline).
int ReadHeadLine(CConnectionStream* pConn, CTextBuffer& out) {
    // The exception carries no page, since this helper has no scope; ServeConnection expands the
    // 400 page when it catches it.
    const int n = pConn->ReadLineToBuffer(out, TRUE);
    if (n == CConnectionStream::READ_LINE_TOO_LONG) {
        throw chat::BadRequest();
    }
    return n;
}

// A live page lasts as long as its push: the head it no longer reads (the header block is a
// buffer of 8 KB; the request line's parts are in the form and the values by now) goes before
// it starts.
void ReleaseHead(chat::RequestHead& head) {
    head.headers = CTextBuffer();
    for (CString* pPart : {&head.method, &head.path, &head.version, &head.query}) {
        pPart->Empty();
    }
}

// The request's reading time: the site's connection time-out, or 60 s without one.
DWORD ReadingTimeMs(DWORD nSeconds) {
    // The cap of a day also keeps the product in a DWORD: 86,400 * 1000 is 86,400,000, while an
    // uncapped 5,000,000 s would wrap past 4,294,967,295.
    return http::DeadlineTimeoutMs(std::min<DWORD>(nSeconds, 24 * 3600) * 1000);
}

}  // namespace

namespace chat {

// Fills head up to the blank line that ends the headers and leaves a body unread for RunCommand.
// It runs before the request's values are bound, so a template expanded here must do without them.
void ReadRequestHead(CConnectionStream* pConn, CVariableScope& scope, RequestHead& head) {
    CTextBuffer line(8192, 8192);
    ReadHeadLine(pConn, line);
    if (line.GetLength() == 0) {
        throw CHttpError(501, ExpandPage(scope, n::kNotImplementedTemplate));
    }
    LPCSTR cursor = line.GetData();
    ExtractNextToken(head.method, &cursor, http::kRequestLineBlanks);
    ExtractNextToken(head.path, &cursor, http::kRequestLineBlanks);
    ExtractNextToken(head.version, &cursor, http::kRequestLineBlanks);
    if (head.version.IsEmpty()) {
        throw CHttpError(501, n::kNoVersionText);
    }
    for (;;) {
        line.SetLength(0);
        const int nRead = ReadHeadLine(pConn, line);
        // A blank line is the normal end; a read that gives nothing ends the headers too, and what
        // was collected so far is used.
        if (nRead <= 0 || line.GetLength() == 0) {
            break;
        }
        // The 2 counts the line end put back below, and the test comes before the append, so the
        // block never grows past the limit.
        if (head.headers.GetLength() + line.GetLength() + 2 > http::kMaxHeaderBlock) {
            throw BadRequest();
        }
        head.headers.Append(line.GetData(), line.GetLength());
        head.headers.Append("\r\n", 2);
    }
    // RunCommand compares the method exactly, so this is what lets a request sent as get pass for
    // GET.
    head.method.MakeUpper();
    // Only the first question mark splits: /a?b=1?c gives the path /a and the query b=1?c. The
    // query is taken first because the line after it cuts the path it comes from.
    const int nQuestion = head.path.Find('?');
    if (nQuestion >= 0) {
        head.query = head.path.Mid(nQuestion + 1);
        head.path = head.path.Left(nQuestion);
    }
}

}  // namespace chat

void CChatService::BindRequestVariables(CVariableScope& scope, CConnectionStream* pConn,
                                        CChatForm& form, chat::RequestValues& values) {
    BOOL bLookup;
    {
        CCountedLockHolder lock(&m_Lock);
        bLookup = m_bLookupHostNames;
    }
    if (bLookup) {
        GetPeerHostName(form.m_strClientHost, pConn);
    } else {
        form.m_strClientHost.Empty();
    }
    GetPeerAddress(form.m_strClientAddress, pConn);
    values.m_strClient =
        form.m_strClientHost.IsEmpty() ? form.m_strClientAddress : form.m_strClientHost;
    CString host;
    GetLocalHostName(host, pConn, bLookup);
    values.m_strServerName = chat::HtmlEscaped(host);
    values.m_bSecure = pConn->m_bSecure;
    // The port's value reads the member through an int pointer, which works only while both types
    // have the same size; it points into the service, not at a copy.
    static_assert(sizeof(m_nPort) == sizeof(int));
    values.m_pPort = reinterpret_cast<const int*>(values.m_bSecure ? &m_nSecurePort : &m_nPort);
    // Bind comes last because it builds the server name and scheme values from what the fields
    // hold at that moment.
    values.Bind(scope, form);
}

// Turns the Authorization header into a user name, then lets the rules judge method, user and
// client address. The address comes from the form, so BindRequestVariables must have run before.
void CChatService::CheckAccess(CConnectionStream* pConn, CVariableScope& scope, LPCSTR method,
                               LPCSTR headers, const CChatForm& form) {
    CString value;
    GetHeaderValue(value, "Authorization", headers, 0);
    CString user;
    CString password;
    // Without a header the name stays empty and no check is made. After a failed check it is
    // emptied, so the rules never see a name that was not proved.
    if (!value.IsEmpty() && !http::CheckBasicCredentials(m_Users, value, user, password, &scope)) {
        user.Empty();  // goes on as anonymous
    }
    if (m_Rules.IsAllowed(method, user, form.m_strClientAddress, &m_Groups, &scope)) {
        return;
    }
    const CString page = ExpandPage(scope, n::kUnauthorizedTemplate);
    BOOL bLookup;
    {
        CCountedLockHolder lock(&m_Lock);
        bLookup = m_bLookupHostNames;
    }
    CString host;
    GetLocalHostName(host, pConn, bLookup);
    CString challenge;
    challenge.Format(http::kChallengeFormat, http::RealmText(GetServiceName()).GetString(),
                     http::RealmText(host).GetString(), static_cast<UINT>(m_nPort));
    throw CHttpError(401, page, challenge);
}

void CChatService::WriteLogLine(CVariableScope& scope, LPCSTR name) {
    CTextBuffer line(512);
    scope.CallValue(&line, name, nullptr, 0);
    WriteLog(chat::LogText(line));
}

// Dispatches on the upper-case method and the path without its query; the scope's values point
// into form, so parsing it also changes what the pages show.
void CChatService::RunCommand(CConnectionStream* pConn, CVariableScope& scope,
                              chat::RequestHead& head, CChatForm& form,
                              chat::RequestValues& values) {
    if (head.method == "GET") {
        const CString& path = head.path;
        // Served before the query is parsed, so the entry page shows the form as Reset and
        // BindRequestVariables left it.
        if (PathIs(path, n::kEntryPath)) {
            SendStatusResponse(pConn, 200, ExpandPage(scope, n::kEntryPageTemplate), nullptr, TRUE,
                               TRUE);
            WriteLogLine(scope, n::kEntryLogTemplate);
            return;
        }
        form.Parse(head.query);
        if (PathIs(path, n::kLeavePath)) {
            // Leaving is an ordinary post whose text is the marker; CountParticipants leaves out
            // whoever's newest message is one.
            form.m_Text = n::kDepartureMarker;
            form.m_strLink.Empty();  // only a post links a name
            Post(form, &scope);
            SendStatusResponse(pConn, 200, ExpandPage(scope, n::kGoodbyePageTemplate, 2048),
                               nullptr, TRUE, TRUE);
            WriteLogLine(scope, n::kLeaveLogTemplate);
        } else if (PathIs(path, n::kDirectoryPath) || path == n::kRootPath) {
            SendChatDirectoryPage(pConn, form, &scope, GetLocalAddress(pConn));
            WriteLogLine(scope, n::kDirectoryLogTemplate);
        } else if (PathIs(path, n::kParticipantsPath)) {
            SendParticipantsPage(pConn, form, &scope);
            WriteLogLine(scope, n::kParticipantsLogTemplate);
        } else if (PathIs(path, n::kMessagePagePath)) {
            if (pConn->WriteBlock(n::kStatusLine200, sizeof(n::kStatusLine200) - 1, TRUE) >= 0) {
                pConn->WriteBlock("\r\n", 2, TRUE);
            }
            SendMessagePage(pConn, form, &scope, TRUE);
        } else if (PathIs(path, n::kLivePagePath)) {
            // path refers to head.path and is empty after this call, so nothing below may use it.
            ReleaseHead(head);
            SendLivePage(pConn, form, &scope, &values);
        } else {
            SendStatusResponse(pConn, 404, n::kNotFoundText, nullptr, TRUE, TRUE);
        }
        return;
    }
    if (head.method == "POST") {
        if (!PathIs(head.path, n::kPostPath)) {
            throw CHttpError(404, ExpandPage(scope, n::kNotFoundTemplate));
        }
        form.Parse(head.query);
        CString value;
        GetHeaderValue(value, "Content-Length", head.headers.GetData(), 0);
        // A missing or non-numeric length gives 0 and so does a negative one; the body is then not
        // read, and the fields of the query alone are posted.
        const long long nLength = std::max(0LL, std::atoll(value));
        if (nLength > chat::kMaxPostBody) {
            throw chat::BodyTooLarge();
        }
        if (nLength > 0) {
            http::SetBodyDeadline(pConn, static_cast<ULONGLONG>(nLength), pConn->m_dwTimeout);
            CTextBuffer body(static_cast<int>(nLength) + 1, 0);
            const int nRead = pConn->ReadExact(body.GetData(), static_cast<int>(nLength));
            // A negative result counts as no body, and a short read keeps what came: 40 bytes of
            // an announced 100 leave a length of 40.
            body.SetLength(std::max(nRead, 0));
            form.Parse(body.GetData());
        }
        // Posting comes before the page, so the page's first part can already show the new
        // message.
        Post(form, &scope);
        // The bound value points at this field, so the page that follows shows no recipients. It
        // is cleared only after Post, which works from the same form.
        form.m_strRecipients.Empty();
        ReleaseHead(head);
        SendLivePage(pConn, form, &scope, &values);
        return;
    }
    throw CHttpError(501, ExpandPage(scope, n::kNotImplementedTemplate));
}

// Runs one request from the wait for its head to the flush. A failure inside the try ends up in
// one record, which AnswerFailure gets after the handlers have finished. The stream's deadline and
// throwing mode are set for this request and put back at the end.
void CChatService::ServeConnection(CConnectionStream* pConn) {
    CVariableScope scope(&m_Variables);
    CChatForm form;
    form.Reset();
    chat::RequestValues values;
    chat::RequestHead head;
    http::RequestFailure failure;
    try {
        pConn->m_bThrowOnError = TRUE;
        DWORD nTimeout;
        {
            CCountedLockHolder lock(&m_Lock);
            nTimeout = m_nTimeout;
        }
        const DWORD nReadingMs = ReadingTimeMs(nTimeout);
        pConn->m_dwTimeout = nReadingMs;
        pConn->m_nMaxLineLength = chat::kMaxLineLength;
        // The stream cuts every read wait to the time that remains, so a client that trickles
        // its request cannot hold the connection past it: the head within the reading time from
        // its first byte, a body within its own allowance (http/request_deadlines.h).
        http::AwaitRequestHead(pConn, nReadingMs);
        chat::ReadRequestHead(pConn, scope, head);
        // The order matters: the access check needs the client address found here, and a refused
        // request must not reach a command.
        BindRequestVariables(scope, pConn, form, values);
        CheckAccess(pConn, scope, head.method, head.headers.GetData(), form);
        RunCommand(pConn, scope, head, form, values);
        pConn->Flush();
    } catch (const chat::BadRequest&) {
        failure.kind = Kind::kHttpError;
        failure.error = CHttpError(400, ExpandPage(scope, n::kBadRequestTemplate));
    } catch (const chat::BodyTooLarge&) {
        failure.kind = Kind::kHttpError;
        failure.error = CHttpError(413, ExpandPage(scope, n::kBodyTooLargeTemplate));
    } catch (...) {
        failure.Capture();
    }
    // Reached after success too, with the record as it was constructed. The server error page is
    // expanded only if the callback is called.
    http::AnswerFailure(pConn, failure, {"chat", n::kRequestHandlerName, true, [&] {
                                             return ExpandPage(scope, n::kServerErrorTemplate);
                                         }});
    http::ClearReadDeadline(pConn);
    pConn->m_bThrowOnError = FALSE;
}
