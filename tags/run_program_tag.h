// The run-program tag: %runprogram(command line, working directory) runs a program and expands
// what it writes to its standard output at the tag's place, in the page's scope.
//
// The command line is split into words (blanks separate them, "..." groups blanks into one
// word) and the program started from that argument vector, never through a shell: a first word
// without '/' is looked up in the PATH of the child's environment. The program runs as the
// request's account (base/process_for_user.h), with the base environment of a child of
// that account, standard input and standard error on /dev/null, and the working directory the
// page gives (else the server's). Its output is read unchanged, charged to the page's output
// budget as it arrives, and must end within the output limit of the start; a program that
// passes it is killed with its process group and the tag reports a time-out. After the output
// ended the tag waits up to the end wait for the program's end, then leaves a program still
// running to the reaper. Every wait parks a connection fiber.
//
// The handler object has no state; the limits are process-wide atomics, changed only by tests.
#pragma once

#include "platform/types.h"

namespace templates {

inline constexpr DWORD kRunProgramOutputLimitMs = 300'000;
inline constexpr DWORD kRunProgramEndWaitMs = 300'000;
// The fixed texts of the tag's error line.
inline constexpr char kRunProgramErrorMessage[] = "EXEC";
inline constexpr char kRunProgramErrorDetail[] = "the program could not be run";
inline constexpr char kRunProgramTimeoutDetail[] = "the program's output did not end in time";

// For tests: shorter limits (0 restores the defaults).
void SetRunProgramLimitsForTesting(DWORD dwOutputLimitMs, DWORD dwEndWaitMs);

}  // namespace templates
