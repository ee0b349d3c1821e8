// CRunProgramTag: runs a program and expands its output (tags/run_program_tag.h).
#include "tags/run_program_tag.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "base/process_for_user.h"
#include "base/text_buffer.h"
#include "http/access_rules.h"
#include "http/cgi_command_line.h"
#include "platform/process.h"
#include "server/child_run.h"
#include "tags/module_registrars.h"
#include "templates/budget.h"
#include "templates/tag_arguments.h"
#include "templates/tag_error.h"
#include "templates/tag_names.h"
#include "templates/template_value.h"
#include "templates/variable_scope.h"

namespace templates {
namespace {

// Two full read pieces (2 x 32768) fit before the buffer has to grow.
constexpr int kOutputInitial = 65536;
constexpr int kOutputGrowBy = 65536;
constexpr int kReadPiece = 32768;

// Relaxed loads are enough in Emit because each limit is an independent number that guards no
// other data.
std::atomic<DWORD> g_dwOutputLimitMs{kRunProgramOutputLimitMs};
std::atomic<DWORD> g_dwEndWaitMs{kRunProgramEndWaitMs};

static_assert(sizeof(kRunProgramErrorMessage) == sizeof(http::kResourceExecute));

// Finds the first entry of the form name=value, with case significant. For PATH, nName is 4, so
// "PATH=/bin" has '=' at index 4 and yields "/bin", while "PATHEXT=x" has 'E' there and is passed
// over. A name that is absent gives the same empty string as one set to nothing.
CString EnvironmentValue(const std::vector<CString>& environment, LPCSTR name) {
    const int nName = static_cast<int>(std::strlen(name));
    for (const CString& entry : environment) {
        // The length test comes first so that the index nName lies inside the entry.
        if (entry.GetLength() > nName && entry[nName] == '=' &&
            std::strncmp(entry, name, static_cast<size_t>(nName)) == 0) {
            return entry.Mid(nName + 1);
        }
    }
    return CString();
}

}  // namespace
}  // namespace templates

class CRunProgramTag : public CTemplateValue {
  public:
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
};

void CRunProgramTag::Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int) {
    using namespace templates;
    const int nArguments = CountArguments(argv);
    if (nArguments == 0 || argv[0][0] == '\0') {
        return;
    }
    // The error code is a parameter, so a GetLastError() at the call is read before the reporting
    // starts and could change it.
    auto fail = [&](DWORD dwError, LPCSTR detail) {
        ReportTagError(pOut, pScope, kRunProgramErrorMessage, static_cast<int>(dwError), detail);
    };
    platform::ProcessStart start;
    start.arguments = http::SplitCommandWords(argv[0]);
    // A command line of blanks passes the earlier test but holds no word, and arguments[0] is read
    // below.
    if (start.arguments.empty()) {
        return;
    }
    core::ChildAccount account;
    if (!core::ResolveChildAccount(&account)) {
        fail(GetLastError(), kRunProgramErrorDetail);
        return;
    }
    // The environment has to be built before the lookup: the program is searched for in the
    // child's PATH, not the server's.
    start.environment = core::ChildEnvironmentBase(account.identity);
    const CString program = platform::FindProgramOnPath(
        start.arguments[0], EnvironmentValue(start.environment, "PATH"));
    if (program.IsEmpty()) {
        fail(ERROR_FILE_NOT_FOUND, kRunProgramErrorDetail);
        return;
    }
    start.arguments[0] = program;
    if (nArguments > 1) {
        start.strDirectory = argv[1];
    }

    core::CChildRun run;
    run.SetLimit(g_dwOutputLimitMs.load(std::memory_order_relaxed));
    const DWORD dwStart = run.Start(start, &account, 0, nullptr);
    if (dwStart != ERROR_SUCCESS) {
        fail(dwStart, kRunProgramErrorDetail);
        return;
    }
    // The whole output is collected before it is expanded, since a tag may straddle two pieces. It
    // also means that a run which fails midway adds only the error line to the page, not the part
    // already read.
    CTextBuffer output(kOutputInitial, kOutputGrowBy);
    std::vector<char> piece(kReadPiece);
    for (;;) {
        const int n = run.ReadOutput(piece.data(), kReadPiece);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // The run was ended and its process group killed and reaped.
            const core::CChildRun::End end = run.Ended();
            fail(end == core::CChildRun::End::kTimedOut  ? ERROR_TIMEOUT
                 : end == core::CChildRun::End::kStopped ? ERROR_OPERATION_ABORTED
                                                         : GetLastError(),
                 end == core::CChildRun::End::kTimedOut ? kRunProgramTimeoutDetail
                                                        : kRunProgramErrorDetail);
            return;
        }
        ChargeOutput(n);
        output.Append(piece.data(), n);
    }
    // A template exception must not be held up by the end wait, so this path finishes with a wait
    // of 0 and passes the exception on.
    try {
        pScope->Expand(pOut, output.GetData(), output.GetLength());
    } catch (...) {
        run.Finish(0);  // the output has ended: the program is left to the reaper
        throw;
    }
    run.Finish(g_dwEndWaitMs.load(std::memory_order_relaxed));
}

namespace templates {

// Each limit is handled on its own: (50, 0) sets the output limit to 50 ms and puts the end wait
// back to 300000 ms.
void SetRunProgramLimitsForTesting(DWORD dwOutputLimitMs, DWORD dwEndWaitMs) {
    g_dwOutputLimitMs.store(dwOutputLimitMs != 0 ? dwOutputLimitMs : kRunProgramOutputLimitMs);
    g_dwEndWaitMs.store(dwEndWaitMs != 0 ? dwEndWaitMs : kRunProgramEndWaitMs);
}

}  // namespace templates

void RegisterRunProgramTag(CVariableScope* pHandlers) {
    templates::BindTag(pHandlers, templates::names::kRunProgram, new CRunProgramTag);
}
