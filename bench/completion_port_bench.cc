// The completion-port model against the thread model, over 127.0.0.1:
//
//  - BM_IdleConnections: 10,000 connections held open at once by idle clients, served in the
//    completion-port model (no connection limit, no time-out: each one is a fiber parked in
//    its first read). Reports the growth of the server's resident memory per connection, and
//    of its address space (mostly fiber stacks, reserved but not touched). The clients run in
//    a second process (this program started again with --idle-client PORT COUNT), so that
//    each side has its own descriptors; both raise RLIMIT_NOFILE (raising the hard limit needs
//    root or CAP_SYS_RESOURCE; without it the benchmark reports an error).
//  - BM_Exchanges/<model>/<clients>/<reconnect>: the rate of short request/response exchanges
//    (one line each way) for a number of client threads, each on its own connection for the
//    whole run (reconnect 0) or on a new connection for every exchange (reconnect 1), in
//    both models in the same run.
//
// Every benchmark starts its own echo service on a system-chosen port, with its registry, event
// log and status block names in a temporary directory, and stops it at the end. The
// environment variable BENCH_PENDING_ACCEPTS sets the accepts kept posted per listener
// (default 4). Build in Release for figures that mean something.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/text_buffer.h"
#include "fibers/completion_port.h"
#include "fibers/fiber_pool.h"
#include "fibers/fiber_scheduler.h"
#include "fibers/port_thread.h"
#include "platform/event_log_path.h"
#include "platform/fiber.h"
#include "platform/registry/registry_path.h"
#include "platform/socket.h"
#include "server/connection_stream.h"
#include "server/server_control.h"
#include "server/server_instance.h"
#include "server/status_block.h"

extern char** environ;

namespace {

constexpr int kIdleConnections = 10000;
constexpr auto kExchangeRun = std::chrono::seconds(3);

// One line in, the same line out, until the client closes.
class EchoService : public CServerInstance {
  public:
    explicit EchoService(const CSiteSettings* pSettings) : CServerInstance(pSettings, TRUE) {}
    void ServeConnection(CConnectionStream* pStream) override {
        CTextBuffer line(256);
        for (;;) {
            line.SetLength(0);
            const int n = pStream->ReadLineToBuffer(line, FALSE);
            if (n <= 0) {
                return;
            }
            pStream->WriteBlock(line.GetString(), line.GetLength(), TRUE);
            pStream->Flush();
        }
    }
};

// A temporary directory with the registry, event log and status block names of one run.
class BenchEnvironment {
  public:
    BenchEnvironment() {
        std::string pattern = "/tmp/portolan-port-bench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        m_directory = mkdtemp(buffer.data()) != nullptr ? buffer.data() : "/tmp";
        platform::SetRegistryPath(m_directory + "/registry.db");
        platform::SetEventLogPath(m_directory + "/events.log");
        const std::string tag = m_directory.substr(m_directory.find_last_of('/') + 1);
        core::SetStatusBlockNames(("PortolanBenchStatus-" + tag).c_str(),
                                  ("PortolanBenchMutex-" + tag).c_str());
    }
    ~BenchEnvironment() {
        core::SetStatusBlockNames(nullptr, nullptr);
        platform::SetEventLogPath("");
        platform::SetRegistryPath("");
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

  private:
    std::string m_directory;
};

// An echo service in one model, started for the life of the object.
class RunningService {
  public:
    RunningService(bool bFibers, int nPortThreads) {
        if (bFibers) {
            ResolveFiberFunctions();
            ResolveCompletionPortFunctions();
            StartFiberScheduler(nPortThreads, 0, &ConnectionFiberProc);
        }
        CSiteSettings settings;
        settings.m_nPort = 0;
        settings.m_dwAddress = htonl(INADDR_LOOPBACK);
        settings.m_nConnectionLimit = 0;
        settings.m_nTimeout = 0;
        settings.m_bUseCompletionPort = bFibers;
        if (const char* pszPending = getenv("BENCH_PENDING_ACCEPTS")) {
            settings.m_nPendingAccepts = atoi(pszPending);
        }
        m_pService = new EchoService(&settings);
        m_pService->Start(0);
        m_bFibers = m_pService->m_bUseCompletionPort != FALSE;
    }
    ~RunningService() {
        StopServerInstances();  // the instance, the idle workers, then the fiber threads
        DeleteServerInstances();
    }
    UINT Port() const { return m_pService->GetListenPort(FALSE); }
    bool IsFiberModel() const { return m_bFibers; }
    EchoService* Service() const { return m_pService; }

