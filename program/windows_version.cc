// g_wWindowsVersion.
#include "program/windows_version.h"

// Zero until program start sets it, which compares below 0x400.
WORD g_wWindowsVersion = 0;
