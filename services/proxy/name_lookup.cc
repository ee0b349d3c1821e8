// Host-name lookups on helper threads.
#include "services/proxy/name_lookup.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/thread_heap.h"
#include "fibers/fiber_semaphore.h"
#include "fibers/helper_threads.h"
#include "platform/socket.h"

namespace proxy {
namespace {

std::atomic<int> g_nLookups{0};

struct LookupJob {
    std::string strHost;
    core::FiberSemaphore done{0, 1};
    int nResult = WSANO_RECOVERY;
    std::string strAddress;
};

// Starts the lookup of host on a helper thread of its own; NULL when none could be started.
// The job and the thread's start record may outlive the caller's wait (a time-out, a stop)
// and the caller's heap with it: both come from the process heap.
std::shared_ptr<LookupJob> StartLookup(LPCSTR host) {
    CThreadHeapScope processHeap(0);
    auto job = std::make_shared<LookupJob>();
    job->strHost = host != nullptr ? host : "";
    try {
        std::thread([job] {
            platform::HostEntry found;
            const int nError = platform::LookupHostByName(job->strHost.c_str(), INFINITE, &found);
            job->nResult = nError != 0 ? nError : found.addresses.empty() ? WSANO_DATA : 0;
            if (job->nResult == 0) {
                job->strAddress = platform::FormatIPv4(found.addresses.front());
            }
            g_nLookups.fetch_sub(1);
            job->done.Release();
        }).detach();
    } catch (...) {
        return nullptr;
    }
    return job;
}

}  // namespace

int LookupHost(LPCSTR host, DWORD dwTimeout, CString& address) {
    if (host != nullptr && inet_addr(host) != INADDR_NONE) {
        address = host;
        return 0;
    }
    if (g_nLookups.fetch_add(1) >= kMaxLookups) {
        g_nLookups.fetch_sub(1);
        return WSATRY_AGAIN;
    }
    const std::shared_ptr<LookupJob> job = StartLookup(host);
    if (!job) {
        g_nLookups.fetch_sub(1);
        return WSATRY_AGAIN;
    }
    if (!job->done.Acquire(dwTimeout == 0 ? INFINITE : dwTimeout)) {
        return WSAETIMEDOUT;
    }
    if (job->nResult == 0) {
        address = job->strAddress.c_str();
    }
    return job->nResult;
}

BOOL RunOnHelperThread(const std::function<void()>& work) {
    core::RunBlocking(work);
    return TRUE;
}

}  // namespace proxy
