// CHttpService::RunWindowsCgi: a Windows CGI 1.1 program for one request.
//
// The run's files live in a private directory (mode 0700) made for the account the program
// runs as, each file created new with mode 0600, so only that account and root can read the
// profile with its credentials. The body goes into the content file; the profile describes
// the request (form fields are read back from the content file one value at a time); the
// program is started under the service mutex, waited for (at most the time-out; a fiber parks),
// and its output file is parsed like CGI output and sent. CTempFileList removes every file and
// the directory however the run ends.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/extract_token.h"
#include "base/text_buffer.h"
#include "base/url_html.h"
#include "http/cgi_command_line.h"
#include "http/cgi_output.h"
#include "http/cgi_variables.h"
#include "http/header_block.h"
#include "http/http_service.h"
#include "http/request.h"
#include "http/responses.h"
#include "http/temp_file_list.h"
#include "http/windows_cgi_files.h"
#include "platform/identity.h"
#include "platform/private_files.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/wait.h"
#include "server/child_run.h"
#include "server/connection_stream.h"
#include "server/file_cache.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"

namespace {

constexpr char kCgiVersion[] = "CGI/1.3 (Win)";
constexpr int kBodyChunk = 16384;
constexpr int kSendChunk = 8192;

CString Decimal(long long n) {
    CString text;
    text.Format("%lld", n);
    return text;
}

// The run's files are made as the account the program runs as. A thread that holds a token
// acts as its account already; for the program account of a root server the thread acts as it
// only while files are created (nothing in between parks, so no other fiber sees it).
class ActAsAccount {
  public:
    explicit ActAsAccount(const core::ChildAccount& account) {
        if (account.kind == core::ChildAccount::Kind::kProgramAccount) {
            m_hToken = platform::CreateTokenForAccount(account.identity.strUser);
            m_bActing = m_hToken != 0 && ImpersonateLoggedOnUser(m_hToken);
            m_bFailed = !m_bActing;
        }
    }
    ~ActAsAccount() {
        if (m_bActing) {
            RevertToSelf();
        }
        if (m_hToken != 0) {
            CloseHandle(m_hToken);
        }
    }
    ActAsAccount(const ActAsAccount&) = delete;
    ActAsAccount& operator=(const ActAsAccount&) = delete;

    BOOL Failed() const { return m_bFailed; }

  private:
    HANDLE m_hToken = 0;
    BOOL m_bActing = FALSE;
    BOOL m_bFailed = FALSE;
};

// The run's files, removed as the account that owns them: another program of that account
// can change what is inside the directory, and must not make root remove or follow anything
// the account itself could not.
struct RunFiles {
    explicit RunFiles(const core::ChildAccount& a) : account(a), pFiles(new CTempFileList) {}
    ~RunFiles() {
        ActAsAccount acting(account);
        pFiles.reset();
    }
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    const core::ChildAccount& account;
    std::unique_ptr<CTempFileList> pFiles;
};

// Reads a file (the output file) in lines and pieces.
class FileReader {
  public:
    explicit FileReader(int fd) : m_fd(fd) {}

    // A line of at most nSize - 1 bytes without its line end; as core::CChildRun::ReadLine.
    int ReadLine(char* pBuffer, int nSize, BOOL* pbComplete) {
        *pbComplete = FALSE;
        int nLength = 0;
        while (nLength < nSize - 1) {
            if (m_nPos == m_nLength && !Fill()) {
                break;
            }
            const char c = m_Buffer[m_nPos++];
            pBuffer[nLength++] = c;
            if (c == '\n') {
                *pbComplete = TRUE;
                break;
            }
        }
        if (!*pbComplete && nLength > 0 && nLength < nSize - 1) {
            *pbComplete = TRUE;  // a last line without its end
        }
        while (nLength > 0 && (pBuffer[nLength - 1] == '\n' || pBuffer[nLength - 1] == '\r')) {
            --nLength;
        }
        pBuffer[nLength] = '\0';
        return nLength;
    }
    int Read(char* pBuffer, int nMax) {
        if (m_nPos == m_nLength && !Fill()) {
            return 0;
        }
        const int n = std::min(nMax, m_nLength - m_nPos);
        std::memcpy(pBuffer, m_Buffer + m_nPos, static_cast<size_t>(n));
        m_nPos += n;
        return n;
    }

