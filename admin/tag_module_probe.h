// Looking into a tag module without loading it into this program: the program is run again
// with a private option, loads the module there (dlopen, RTLD_NOW | RTLD_LOCAL) and either
// prints the descriptor's description or calls its configuration function. A module that
// crashes or hangs in its initialisers or its function harms only that child.
//
// The child's side: RunTagModuleHelper, called by main before anything else is set up.
//   PROGRAM --tag-module-probe PATH         the description on standard output; exit status 1
//                                           when the descriptor is whole and has one, else 0
//   PROGRAM --tag-module-configure PATH WINDOW  calls the configuration function with the
//                                           window id; "1" (changed) or "0" on standard output,
//                                           and exit status 1 when it changed something
// The module's own output goes to standard error. The parent takes an answer only with its
// exit status, so a crash the sanitizers turn into an exit status still counts as none.
// A descriptor is read only when its m_cbSize is at least sizeof(CTagDllDescriptor), the
// loader's own rule.
//
// The parent's side blocks the window thread until the child ends (the probe for at most
// dwTimeout; the configuration dialog as long as the person keeps it open).
#pragma once

#include <string>
#include <vector>

#include "platform/string.h"
#include "platform/types.h"

namespace admin {

constexpr char kTagModuleProbeOption[] = "--tag-module-probe";
constexpr char kTagModuleConfigureOption[] = "--tag-module-configure";
constexpr DWORD kTagModuleProbeTimeout = 10000;

// The exit status of the helper when args[1] is one of its options, else -1.
int RunTagModuleHelper(const std::vector<std::string>& args);

// Which program to re-run and how long a probe may take.
struct TagModuleHelper {
    std::string program = "/proc/self/exe";
    DWORD dwProbeTimeout = kTagModuleProbeTimeout;
};

// TRUE with the module's description when it is a tag module with a non-empty description;
// FALSE when it does not load, has no whole descriptor, crashed or did not answer in time.
BOOL ProbeTagModule(const TagModuleHelper& helper, LPCSTR pszPath, CString* pDescription);
// TRUE when the module's configuration function ran and reported a change.
BOOL ConfigureTagModule(const TagModuleHelper& helper, LPCSTR pszPath, unsigned long window);

}  // namespace admin
