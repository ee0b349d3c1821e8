// g_wWindowsVersion: the version of the system the program runs on, as other code tests it.
//
// The value is (major << 8) | minor of the system's version and is set once at program start
// (CServerApp::InitInstance). Code picks features by comparing it with a version: 0x400 (4.0)
// and above has the notification area and the up-down controls of the settings pages. This
// platform offers what version 4.0 offered, so it reports PLATFORM_WINDOWS_VERSION.
//
// Written once on the window thread before any other thread starts; read anywhere after.
#pragma once

#include "platform/types.h"

extern WORD g_wWindowsVersion;

namespace core {

constexpr WORD PLATFORM_WINDOWS_VERSION = 0x0400;

}  // namespace core
