// g_wWindowsVersion.
#include "core/program/windows_version.h"

// Defines the global version word, which holds 0 at program start.
WORD g_wWindowsVersion = 0;
