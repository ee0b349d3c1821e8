// CHttpService::RunCgi: a CGI/1.1 program for one request.
//
// The program's own rules; the command line from its template (one argument per template
// word); the environment from the request over the account's base environment; the child
// started as the request's account with pipes for its input and output; the body fed to its
// input while its output is read; its head parsed; the answer sent; the child waited for (at
// most the time-out) and reaped. Every wait parks a connection fiber (server/child_run.h).
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/event_log.h"
#include "base/url_html.h"
#include "http/cgi_command_line.h"
#include "http/cgi_output.h"
#include "http/cgi_variables.h"
#include "http/header_block.h"
#include "http/http_service.h"
#include "http/request.h"
#include "http/responses.h"
#include "server/child_run.h"
#include "server/connection_stream.h"
#include "server/file_cache.h"
#include "server/status_block.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"

namespace {

// The most bytes one pass of the loop in SendProgramAnswer takes. It sizes the buffer and is also
// the limit handed to the relay, so the two have to stay the same number.
constexpr int kRelayChunk = 32768;

CString Decimal(ULONGLONG n) {
    CString text;
    text.Format("%llu", static_cast<unsigned long long>(n));
    return text;
}

}  // namespace

// Later entries win, because Set replaces a value of the same name. The order therefore carries
// meaning: a variable set here overrides one that came with the account's base environment. RunCgi
// reads CONTENT_LENGTH back from the finished map.
void CHttpService::FillCgiEnvironment(CCgiEnvironment& env, CConnectionStream* pConn,
                                      CHttpRequest* pReq, BOOL bSendHead,
                                      const core::ChildAccount& account) {
    const CCachedFile* pFile = pReq->m_pFile;
    // The base goes in first; added at the end, it could overwrite the request's own variables.
    env.AddEntries(core::ChildEnvironmentBase(account.identity));
    env.Set("SERVER_SOFTWARE", templates::names::kProductText);
    CString serverName;
    GetLocalHostName(serverName, pConn, m_bLookupHostNames);
    env.Set("SERVER_NAME", serverName);
    env.Set("GATEWAY_INTERFACE", "CGI/1.1");
    // A simple request, or one answered without a head, is reported as HTTP/1.0 instead of the
    // version text of the request.
    env.Set("SERVER_PROTOCOL",
            bSendHead && !pReq->IsSimpleRequest() ? pReq->m_pszVersion : "HTTP/1.0");
    env.Set("SERVER_PORT", Decimal(EffectivePort(FALSE)));
    env.Set("REQUEST_METHOD", pReq->m_pszMethod);
    env.Set("PATH_INFO", pFile->m_strExtra);
    env.Set("PATH_TRANSLATED", pFile->m_strPathTranslated);
    // The program's own URL: the path information after it is PATH_INFO.
    env.Set("SCRIPT_NAME", pFile->m_strUrl);
    env.Set("QUERY_STRING", pReq->m_pszQuery);
    CString value;
    ULONGLONG nLength = 0;
    GetHeaderValue(value, "Content-Length", pReq->m_HeaderBlock, 0);
    // A length that does not parse counts as 0. The program is then told 0, and RunCgi feeds it no
    // body.
    if (!http::ParseContentLength(value, &nLength)) {
        nLength = 0;
    }
    env.Set("CONTENT_LENGTH", Decimal(nLength));
    env.Set("REMOTE_USER", pReq->m_strAuthUser);
    env.Set("AUTH_USER", pReq->m_strUser);
    env.Set("LOGON_USER", pReq->m_strUser);
    env.Set("SERVER_SECURE", pConn->m_bSecure ? "on" : "off");
    env.Set("AUTH_PASS", pReq->m_strPassword);
    env.Set("AUTH_TYPE", pReq->m_strAuthScheme);
    GetHeaderValue(value, "Content-Type", pReq->m_HeaderBlock, 0);
    env.Set("CONTENT_TYPE", value);
    SetClientNames(pConn, pReq);
    if (m_bLookupHostNames) {
        env.Set("REMOTE_HOST", pReq->m_strClientHostName);
    }
    env.Set("REMOTE_ADDR", pReq->m_szClientAddress);
    // User-Agent arrives as HTTP_USER_AGENT. The prefix keeps a client's header from replacing a
    // server variable such as REMOTE_USER. When a header is repeated, the last line's value stays.
    // Accept is left out here because its lines are merged into one value below.
    http::ForEachHeaderLine(pReq->m_HeaderBlock, [&env](const CString& name, const CString& v) {
        if (name.CompareNoCase("Accept") != 0 && http::IsForwardableHeader(name)) {
            CString variable;
            MakeCgiVariableName(variable, name);
            env.Set("HTTP_" + variable, v);
        }
        return true;
    });
    CString accept;
    CollectAcceptTypes(accept, pReq->m_HeaderBlock);
    if (!accept.IsEmpty()) {
        env.Set("HTTP_ACCEPT", accept);
    }
}

