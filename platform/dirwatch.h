// Directory change notifications: FindFirstChangeNotificationA and its two companions.
//
// A notification is a waitable kernel object (platform/handles.h) that becomes signalled when
// something changes in a directory (and, with bWatchSubtree, in every directory below it) and
// stays signalled until FindNextChangeNotification asks for the next change. It is built on
// inotify with one watch per directory of the tree; directories created (or moved in) later are
// added to the watch as they appear, and a queue overflow counts as a change. A helper thread
// per notification reads the events; it ends when the notification's last handle is closed.
//
// The filter selects what counts, as on the original platform: file names (create, delete,
// rename), directory names, attributes, size and last-write changes. Failure returns
// INVALID_HANDLE_VALUE with the last error (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
//
// The signal state lives under ObjectStateLock like every waitable object's; the helper thread
// takes it only to signal.
#pragma once

#include "platform/types.h"

#ifndef FILE_NOTIFY_CHANGE_FILE_NAME
#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001u
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002u
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004u
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008u
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010u
#endif

HANDLE FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter);
// Resets the notification so that it waits for the next change.
BOOL FindNextChangeNotification(HANDLE hChangeHandle);
// Closes the notification's handle (the watch ends with its last handle).
BOOL FindCloseChangeNotification(HANDLE hChangeHandle);
