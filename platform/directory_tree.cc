// ListDirectoryTree.
#include "platform/directory_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace platform {
namespace {

struct Name {
    std::string strName;
    bool bDirectory = false;
};

// The names in directory strPath but "." and "..", in byte order; a symbolic link is never a
// directory here. Empty when the directory cannot be opened. Only the root may be reached
// through a link (the administrator named it); below it a link put in the place of a
// directory since it was listed is not opened.
std::vector<Name> ReadNames(const std::string& strPath, bool bRoot) {
    std::vector<Name> names;
    const int fd =
        ::open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (bRoot ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return names;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> pDir(::fdopendir(fd), ::closedir);
    if (!pDir) {
        ::close(fd);
        return names;
    }
    while (const dirent* pEntry = ::readdir(pDir.get())) {
        Name name{pEntry->d_name, pEntry->d_type == DT_DIR};
        if (name.strName == "." || name.strName == "..") {
            continue;
        }
        if (pEntry->d_type == DT_UNKNOWN) {
            struct stat st;
            name.bDirectory =
                ::fstatat(fd, pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(),
              [](const Name& a, const Name& b) { return a.strName < b.strName; });
    return names;
}

class TreeWalk {
  public:
    TreeWalk(std::string strRoot, size_t nMaxEntries,
             const std::function<bool(const char*)>& keepFile)
        : m_strRoot(std::move(strRoot)), m_nMaxEntries(nMaxEntries), m_keepFile(keepFile) {}

    // Lists what lies below strRelative ("/" or a directory entry).
    void Walk(const std::string& strRelative) {
        for (const Name& name : ReadNames(m_strRoot + strRelative, strRelative == "/")) {
            if (!name.bDirectory && m_keepFile && !m_keepFile(name.strName.c_str())) {
                continue;
            }
            if (!Room()) {
                return;
            }
            if (name.bDirectory) {
                const std::string strSub = strRelative + name.strName + "/";
                Walk(strSub);
                if (!Room()) {
                    return;
                }
                m_listing.entries.push_back(strSub);
            } else {
                m_listing.entries.push_back(strRelative + name.strName);
            }
        }
    }

    DirectoryTreeListing Take() { return std::move(m_listing); }

  private:
    bool Room() {
        if (m_listing.entries.size() < m_nMaxEntries) {
            return true;
        }
        m_listing.bComplete = false;
        return false;
    }

    const std::string m_strRoot;
    const size_t m_nMaxEntries;
    const std::function<bool(const char*)>& m_keepFile;
    DirectoryTreeListing m_listing;
};

}  // namespace

DirectoryTreeListing ListDirectoryTree(LPCSTR pszRoot, size_t nMaxEntries,
                                       const std::function<bool(const char*)>& keepFile) {
    std::string strRoot = pszRoot != nullptr ? pszRoot : "";
    if (strRoot.empty()) {
        return {};  // no directory named, not the current one
    }
    // Entries start with their own '/'.
    if (!strRoot.empty() && strRoot.back() == '/') {
        strRoot.pop_back();
    }
    TreeWalk walk(std::move(strRoot), nMaxEntries, keepFile);
    walk.Walk("/");
    return walk.Take();
}

}  // namespace platform
