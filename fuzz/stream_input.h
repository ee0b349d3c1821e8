// The fuzz targets' way to hand bytes to code that reads a CConnectionStream: the input is
// written into one end of a connected socket pair, whose write side is then shut down, and the
// stream adopts the other end, so the code reads exactly the input and then the end of stream.
// Inputs beyond kMaxStreamInput are cut (the pair's buffer must hold all of it unread).
//
// One object per input; it owns both ends (the stream closes its own).
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "server/connection_stream.h"

namespace fuzz {

inline constexpr size_t kMaxStreamInput = 65536;

class StreamInput {
  public:
    // Fills the pair and lets stream adopt its reading end (throw-on-error off, no time-out).
    StreamInput(const uint8_t* data, size_t size, CConnectionStream& stream) {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            return;
        }
        int nBuffer = 1 << 20;
        ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &nBuffer, sizeof nBuffer);
        ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
        size = size < kMaxStreamInput ? size : kMaxStreamInput;
        for (size_t nSent = 0; nSent < size;) {
            const ssize_t n = ::send(fds[1], data + nSent, size - nSent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            nSent += static_cast<size_t>(n);
        }
        ::shutdown(fds[1], SHUT_WR);
        m_writer = fds[1];
        stream.m_bThrowOnError = FALSE;
        stream.m_dwTimeout = 1000;
        stream.Attach(static_cast<SOCKET>(fds[0]));
        m_bReady = true;
    }
    ~StreamInput() {
        if (m_writer >= 0) {
            ::close(m_writer);
        }
    }
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;
    bool Ready() const { return m_bReady; }

  private:
    int m_writer = -1;
    bool m_bReady = false;
};

}  // namespace fuzz
