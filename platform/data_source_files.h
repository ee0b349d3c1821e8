// The ODBC driver manager's data-source files, as the data-source page edits them: a person's
// user sources ($ODBCINI, else ~/.odbc.ini) and the system sources ($ODBCSYSINI/odbc.ini, else
// /etc/odbc.ini) that the installed service reads whatever account it runs as.
//
// A data source is a section of its file; [ODBC] (the manager's own options) and
// [ODBC Data Sources] (an optional list: name = driver description) are not sources. Copying
// replaces the target's section whole, removing deletes it, and in both the list entry of that
// name goes along where a file has one. A change is made on a copy beside the target, which is
// then renamed over it, so a reader (the driver manager takes no lock) sees the old file or the
// new one, never half of one. An existing target keeps its owner and mode; a new one is made
// 0644, as the system's own. A source holding a password (PWD or Password) is not copied into
// a file that the group or others may read.
//
// Files are handled with the profile functions (platform/profile.h) in this process; nothing
// here touches the driver manager's process-wide configuration mode. Blocking file calls: the
// window thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/string.h"
#include "platform/types.h"

namespace platform {

struct DataSourceRow {
    CString strName;
    CString strDriver;  // the Driver key of its section
};

CString UserDataSourceFile();
CString SystemDataSourceFile();

// The sources of the file, in file order; empty for a missing file.
std::vector<DataSourceRow> ListDataSources(LPCSTR pszFile);

// TRUE when the change was made; otherwise FALSE and *pMessage says why, for the person.
BOOL CopyDataSource(LPCSTR pszName, LPCSTR pszSourceFile, LPCSTR pszTargetFile, CString* pMessage);
BOOL RemoveDataSource(LPCSTR pszName, LPCSTR pszTargetFile, CString* pMessage);

}  // namespace platform