// The counter is named by its byte offset inside the status block, so both fields must remain
// members of CInstanceStatusBlock that offsetof can reach.
void CHttpService::CountProgramRun(BOOL bWindowsCgi) {
    IncrementStatusCounter(
        static_cast<int>(bWindowsCgi ? offsetof(CInstanceStatusBlock, m_nServiceCounter2)
                                     : offsetof(CInstanceStatusBlock, m_nServiceCounter1)));
}

// Sends one of three answers: a redirect, a head built from the parsed lines, or the program's own
// head passed through. FALSE means that writing to the client failed, which RunCgi takes as the
// sign to kill the program. The end of the relay, for whatever reason, just ends the body.
BOOL CHttpService::SendProgramAnswer(CConnectionStream* pConn, CHttpRequest* pReq,
                                     http::CCgiOutputHead& head, BOOL bOwnHead, BOOL bSendHead,
                                     BOOL bSendBody, const std::function<int(char*, int)>& relay) {
    // A location outweighs the rest of the parsed head: the program's status, its kept headers and
    // its body are not sent, and the relay is not read.
    if (!bOwnHead && !head.m_strLocation.IsEmpty()) {
        CString url = head.m_strLocation;
        // A path such as "/done.html" is made absolute first; any other text is used as the
        // program wrote it.
        if (url[0] == '/') {
            MakeAbsoluteUrl(pConn, head.m_strLocation, url);
        }
        SendStatusPage(pConn, pReq, url, bSendHead, bSendBody);
        pReq->m_nStatus = 302;
        return TRUE;
    }
    if (bSendHead) {
        // Every kept header line already ends in CR LF, so the last CR LF written here forms the
        // empty line that closes the head.
        if (!bOwnHead) {
            http::WriteText(pConn, http::kStatusLinePrefix);
            http::WriteText(pConn, head.m_strStatus);
            http::WriteText(pConn, "\r\n", 2);
            http::WriteText(pConn, head.m_strHeaders);
            http::WriteText(pConn, "\r\n", 2);
        } else if (!head.m_strFirstLine.IsEmpty()) {
            // AddLine received this line without its line end, so it is put back. The rest of the
            // program's head follows unparsed through the relay. For an nph- program no line was
            // read, the text is empty, and everything comes through the relay.
            http::WriteText(pConn, head.m_strFirstLine);
            http::WriteText(pConn, "\r\n", 2);
        }
    }
    // The status inside a program's own head is not parsed, so 200 is recorded for it.
    pReq->m_nStatus = bOwnHead ? 200 : head.StatusCode();
    // The results of the writes above are not looked at; a lost connection shows here, before any
    // waiting for the program's body.
    if (pConn->Flush() < 0) {
        return FALSE;
    }
    std::unique_ptr<char[]> buffer(new char[kRelayChunk]);
    for (;;) {
        const int n = relay(buffer.get(), kRelayChunk);
        if (n <= 0) {
            break;
        }
        // Without a body to send, the output is still read to its end, so that the program does
        // not block on a full pipe.
        if (bSendBody && pConn->WriteBlock(buffer.get(), n, FALSE) < 0) {
            return FALSE;
        }
    }
    return pConn->Flush() >= 0;
}

