// What this process holds, for the tests that check that resources return after a burst: the
// descriptors open on files below a path prefix, and the resident memory. Reads /proc; no state.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// The open descriptors whose target path starts with prefix (a database path also finds its
// -wal and -shm files). -1 when /proc/self/fd cannot be read.
int CountDescriptorsOn(const std::string& prefix);

// The resident set size in bytes (0 when /proc/self/statm cannot be read).
size_t ResidentBytes();

}  // namespace test_support
