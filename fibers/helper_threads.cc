// The helper threads of core::RunBlocking.
#include "fibers/helper_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/thread_heap.h"
#include "fibers/caller_locals.h"
#include "fibers/fiber_semaphore.h"
#include "fibers/port_thread.h"
#include "fibers/stop_flag.h"

namespace core {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(30);

class HelperPool {
  public:
    void Post(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Jobs.push_back(std::move(job));
        if (m_nIdle > 0) {
            m_Signal.notify_one();
            return;
        }
        ++m_nThreads;
        lock.unlock();
        std::thread([this] { Run(); }).detach();
    }

  private:
    void Run() {
        CThreadHeapScope processHeap(0);
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            if (m_Jobs.empty()) {
                ++m_nIdle;
                const bool bWork =
                    m_Signal.wait_for(lock, kIdleLifetime, [this] { return !m_Jobs.empty(); });
                --m_nIdle;
                if (!bWork) {
                    --m_nThreads;
                    return;
                }
            }
            std::function<void()> job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Signal;
    std::deque<std::function<void()>> m_Jobs;
    int m_nIdle = 0;
    int m_nThreads = 0;
};

HelperPool& Pool() {
    // Never destroyed: detached helper threads may still wait on it at process exit.
    static HelperPool* const pPool = new HelperPool;
    return *pPool;
}

}  // namespace

bool OnPortFiber() {
    PortThread* pThread = PortThread::Current();
    return pThread != nullptr && pThread->GetRunning() != nullptr;
}

void PostToHelperThread(const std::function<void()>& job) {
    CThreadHeapScope processHeap(0);  // the queued copy outlives the caller's heap
    Pool().Post(std::function<void()>(job));
}

void RunBlocking(const std::function<void()>& job, const std::function<void()>& onStop) {
    if (!OnPortFiber()) {
        job();
        return;
    }
    FiberSemaphore done(0, 1);
    std::exception_ptr error;
    const CallerLocals locals = CallerLocals::Capture();
    {
        // Until the job has ended the fiber's heap belongs to the helper: what the fiber makes
        // or frees meanwhile (the job's wrapper, the stop's work) comes from the process heap.
        CThreadHeapScope processHeap(0);
        PostToHelperThread([&] {
            {
                CallerLocalsBinding binding(locals);
                try {
                    job();
                } catch (...) {
                    error = std::current_exception();
                }
            }
            done.Release();  // the last touch of the caller's frame
        });
        bool bStopSeen = false;
        while (!done.Acquire(kBlockingStopSlice)) {
            if (!bStopSeen && (IsStopRequested() || IsServerStopping())) {
                bStopSeen = true;
                if (onStop) {
                    onStop();
                }
            }
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace core