// The steps depend on each other: the rules come before any work for the program, the account
// before the environment built from it, and the scope values before the template that may name
// them. Each failure before the start is answered here and returns with no child to clean up.
void CHttpService::RunCgi(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead,
                          BOOL bSendBody) {
    namespace n = templates::names;
    const CCachedFile* pFile = pReq->m_pFile;
    const CString programPath = pFile->m_strPath;
    InitRequestScope(pReq);

    // 2. The program's own rules.
    CheckProgramRules(pConn, pReq, programPath);

    // 3. The command line's variables.
    const std::vector<CString> searchWords = http::SearchWords(pReq->m_pszQuery);
    CString decodedQuery;
    if (!searchWords.empty()) {
        decodedQuery = UrlDecodeString(pReq->m_pszQuery);
    }
    pReq->m_Scope.SetValue(n::kCgiProgram, new CTextValue(programPath));
    pReq->m_Scope.SetValue(n::kCgiSearchWords, new CTextValue(decodedQuery));

    core::ChildAccount account;
    if (!core::ResolveChildAccount(&account)) {
        CString reason;
        reason.Format("the program account %s cannot be used (error %u)",
                      static_cast<LPCSTR>(core::GetProgramAccount()), GetLastError());
        SendCgiErrorPage(pConn, pReq, programPath, reason);
        return;
    }

    // 4. and 5. Environment, arguments, working directory.
    CCgiEnvironment env;
    FillCgiEnvironment(env, pConn, pReq, bSendHead, account);
    platform::ProcessStart start;
    start.environment = BuildEnvironmentBlock(env);
    // Without a template the program's path is the only argument. A template can also expand to
    // nothing, for instance when it is just the search-words variable and the query has none; that
    // is refused, since the first argument is needed below.
    if (pFile->m_Handler.m_strText1.IsEmpty()) {
        start.arguments.push_back(programPath);
    } else if (!http::BuildCommandLine(start.arguments, pFile->m_Handler.m_strText1, &pReq->m_Scope,
                                       {{n::kCgiSearchWords, searchWords}}) ||
               start.arguments.empty() || start.arguments[0].IsEmpty()) {
        SendCgiErrorPage(pConn, pReq, programPath, "the command line is empty or too long");
        return;
    }
    // The fallback is the directory of the first argument, not of the requested file: with
    // "/usr/bin/perl" in front it is "/usr/bin".
    start.strDirectory = pFile->m_Handler.m_strText2.IsEmpty()
                             ? http::DirectoryOf(start.arguments[0])
                             : pFile->m_Handler.m_strText2;

    // 6. to 9. The child, fed with the body of a POST.
    long long nInput = 0;
    CString preread;  // a body already read for the form variables
    // The length comes from the environment, so it starts from the number the program is told.
    // Other methods leave nInput at 0.
    if (std::strcmp(pReq->m_pszMethod, "POST") == 0) {
        const CString* pLength = env.Find("CONTENT_LENGTH");
        nInput = pLength != nullptr ? std::atoll(*pLength) : 0;
        // The smaller of the two lengths counts: a stated length of 10 with 7 bytes held feeds 7.
        // The minimum cannot exceed an int, which makes the cast harmless.
        if (pReq->m_bBodyConsumed) {
            preread = pReq->m_strBody.Left(
                static_cast<int>(std::min<long long>(nInput, pReq->m_strBody.GetLength())));
            nInput = preread.GetLength();
        }
        pReq->m_bBodyConsumed = TRUE;
    }
    // The position and preread are captured by reference and declared before run, so they outlive
    // it.
    int nPrereadPos = 0;
    core::CChildRun run;
    run.SetPeriod(m_nCgiTimeout * 1000);
    const DWORD dwStart = run.Start(start, &account, nInput, [&](char* pBuffer, int nMax) -> int {
        if (!preread.IsEmpty()) {
            const int nCopy = std::min(nMax, preread.GetLength() - nPrereadPos);
            std::memcpy(pBuffer, static_cast<LPCSTR>(preread) + nPrereadPos,
                        static_cast<size_t>(nCopy));
            nPrereadPos += nCopy;
            return nCopy;
        }
        // A short read is reported as -1, not as a smaller chunk: the stated length was not
        // delivered.
        return pConn->ReadExact(pBuffer, nMax) == nMax ? nMax : -1;
    });
    if (dwStart != ERROR_SUCCESS) {
        AnswerStartFailure(pConn, pReq, programPath, dwStart, account);
        return;
    }

    // 10. The head.
    http::CCgiOutputHead head;
    // An nph- program writes its whole head itself, so the loop below is skipped and no line is
    // parsed.
    const BOOL bNph =
        std::strncmp(pFile->m_strScriptName, http::kNphPrefix, std::strlen(http::kNphPrefix)) == 0;
    BOOL bOwnHead = bNph;
    while (!bOwnHead) {
        char line[http::kCgiLineSize];
        BOOL bComplete = FALSE;
        const int nLength = run.ReadLine(line, sizeof line, &bComplete);
        if (nLength < 0) {
            if (run.Ended() == core::CChildRun::End::kStopped) {
                return;  // the server stops or the client went: nobody to answer
            }
            SendCgiErrorPage(pConn, pReq, programPath, "no complete head before the time-out");
            return;
        }
        // Length 0 has two meanings. With bComplete it is the empty line that AddLine answers with
        // kEnd; without it the output is over. Passed on, the second case would be refused as a
        // line that is too long.
        if (nLength == 0 && !bComplete) {
            break;  // the output ended with the head
        }
        const http::CCgiOutputHead::Step step = head.AddLine(line, nLength, bComplete);
        if (step == http::CCgiOutputHead::Step::kRefused) {
            // The program may still be writing, and nothing reads its output after this point.
            run.Kill();
            SendCgiErrorPage(pConn, pReq, programPath, head.m_strRefusal);
            return;
        }
        if (step == http::CCgiOutputHead::Step::kOwnHead) {
            bOwnHead = TRUE;
        } else if (step == http::CCgiOutputHead::Step::kEnd) {
            break;
        }
    }
    if (!bOwnHead) {
        head.Finish();
    }

    // 11. and 12. The answer.
    const BOOL bSent = SendProgramAnswer(
        pConn, pReq, head, bOwnHead, bSendHead, bSendBody,
        [&run](char* pBuffer, int nMax) { return run.ReadOutput(pBuffer, nMax); });

    // 13. and 14. A client that went takes the program with it.
    CountProgramRun(FALSE);
    // Killed before Finish, which would otherwise wait up to the time-out for a program whose
    // output nobody takes any more.
    if (!bSent) {
        run.Kill();
    }
    run.Finish(m_nCgiTimeout * 1000);
}
