// The shared write generation of a registry database (POSIX shared memory).
#include "platform/registry/registry_generation.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace platform::registry_detail {

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free,
              "the generation counter is shared between processes");

constexpr size_t kMappingSize = 4096;

// The absolute form of a database path: the real path of its directory plus the file name, so
// that two spellings of one file share one generation.
std::string AbsolutePath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            absolute = std::string(cwd) + "/" + absolute;
        }
    }
    const size_t slash = absolute.rfind('/');
    const std::string dir = slash == 0 ? "/" : absolute.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) != nullptr) {
        const std::string base = absolute.substr(slash + 1);
        std::string result(resolved);
        if (result.back() != '/') {
            result += '/';
        }
        return result + base;
    }
    return absolute;
}

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Opens the object, making it when missing; an object of another owner or mode is replaced.
int OpenSharedObject(const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600);  // the umask may have narrowed it; never widened
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
        fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT) {
                continue;  // removed meanwhile: make it again
            }
            // Not ours to open (another owner or mode): replace it.
            shm_unlink(name.c_str());
            continue;
        }
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) == 0600) {
            return fd;
        }
        close(fd);
        shm_unlink(name.c_str());
    }
    return -1;
}

std::mutex g_tableMutex;
std::map<std::string, std::weak_ptr<WriteGeneration>>& Table() {
    static std::map<std::string, std::weak_ptr<WriteGeneration>> table;
    return table;
}

}  // namespace

std::string WriteGeneration::SharedMemoryName(const std::string& path) {
    char name[64];
    std::snprintf(name, sizeof name, "/portolan-reg-%u-%016llx", static_cast<unsigned>(geteuid()),
                  static_cast<unsigned long long>(Fnv1a(AbsolutePath(path))));
    return name;
}

std::shared_ptr<WriteGeneration> WriteGeneration::ForDatabase(const std::string& path) {
    const std::string name = SharedMemoryName(path);
    std::lock_guard<std::mutex> lock(g_tableMutex);
    auto& table = Table();
    if (auto found = table[name].lock()) {
        return found;
    }
    const int fd = OpenSharedObject(name);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 ||
        (st.st_size < static_cast<off_t>(kMappingSize) && ftruncate(fd, kMappingSize) != 0)) {
        close(fd);
        return nullptr;
    }
    void* mapping = mmap(nullptr, kMappingSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    auto generation = std::make_shared<WriteGeneration>(mapping, kMappingSize);
    table[name] = generation;
    return generation;
}

void WriteGeneration::Remove(const std::string& path) {
    const std::string name = SharedMemoryName(path);
    std::lock_guard<std::mutex> lock(g_tableMutex);
    Table().erase(name);
    shm_unlink(name.c_str());
}

WriteGeneration::WriteGeneration(void* mapping, size_t size)
    : m_mapping(mapping), m_size(size), m_counter(static_cast<std::atomic<uint64_t>*>(mapping)) {}

WriteGeneration::~WriteGeneration() {
    munmap(m_mapping, m_size);
}

}  // namespace platform::registry_detail
