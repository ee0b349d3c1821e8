// Registry costs: a cached read of an unchanged value (the change counter's case), a read that
// must go to the database, and a committed write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace {

// A registry file in a temporary directory for the length of one benchmark.
class BenchRegistry {
  public:
    BenchRegistry() {
        std::string pattern = "/tmp/portolan-registry-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        m_directory = mkdtemp(buffer.data()) != nullptr ? buffer.data() : "/tmp";
        m_path = m_directory + "/registry.db";
        platform::SetRegistryPath(m_path);
        RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Bench", &m_key);
        const DWORD value = 1;
        RegSetValueExA(m_key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    ~BenchRegistry() {
        RegCloseKey(m_key);
        platform::SetRegistryPath("");
        platform::RemoveRegistryFiles(m_path);
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
    HKEY Key() const { return m_key; }

  private:
    std::string m_directory;
    std::string m_path;
    HKEY m_key = nullptr;
};

DWORD ReadCounter(HKEY key) {
    DWORD value = 0, size = sizeof value;
    RegQueryValueExA(key, "Counter", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size);
    return value;
}

void BM_CachedRead(benchmark::State& state) {
    BenchRegistry registry;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadCounter(registry.Key()));
    }
}
BENCHMARK(BM_CachedRead);

void BM_DatabaseRead(benchmark::State& state) {
    BenchRegistry registry;
    for (auto _ : state) {
        platform::RegistrySnapshot snapshot;  // snapshots bypass the cache
        benchmark::DoNotOptimize(ReadCounter(registry.Key()));
    }
}
BENCHMARK(BM_DatabaseRead);

void BM_Write(benchmark::State& state) {
    BenchRegistry registry;
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        RegSetValueExA(registry.Key(), "Counter", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
}
BENCHMARK(BM_Write);

}  // namespace

BENCHMARK_MAIN();
