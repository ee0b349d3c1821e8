// The access log's pending buffer and its writer thread.
#include "server/log_writer.h"

#include <chrono>

#include "base/thread_heap.h"

namespace core {

void LogWriter::Append(std::string_view line) {
    // The buffer and the thread outlive the caller's private heap.
    CThreadHeapScope heap(0);
    bool bWake = false;
    {
        const std::lock_guard<std::mutex> lock(m_QueueLock);
        const bool bWasEmpty = m_Pending.empty();
        m_Pending.append(line);
        m_Pending.push_back('\n');
        if (!m_Thread.joinable()) {
            m_Thread = std::thread([this, nGeneration = m_nGeneration] { Run(nGeneration); });
        }
        bWake = bWasEmpty || m_Pending.size() >= kWakeBytes;
    }
    if (bWake) {
        m_Wake.notify_all();
    }
}

bool LogWriter::Drain() {
    const std::lock_guard<std::mutex> sink(m_SinkLock);
    std::string batch;
    {
        const std::lock_guard<std::mutex> lock(m_QueueLock);
        batch.swap(m_Pending);
    }
    if (batch.empty() || m_sink(batch)) {
        return true;
    }
    CThreadHeapScope heap(0);
    const std::lock_guard<std::mutex> lock(m_QueueLock);
    m_Pending.insert(0, batch);  // first in the next batch, so the order holds
    return false;
}

void LogWriter::Stop(const std::function<void()>& then) {
    std::thread thread;
    {
        const std::lock_guard<std::mutex> lock(m_QueueLock);
        ++m_nGeneration;
        thread.swap(m_Thread);
    }
    m_Wake.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    Drain();
    if (then) {
        const std::lock_guard<std::mutex> sink(m_SinkLock);
        then();
    }
}

void LogWriter::Run(const unsigned nGeneration) {
    std::unique_lock<std::mutex> lock(m_QueueLock);
    const auto stopping = [this, nGeneration] { return m_nGeneration != nGeneration; };
    while (!stopping()) {
        m_Wake.wait(lock, [&] { return stopping() || !m_Pending.empty(); });
        // Lines that come within the second go in the same batch.
        m_Wake.wait_for(lock, std::chrono::milliseconds(kFlushIntervalMs),
                        [&] { return stopping() || m_Pending.size() >= kWakeBytes; });
        lock.unlock();
        const bool bWritten = Drain();
        lock.lock();
        if (!bWritten) {
            // Not at once again, however much is pending: the file gets a second to recover.
            m_Wake.wait_for(lock, std::chrono::milliseconds(kFlushIntervalMs), stopping);
        }
    }
}

}  // namespace core
