// Access-log files of the service instances (CServerInstance::WriteLog, FlushLog and
// CheckLogFile are implemented in server/access_log.cc).
//
// Each instance writes its access log into a text file whose name is a template expanded in
// the site's variable scope, so a template with date variables gives daily or monthly files
// without any rotation code. The template is expanded again only when the UTC minute changed
// or 61,440 ms passed since the last evaluation; when the name differs, the old file is closed
// and the new one opened for appending, its directories made as needed. Lines end in CR LF.
//
// Writers never wait on the file: WriteLog queues the line in the instance's core::LogWriter,
// whose thread writes and flushes the pending lines at least once a second (FlushLog and Stop
// write them at once). A batch that cannot be written (a full disk, say) is cut back out of the
// file, so no line is ever written twice, and waits ahead of the later lines for the next try,
// a second later; the first failure of a spell is logged once. (A file that cannot be opened
// drops its lines, unless they wait after a failed write.) The template is checked and the file
// written only by the writer's sink, under its lock; the template is copied under the settings'
// m_Lock. The file object and its name are allocated from the process heap, since any worker may
// open the next file.
#pragma once

#include "platform/string.h"

namespace core {

// Creates every directory on the way to the file strPath names: at each '/' or '\\' the
// directory named by the characters before it (failures, such as one that exists, ignored).
void CreateLogDirectories(const CString& strPath);

}  // namespace core
