/*
 * Both functions take a fresh reading from /proc/self on each call, so a test can compare the
 * values before and after a burst.
 */
#include "tests/support/process_resources.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>

namespace test_support {

int CountDescriptorsOn(const std::string& prefix) {
    DIR* pDir = opendir("/proc/self/fd");
    if (pDir == nullptr) {
        return -1;
    }
    int n = 0;
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string link = std::string("/proc/self/fd/") + pEntry->d_name;
        char target[4096];
        const ssize_t nLength = readlink(link.c_str(), target, sizeof target);
        // readlink adds no terminating zero, so the length bounds the string. Entries that are not
        // links, such as "." and "..", give -1 and are passed over.
        if (nLength > 0 &&
            std::string(target, static_cast<size_t>(nLength)).compare(0, prefix.size(), prefix) ==
                0) {
            ++n;
        }
    }
    closedir(pDir);
    return n;
}

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t nPages = 0;
    size_t nResident = 0;
    // The first two fields are total and resident size, both in pages, hence the multiplication by
    // the page size.
    if (!(statm >> nPages >> nResident)) {
        return 0;
    }
    return nResident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace test_support
