// The line-protocol test service and its fixture.
#include "tests/support/line_service.h"

#include <fstream>
#include <sstream>

#include "base/event_log.h"
#include "base/text_buffer.h"
#include "fibers/stop_flag.h"
#include "platform/event_log_path.h"
#include "platform/identity.h"
#include "platform/thread.h"
#include "server/server_control.h"
#include "server/status_block.h"
#include "server/worker_pool.h"
#include "tags/tag_modules.h"
#include "templates/handler_scope.h"

namespace test_support {
namespace {

// Runs a one-command-per-line protocol on top of CServerInstance and gives tests the fixture
// around it. The planned settings sit in a static list; when the server starts, the hook set by
// PlanServices turns them into services and records their pointers in a second static list, which
// tests read through CreatedServices. Each connection loops in ServeConnection until the client
// closes, a line is too long or a command ends it. The fixture's constructor must set the log path
// and block names before any server starts, and its destructor undoes this only after everything
// is stopped.
void Reply(CConnectionStream* pStream, const CString& text) {
    pStream->WriteLine(text.GetString(), text.GetLength(), TRUE);
    pStream->Flush();
}

// Counts a connection as finished on every way out of ServeConnection.
class FinishedMark {
  public:
    explicit FinishedMark(std::atomic<int>& nFinished) : m_nFinished(nFinished) {}
    ~FinishedMark() { ++m_nFinished; }
    FinishedMark(const FinishedMark&) = delete;
    FinishedMark& operator=(const FinishedMark&) = delete;