  private:
    EchoService* m_pService;
    bool m_bFibers = false;
};

int ConnectTo(UINT nPort) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (s >= 0) {
            ::close(s);
        }
        return -1;
    }
    const int nOne = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
    return s;
}

// One exchange: a line out, the echoed line back. false when the connection failed.
bool Exchange(int s) {
    static const char kLine[] = "ping 0123456789\r\n";
    if (::send(s, kLine, sizeof(kLine) - 1, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof(kLine) - 1)) {
        return false;
    }
    char buffer[64];
    size_t nHave = 0;
    while (nHave < sizeof(kLine) - 1) {
        const ssize_t n = ::recv(s, buffer + nHave, sizeof(buffer) - nHave, 0);
        if (n <= 0) {
            return false;
        }
        nHave += static_cast<size_t>(n);
    }
    return true;
}

bool RaiseDescriptorLimit(rlim_t nWanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= nWanted) {
        return true;
    }
    limit.rlim_cur = nWanted;
    if (limit.rlim_max < nWanted) {
        limit.rlim_max = nWanted;
    }
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Resident and virtual size of this process in bytes.
void MemoryUse(size_t* pnResident, size_t* pnVirtual) {
    size_t nPages = 0, nResident = 0;
    if (FILE* pFile = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(pFile, "%zu %zu", &nPages, &nResident) != 2) {
            nPages = nResident = 0;
        }
        std::fclose(pFile);
    }
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    *pnResident = nResident * nPage;
    *pnVirtual = nPages * nPage;
}

// The resident bytes of all mappings of exactly nSize bytes (the fiber stacks).
size_t ResidentInMappingsOf(size_t nSize) {
    FILE* pFile = std::fopen("/proc/self/smaps", "r");
    if (pFile == nullptr) {
        return 0;
    }
    size_t nTotal = 0;
    bool bMatch = false;
    char line[512];
    while (std::fgets(line, sizeof(line), pFile) != nullptr) {
        unsigned long long nStart = 0, nEnd = 0;
        size_t nKiB = 0;
        if (std::sscanf(line, "%llx-%llx ", &nStart, &nEnd) == 2 &&
            std::strchr(line, '-') != nullptr && line[0] != ' ' &&
            std::strncmp(line, "Rss:", 4) != 0) {
            bMatch = nEnd - nStart == nSize;
        } else if (bMatch && std::sscanf(line, "Rss: %zu kB", &nKiB) == 1) {
            nTotal += nKiB * 1024;
        }
    }
    std::fclose(pFile);
    return nTotal;
}

int PortFiberCount() {
    const auto pScheduler = core::GetFiberScheduler();
    int n = 0;
    for (int i = 0; pScheduler && i < pScheduler->GetThreadCount(); ++i) {
        n += pScheduler->GetThread(i)->GetFiberCount();
    }
    return n;
}

// ---- the idle client process --------------------------------------------------------------

