// core::LogWriter: the queue between the threads that make access-log lines and the file.
//
// Lines are made on port threads (fibers) and pooled workers, which must never wait on a disk.
// Append adds a whole line to one pending buffer and returns; a writer thread of the log's own
// hands the buffer to the sink (which opens, names and writes the file) when it has waited a
// second since the first pending line, or at once when the buffer passed 64 KB. So a line is in
// the file, flushed, at most about a second after it was made; lines keep the order of the
// Append calls, hence the order of each connection's requests, and each is written whole.
// Drain writes what is pending now (a stop, the flushlog tag, a test); Stop drains and ends the
// writer thread, which the next Append starts again.
//
// Owns: the pending buffer and the writer thread (both allocated from the process heap, since
// lines come from workers and fibers with private heaps); the sink belongs to the caller and must
// stay valid until Stop returned. Locks: m_QueueLock guards the buffer and the thread state and is
// held only to append bytes or swap the buffer, never across the sink; m_SinkLock keeps the
// batches in order and is held while the sink runs (by the writer thread or a drain).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace core {

class LogWriter {
  public:
    // Writes a batch of lines, each ending in '\n', and flushes it. Returns false when the batch
    // could not be written and nothing of it is in the file: it is kept, ahead of the lines
    // queued since, and tried again after the flush interval (or at the next drain).
    using Sink = std::function<bool(const std::string& batch)>;

    static constexpr size_t kWakeBytes = 64 * 1024;
    static constexpr unsigned kFlushIntervalMs = 1000;

    explicit LogWriter(Sink sink) : m_sink(std::move(sink)) {}
    ~LogWriter() { Stop(); }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues the line and a line end; never waits on the sink.
    void Append(std::string_view line);
    // Writes whatever is pending on the calling thread; false when the sink could not.
    bool Drain();
    // Drains and ends the writer thread (joined), then runs then() under the sink's lock (to
    // close the file with no batch in between).
    void Stop(const std::function<void()>& then = {});

  private:
    void Run(unsigned nGeneration);

    Sink m_sink;
    std::mutex m_SinkLock;
    std::mutex m_QueueLock;
    std::condition_variable m_Wake;
    std::string m_Pending;
    std::thread m_Thread;
    unsigned m_nGeneration = 0;  // raised by each Stop: the thread of an older one ends
};

}  // namespace core