  private:
    bool Fill() {
        const int n = platform::ReadSome(m_fd, m_Buffer, sizeof m_Buffer);
        m_nPos = 0;
        m_nLength = std::max(n, 0);
        return n > 0;
    }

    int m_fd;
    char m_Buffer[kSendChunk];
    int m_nPos = 0;
    int m_nLength = 0;
};

}  // namespace

void CHttpService::RunWindowsCgi(CConnectionStream* pConn, CHttpRequest* pReq, BOOL bSendHead,
                                 BOOL bSendBody) {
    namespace n = templates::names;
    const CCachedFile* pFile = pReq->m_pFile;
    const CString programPath = pFile->m_strPath;
    InitRequestScope(pReq);

    // 2. The program's own rules.
    CheckProgramRules(pConn, pReq, programPath);

    core::ChildAccount account;
    if (!core::ResolveChildAccount(&account)) {
        CString reason;
        reason.Format("the program account %s cannot be used (error %u)",
                      static_cast<LPCSTR>(core::GetProgramAccount()), GetLastError());
        SendCgiErrorPage(pConn, pReq, programPath, reason);
        return;
    }

    // 1. The run's files, made as the account.
    RunFiles owner(account);
    CTempFileList& files = *owner.pFiles;
    platform::UniqueDescriptor content;
    CString profilePath;
    CString contentPath;
    CString outputPath;
    const BOOL bFilesMade = [&]() -> BOOL {
        ActAsAccount acting(account);
        if (acting.Failed()) {
            return FALSE;
        }
        files.m_strDirectory = platform::MakePrivateDirectory(http::kWindowsCgiPrefix);
        if (files.m_strDirectory.IsEmpty()) {
            return FALSE;
        }
        profilePath = files.m_strDirectory + "/profile.ini";
        contentPath = files.m_strDirectory + "/content.dat";
        outputPath = files.m_strDirectory + "/output.dat";
        files.AddTail(profilePath);
        files.AddTail(contentPath);
        files.AddTail(outputPath);
        platform::UniqueDescriptor profile(platform::CreatePrivateFile(profilePath));
        content.Reset(platform::CreatePrivateFile(contentPath));
        return profile.IsOpen() && content.IsOpen();
    }();
    if (!bFilesMade) {
        SendCgiErrorPage(pConn, pReq, programPath, "its files could not be made");
        return;
    }

    // 3. The default command line and the template's variables.
    std::vector<CString> defaultLine = {programPath, profilePath, contentPath, outputPath};
    for (const CString& word : http::QueryWords(pReq->m_pszQuery)) {
        defaultLine.push_back(word);
    }
    pReq->m_Scope.SetValue(n::kCgiProgram, new CTextValue(programPath));
    const std::vector<CString> searchWords = http::SearchWords(pReq->m_pszQuery);
    pReq->m_Scope.SetValue(
        n::kCgiSearchWords,
        new CTextValue(searchWords.empty() ? CString() : UrlDecodeString(pReq->m_pszQuery)));

    // 4. The body into the content file.
    const BOOL bPost = std::strcmp(pReq->m_pszMethod, "POST") == 0;
    CString value;
    ULONGLONG nContentLength = 0;
    GetHeaderValue(value, "Content-Length", pReq->m_HeaderBlock, 0);
    if (!bPost || !http::ParseContentLength(value, &nContentLength)) {
        nContentLength = 0;
    }
    if (bPost) {
        if (pReq->m_bBodyConsumed) {
            nContentLength = std::min<ULONGLONG>(nContentLength, pReq->m_strBody.GetLength());
            if (!platform::WriteAll(content.Get(), pReq->m_strBody, nContentLength)) {
                SendCgiErrorPage(pConn, pReq, programPath, "the content file could not be written");
                return;
            }
        } else {
            pReq->m_bBodyConsumed = TRUE;
            std::unique_ptr<char[]> chunk(new char[kBodyChunk]);
            for (ULONGLONG nLeft = nContentLength; nLeft > 0;) {
                const int nWant = static_cast<int>(std::min<ULONGLONG>(nLeft, kBodyChunk));
                if (pConn->ReadExact(chunk.get(), nWant) != nWant) {
                    return;  // the client went: nobody to answer
                }
                if (!platform::WriteAll(content.Get(), chunk.get(), static_cast<size_t>(nWant))) {
                    SendCgiErrorPage(pConn, pReq, programPath,
                                     "the content file could not be written");
                    return;
                }
                nLeft -= static_cast<ULONGLONG>(nWant);
            }
        }
    }
    content.Close();

    // 5. The profile, written as the account (nothing below parks, so no other fiber runs
    // meanwhile); the names that may need a lookup are found first.
    CString host;
    GetLocalHostName(host, pConn, m_bLookupHostNames);
    SetClientNames(pConn, pReq);
    CString admin;
    {
        CCountedLockHolder lock(&m_Lock);
        admin = m_strServerAdmin;
    }
    const CString siteName = GetSiteName();
    LPCSTR pszProfileFailure = [&]() -> LPCSTR {
        ActAsAccount writing(account);
        http::CWindowsCgiProfile profile(profilePath);
        CString text;
        const auto put = [&profile](LPCSTR section, LPCSTR key, LPCSTR v) {
            profile.Put(section, key, v);
        };
        const auto header = [&](LPCSTR name) {
            GetHeaderValue(text, name, pReq->m_HeaderBlock, 0);
            return text;
        };
        const BOOL bQueryHasEquals = std::strchr(pReq->m_pszQuery, '=') != nullptr;
        put("CGI", "Request Protocol", pReq->m_pszVersion);
        put("CGI", "Request Method", pReq->m_pszMethod);
        put("CGI", "Executable Path", pFile->m_strUrl);
        put("CGI", "Logical Path", pFile->m_strExtra);
        put("CGI", "Physical Path", pFile->m_strPathTranslated);
        put("CGI", "Query String", bQueryHasEquals ? "" : pReq->m_pszQuery);
        put("CGI", "Request Range", header("Range"));
        put("CGI", "From", header("From"));
        put("CGI", "Referer", header("Referer"));
        put("CGI", "User Agent", header("User-Agent"));
        if (bPost) {
            put("CGI", "Content Type", header("Content-Type"));
            put("CGI", "Content Length", Decimal(static_cast<long long>(nContentLength)));
            put("CGI", "Content File", contentPath);
        }
        put("CGI", "Server Software", n::kProductText);
        put("CGI", "Server Name", host);
        put("CGI", "Server Port", Decimal(EffectivePort(FALSE)));
        put("CGI", "Server Admin", admin);
        put("CGI", "CGI Version", kCgiVersion);
        put("CGI", "Server Secure", pConn->m_bSecure ? "on" : "off");
        if (m_bLookupHostNames) {
            put("CGI", "Remote Host", pReq->m_strClientHostName);
        }
        put("CGI", "Remote Address", pReq->m_szClientAddress);
        put("CGI", "Authentication Method", pReq->m_strAuthScheme);
        CString realm;
        realm.Format("%s on %s:%u", static_cast<LPCSTR>(siteName), static_cast<LPCSTR>(host),
                     EffectivePort(FALSE));
        put("CGI", "Authentication Realm", realm);
        put("CGI", "Authenticated Username", pReq->m_strAuthUser);
        put("CGI", "Authenticated Password", pReq->m_strPassword);

        put("System", "GMT Offset", Decimal(platform::LocalUtcOffsetSeconds()));
        put("System", "Debug Mode", "No");
        put("System", "Content File", contentPath);
        put("System", "Output File", outputPath);

        http::ForEachHeaderLine(pReq->m_HeaderBlock, [&](const CString& name, const CString& v) {
            if (name.CompareNoCase("Accept") == 0) {
                const CString type = ExtractToken(v, " ", 0);
                const CString second = ExtractToken(v, " ", 1);
                if (http::IsProfileKey(type)) {
                    put("Accept", type, second.IsEmpty() ? CString("Yes") : second);
                }
            }
            return true;
        });
        http::ForEachHeaderLine(pReq->m_HeaderBlock, [&](const CString& name, const CString& v) {
            if (http::IsForwardableHeader(name)) {
                put("Extra Headers", name, v);
            }
            return true;
        });

        if (bPost &&
            header("Content-Type").CompareNoCase("application/x-www-form-urlencoded") == 0) {
            platform::UniqueDescriptor form(platform::OpenRegularFile(contentPath));
            int nExternal = 0;
            BOOL bFailed = !form.IsOpen();
            if (!bFailed) {
                http::ReadFormFields(form.Get(), [&](const http::FormField& field) {
                    if (bFailed || !http::IsProfileKey(field.strKey)) {
                        return;  // its data stays in the content file
                    }
                    if (field.bHuge) {
                        put("Form Huge", field.strKey,
                            Decimal(field.nOffset) + " " + Decimal(field.nRawLength));
                    } else if (http::IsProfileLiteral(field.strValue)) {
                        put("Form Literal", field.strKey, field.strValue);
                    } else {
                        const CString path =
                            files.m_strDirectory + "/external" + Decimal(++nExternal) + ".dat";
                        files.AddTail(path);
                        platform::UniqueDescriptor external(platform::CreatePrivateFile(path));
                        if (!external.IsOpen() ||
                            !platform::WriteAll(external.Get(), field.strValue,
                                                static_cast<size_t>(field.strValue.GetLength()))) {
                            bFailed = TRUE;
                            return;
                        }
                        put("Form External", field.strKey,
                            path + " " + Decimal(field.strValue.GetLength()));
                    }
                });
            }
            if (bFailed) {
                return "its form files could not be written";
            }
        }
        return profile.Ok() ? nullptr : "the profile could not be written";
    }();
    if (pszProfileFailure != nullptr) {
        SendCgiErrorPage(pConn, pReq, programPath, pszProfileFailure);
        return;
    }

    // 6. The command line and the working directory.
    platform::ProcessStart start;
    if (pFile->m_Handler.m_strText1.IsEmpty()) {
        start.arguments = defaultLine;
    } else if (!http::BuildCommandLine(
                   start.arguments, pFile->m_Handler.m_strText1, &pReq->m_Scope,
                   {{n::kCgiProgram, defaultLine}, {n::kCgiSearchWords, searchWords}}) ||
               start.arguments.empty() || start.arguments[0].IsEmpty()) {
        SendCgiErrorPage(pConn, pReq, programPath, "the command line is empty or too long");
        return;
    }
    start.environment = core::ChildEnvironmentBase(account.identity);
    start.strDirectory = pFile->m_Handler.m_strText2;

    // 7. The start, under the service mutex (a stopped connection gives up its wait).
    core::CChildRun run;
    DWORD dwStart = ERROR_SUCCESS;
    {
        core::ConnectionLockHolder hold(m_ServiceMutex, INFINITE);
        if (!hold.IsAcquired()) {
            return;
        }
        dwStart = run.Start(start, &account, 0, nullptr, FALSE);
    }
    if (dwStart != ERROR_SUCCESS) {
        AnswerStartFailure(pConn, pReq, programPath, dwStart, account);
        return;
    }

    // 8. The wait.
    if (!run.WaitForExit(m_nCgiTimeout != 0 ? m_nCgiTimeout * 1000 : INFINITE)) {
        if (run.Ended() == core::CChildRun::End::kTimedOut) {
            SendCgiErrorPage(pConn, pReq, programPath, "it ran longer than the time-out");
        }
        return;
    }

    // 9. The output file's head.
    platform::UniqueDescriptor output;
    {
        ActAsAccount reading(account);
        output.Reset(platform::OpenRegularFile(outputPath));
    }
    if (!output.IsOpen()) {
        SendCgiErrorPage(pConn, pReq, programPath, "it wrote no output file");
        return;
    }
    FileReader reader(output.Get());
    http::CCgiOutputHead head;
    BOOL bOwnHead = FALSE;
    for (;;) {
        char line[http::kCgiLineSize];
        BOOL bComplete = FALSE;
        const int nLength = reader.ReadLine(line, sizeof line, &bComplete);
        if (nLength == 0 && !bComplete) {
            break;
        }
        const http::CCgiOutputHead::Step step = head.AddLine(line, nLength, bComplete);
        if (step == http::CCgiOutputHead::Step::kRefused) {
            SendCgiErrorPage(pConn, pReq, programPath, head.m_strRefusal);
            return;
        }
        if (step == http::CCgiOutputHead::Step::kOwnHead) {
            bOwnHead = TRUE;
            break;
        }
        if (step == http::CCgiOutputHead::Step::kEnd) {
            break;
        }
    }
    if (!bOwnHead) {
        head.Finish();
    }

    // 10. and 11. The answer.
    SendProgramAnswer(pConn, pReq, head, bOwnHead, bSendHead, bSendBody,
                      [&reader](char* pBuffer, int nMax) {
                          return reader.Read(pBuffer, std::min(nMax, kSendChunk));
                      });
    CountProgramRun(TRUE);
    // 12. The files go with `files`.
}