// Opens nCount connections to nPort, says "ready" on standard output, keeps them until its
// standard input ends.
int RunIdleClient(UINT nPort, int nCount) {
    if (!RaiseDescriptorLimit(static_cast<rlim_t>(nCount) + 256)) {
        std::printf("no descriptors\n");
        return 1;
    }
    std::vector<int> sockets;
    sockets.reserve(static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) {
        const int s = ConnectTo(nPort);
        if (s < 0) {
            std::printf("connect failed after %d\n", i);
            return 1;
        }
        sockets.push_back(s);
        // A client that connects faster than the server accepts fills the listen backlog
        // (256), and every connection refused then waits a second for its SYN to be sent
        // again: connect in steps, so that this measures memory, not the backlog.
        if (i % 64 == 63) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    for (int s : sockets) {
        ::close(s);
    }
    return 0;
}

// ---- benchmarks -----------------------------------------------------------------------------

void BM_IdleConnections(benchmark::State& state) {
    const int nConnections = static_cast<int>(state.range(0));
    if (!RaiseDescriptorLimit(static_cast<rlim_t>(nConnections) + 1024)) {
        state.SkipWithError("RLIMIT_NOFILE cannot be raised (needs root)");
        return;
    }
    const BenchEnvironment environment;
    const RunningService service(true, static_cast<int>(std::thread::hardware_concurrency()));
    if (!service.IsFiberModel()) {
        state.SkipWithError("the completion-port model does not run here");
        return;
    }
    for (auto _ : state) {
        size_t nResidentBefore = 0, nVirtualBefore = 0;
        MemoryUse(&nResidentBefore, &nVirtualBefore);

        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipes");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const std::string strPort = std::to_string(service.Port());
        const std::string strCount = std::to_string(nConnections);
        char arg0[] = "completion_port_bench";
        char arg1[] = "--idle-client";
        char* argv[] = {arg0, arg1, const_cast<char*>(strPort.c_str()),
                        const_cast<char*>(strCount.c_str()), nullptr};
        pid_t child = 0;
        const int nSpawn = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (nSpawn != 0) {
            state.SkipWithError("the client process could not be started");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        char reply[64] = {};
        const ssize_t nReply = ::read(fromChild[0], reply, sizeof(reply) - 1);
        const bool bReady = nReply > 0 && std::strncmp(reply, "ready", 5) == 0;
        // Every connection is served: a fiber each, parked in its first read.
        while (bReady && service.Service()->m_nInFlight + 1 < nConnections &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int nServed = service.Service()->m_nInFlight + 1;
        const int nFibers = PortFiberCount();
        size_t nResidentAfter = 0, nVirtualAfter = 0;
        MemoryUse(&nResidentAfter, &nVirtualAfter);
        const size_t nStacks = ResidentInMappingsOf(MIN_FIBER_STACK_SIZE);
        ::close(toChild[1]);  // the clients close their connections and end
        int nStatus = 0;
        waitpid(child, &nStatus, 0);
        ::close(fromChild[0]);
        if (!bReady || nServed < nConnections) {
            state.SkipWithError(("the clients did not all connect: " + std::string(reply)).c_str());
            return;
        }
        state.counters["connections"] = nServed;
        state.counters["fibers"] = nFibers;
        state.counters["resident_KiB_per_connection"] =
            static_cast<double>(nResidentAfter - nResidentBefore) / nConnections / 1024.0;
        state.counters["virtual_KiB_per_connection"] =
            static_cast<double>(nVirtualAfter - nVirtualBefore) / nConnections / 1024.0;
        state.counters["stack_KiB_per_connection"] =
            static_cast<double>(nStacks) / nConnections / 1024.0;
        state.counters["resident_MiB_total"] =
            static_cast<double>(nResidentAfter - nResidentBefore) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_IdleConnections)->Arg(kIdleConnections)->Iterations(1)->Unit(benchmark::kSecond);

// range(0): 0 thread model, 1 completion-port model; range(1): client threads; range(2): a new
// connection per exchange.
void BM_Exchanges(benchmark::State& state) {
    const bool bFibers = state.range(0) != 0;
    const int nClients = static_cast<int>(state.range(1));
    const bool bReconnect = state.range(2) != 0;
    RaiseDescriptorLimit(65536);  // connections in TIME_WAIT do not hold descriptors
    const BenchEnvironment environment;
    const RunningService service(bFibers,
                                 3 * static_cast<int>(std::thread::hardware_concurrency()));
    if (service.IsFiberModel() != bFibers) {
        state.SkipWithError("the completion-port model does not run here");
        return;
    }
    std::atomic<long long> nExchanges{0};
    std::atomic<long long> nFailures{0};
    for (auto _ : state) {
        std::atomic<bool> bStop{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < nClients; ++i) {
            clients.emplace_back([&] {
                long long nDone = 0, nFailed = 0;
                int s = bReconnect ? -1 : ConnectTo(service.Port());
                while (!bStop.load(std::memory_order_relaxed)) {
                    if (s < 0) {
                        s = ConnectTo(service.Port());
                        if (s < 0) {
                            ++nFailed;
                            continue;
                        }
                    }
                    if (Exchange(s)) {
                        ++nDone;
                    } else {
                        ++nFailed;
                        ::close(s);
                        s = -1;
                        continue;
                    }
                    if (bReconnect) {
                        ::close(s);
                        s = -1;
                    }
                }
                if (s >= 0) {
                    ::close(s);
                }
                nExchanges += nDone;
                nFailures += nFailed;
            });
        }
        std::this_thread::sleep_for(kExchangeRun);
        bStop = true;
        for (std::thread& client : clients) {
            client.join();
        }
    }
    state.counters["exchanges_per_s"] =
        benchmark::Counter(static_cast<double>(nExchanges.load()), benchmark::Counter::kIsRate);
    state.counters["failures"] = static_cast<double>(nFailures.load());
}
BENCHMARK(BM_Exchanges)
    ->ArgNames({"fibers", "clients", "reconnect"})
    ->ArgsProduct({{0, 1}, {1, 16, 64}, {0}})
    ->ArgsProduct({{0, 1}, {16}, {1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--idle-client") == 0) {
        return RunIdleClient(static_cast<UINT>(std::atoi(argv[2])), std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
