// The registry's write generation: one 64-bit counter in POSIX shared memory per database file,
// raised after every commit by any process, so that a reader can tell in one memory load
// whether anything may have changed since it last looked.
//
// The shared memory object is named after the user id and a hash of the database's absolute
// path ("/portolan-reg-<uid>-<hash>"), created with mode 0600 and reused only when it belongs
// to this user with that mode (otherwise it is replaced). One mapping per database is shared by
// every connection of the process (a process-wide table under its own mutex); the counter itself
// is a lock-free atomic. When no shared memory can be had, ForDatabase returns null and callers
// simply read the database every time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::registry_detail {

class WriteGeneration {
  public:
    // The generation of the database at path (which need not exist yet), or null.
    static std::shared_ptr<WriteGeneration> ForDatabase(const std::string& path);

    // Removes the shared memory object of the database at path.
    static void Remove(const std::string& path);

    // The name of that object.
    static std::string SharedMemoryName(const std::string& path);

    WriteGeneration(void* mapping, size_t size);
    ~WriteGeneration();
    WriteGeneration(const WriteGeneration&) = delete;
    WriteGeneration& operator=(const WriteGeneration&) = delete;

    uint64_t Load() const { return m_counter->load(std::memory_order_acquire); }
    void Bump() { m_counter->fetch_add(1, std::memory_order_acq_rel); }

  private:
    void* m_mapping;
    size_t m_size;
    std::atomic<uint64_t>* m_counter;
};

}  // namespace platform::registry_detail
