// RunChild: one short-lived helper program run to its end, for the callers that only need its
// standard output and exit status (systemctl for the service control, the program itself
// re-run to look into a tag module).
//
// The child gets standard input from /dev/null, standard error discarded, the default signal
// dispositions, an empty mask and a process group of its own, so a time-out ends it and
// whatever it started. The call blocks the calling thread until the child ends or the
// time-out passes (then the group is killed and the child reaped): call it from a window or
// helper thread, never on a fiber. At most kMaxChildOutput bytes of output are kept.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

constexpr size_t kMaxChildOutput = 64 * 1024;

// What one run of the child gave.
struct ChildResult {
    DWORD dwError = ERROR_SUCCESS;  // the run itself failed (not started, timed out)
    int nExitStatus = -1;           // the exit status when the child ended by itself, else -1
    std::string output;             // its standard output
};

// Runs program (a path, or a name looked up on PATH) with args (args[0] is its name) in the
// process's environment, within dwTimeout milliseconds.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     DWORD dwTimeout);

// The child's side, for a helper that runs code of another party and answers on standard
// output: moves standard output aside (descriptor 1 then writes to standard error, so what
// the code prints never mixes with the answer) and returns a descriptor of the old one, or -1.
int SetAsideStandardOutput();
// Writes the whole text to the descriptor and closes it; FALSE when a write failed.
BOOL WriteAnswer(int fd, const std::string& text);

}  // namespace platform
