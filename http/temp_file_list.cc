/*
 * On destruction, deletes the listed files first, then removes the directory recorded with them.
 */
#include "http/temp_file_list.h"

#include "platform/file.h"
#include "platform/private_files.h"

CTempFileList::~CTempFileList() {
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        DeleteFileA(GetNext(pos));
    }
    RemoveAll();
    platform::RemovePrivateDirectory(m_strDirectory);
}
