// CTempFileList: the temporary files of one Windows-CGI run, removed however the run ends.
//
// A list of file paths whose destructor deletes every listed file (errors ignored) and then
// the run's private directory (platform/private_files.h) with whatever the program left in
// it. One object per run, on the running thread's stack; no locks.
#pragma once

#include "platform/collections.h"
#include "platform/string.h"

class CTempFileList : public CStringList {
  public:
    CTempFileList() = default;
    ~CTempFileList();
    CTempFileList(const CTempFileList&) = delete;
    CTempFileList& operator=(const CTempFileList&) = delete;

    // The directory removed after the files (empty: none).
    CString m_strDirectory;
};