  private:
    std::atomic<int>& m_nFinished;
};

// Allocated once and never freed, so no static destructor can take the list away while something
// at process exit still uses it.
std::vector<CSiteSettings>& PlannedServices() {
    static std::vector<CSiteSettings>* const s_pPlanned = new std::vector<CSiteSettings>;
    return *s_pPlanned;
}

// Clears the pointers of the previous start without deleting them, since the server's instance
// list lets the services go. The new services are recorded in the order of the planned settings,
// so entry 0 belongs to settings 0.
void CreatePlannedServices(CTextBuffer*) {
    LineServiceTest::CreatedServices().clear();
    for (const CSiteSettings& settings : PlannedServices()) {
        LineServiceTest::CreatedServices().push_back(new LineService(&settings));
    }
}

}  // namespace

int LineService::Start(int nIndex) {
    // Set before the base Start, because a connection may ask for EXPAND as soon as the instance
    // accepts.
    m_Variables.m_pParent = &g_HandlerScope;
    return CServerInstance::Start(nIndex);
}

void LineService::ServeConnection(CConnectionStream* pStream) {
    ++m_nServed;
    // Declared right after the count of entries, so served minus finished gives the connections
    // still inside. The mark counts at scope exit, after the last reply was flushed: a client that
    // has read BYE may still see the old number for a moment.
    const FinishedMark finished(m_nFinished);
    CTextBuffer line(256);
    for (;;) {
        line.SetLength(0);
        const int n = pStream->ReadLineToBuffer(line, FALSE);
        // Tested ahead of the n <= 0 check, which leaves without a reply.
        if (n == CConnectionStream::READ_LINE_TOO_LONG) {
            Reply(pStream, "TOOLONG");
            return;
        }
        if (n <= 0) {
            return;  // the client closed
        }
        int nLength = line.GetLength();
        // Takes off the whole run of line-end characters, so "ECHO hi\r\n" goes from 9 characters
        // to 7 and a bare LF works as well.
        while (nLength > 0 && (line[nLength - 1] == '\n' || line[nLength - 1] == '\r')) {
            --nLength;
        }
        line.SetLength(nLength);
        const CString command = line.SpanExcluding(" ");
        // Skips exactly one space: for "ECHO hi" the lengths are 7 and 4, so Mid(5) gives "hi". A
        // command without an argument takes the empty string, and further spaces stay part of the
        // argument.
        const CString argument =
            line.GetLength() > command.GetLength() ? line.Mid(command.GetLength() + 1) : CString();
        if (command == "ECHO") {
            Reply(pStream, argument);
        } else if (command == "THREAD") {
            CString text;
            text.Format("%u", GetCurrentThreadId());
            Reply(pStream, text);
        } else if (command == "SOCKET") {
            CString text;
            text.Format("%d", pStream->m_socket);
            Reply(pStream, text);
        } else if (command == "UID") {
            CString text;
            text.Format("%u", platform::GetThreadEffectiveUserId());
            Reply(pStream, text);
        } else if (command == "LOG") {
            WriteLog(argument);
            FlushLog();
            Reply(pStream, "OK");
        } else if (command == "EXPAND") {
            CTextBuffer out(64);
            m_Variables.Expand(&out, argument, argument.GetLength());
            Reply(pStream, out);
        } else if (command == "HANG") {
            // Raised before the blocking read, so a test can poll the counter to learn that the
            // worker is busy. What the client sends is thrown away; the end of the stream or an
            // error ends the loop, and the connection closes without a reply.
            ++m_nHanging;
            char buffer[256];
            while (pStream->Read(buffer, sizeof(buffer), FALSE) > 0) {
            }
            --m_nHanging;
            return;
        } else if (command == "SLEEP") {
            ++m_nHanging;
            // No time-out ends this wait, and the client closing its end does not either; it
            // returns when something is queued to this thread, as an alertable wait does.
            SleepEx(INFINITE, TRUE);
            --m_nHanging;
            return;
        } else if (command == "QUIT") {
            Reply(pStream, "BYE");
            return;
        } else {
            Reply(pStream, "ERR");
        }
    }
}

CSiteSettings LoopbackSettings() {
    CSiteSettings settings;
    settings.m_nPort = 0;
    settings.m_nSecurePort = 0;
    settings.m_dwAddress = htonl(INADDR_LOOPBACK);
    settings.m_nConnectionLimit = 0;
    settings.m_nTimeout = 0;
    return settings;
}

LineServiceTest::LineServiceTest() {
    // The log lies in the temporary registry's directory. That member is destroyed after the
    // destructor's body, so the directory outlasts the closing of the log.
    m_strEventLog = m_registry.Directory() + "/events.log";
    platform::SetEventLogPath(m_strEventLog);
    OpenEventLog();
    // Names of our own, so that test processes running side by side never share a block.
    const std::string strDirectory = m_registry.Directory();
    // Takes the last path component, so "/tmp/abc" gives "abc". Without a slash, npos + 1 wraps to
    // 0 and the whole string is used.
    const std::string strTag = strDirectory.substr(strDirectory.find_last_of('/') + 1);
    core::SetStatusBlockNames(("PortolanTestStatus-" + strTag).c_str(),
                              ("PortolanTestMutex-" + strTag).c_str());
    core::InstallStopHooks();
    core::ServerHooks hooks;
    hooks.pHandlerModules = &tags::TagModules();
    core::SetServerHooks(hooks);
}

LineServiceTest::~LineServiceTest() {
    // Hooks and lists go first: no later start can create planned services, and the static list
    // holds no pointers to instances that are about to be deleted.
    core::SetServerHooks(core::ServerHooks());
    PlannedServices().clear();
    CreatedServices().clear();
    if (IsServerRunning()) {
        StopServer();
    } else {
        // Covers tests that started instances themselves without StartServer. Instances are
        // stopped before they are deleted, and the stop state is cleared last so that the next
        // test in this process starts fresh.
        StopServerInstances();
        DeleteServerInstances();
        CloseGlobalStatusBlock();
        CloseEventLog();
        core::ClearServerStop();
    }
    core::SetStatusBlockNames(nullptr, nullptr);
    platform::SetEventLogPath("");
}

LineService* LineServiceTest::MakeService(const CSiteSettings& settings) {
    return new LineService(&settings);
}

void LineServiceTest::PlanServices(const std::vector<CSiteSettings>& settings) {
    PlannedServices() = settings;
    // SetServerHooks gets a whole new set here, so the handler modules given in the constructor
    // must be named again.
    core::ServerHooks hooks;
    hooks.pfnCreateHttpServices = &CreatePlannedServices;
    hooks.pHandlerModules = &tags::TagModules();
    core::SetServerHooks(hooks);
}

std::vector<LineService*>& LineServiceTest::CreatedServices() {
    static std::vector<LineService*>* const s_pCreated = new std::vector<LineService*>;
    return *s_pCreated;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The word must not be empty, as the search
// moves on by its length.
int LineServiceTest::CountOccurrences(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t pos = text.find(word); pos != std::string::npos;
         pos = text.find(word, pos + word.size())) {
        ++n;
    }
    return n;
}

// Opens the file anew on each call, so it sees what has been written up to now; a missing file
// gives an empty text.
std::string LineServiceTest::EventLogText() const {
    std::ifstream file(m_strEventLog);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace test_support
