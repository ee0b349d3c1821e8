// The socket wait of overlapped requests: the thread model's poll, or a scheduler's wait.
#include "fibers/fiber_overlapped.h"

#include <algorithm>
#include <atomic>

#include "fibers/stop_flag.h"
#include "platform/time.h"

namespace core {
namespace {

std::atomic<SocketIoWait> g_pfnSocketIoWait{nullptr};
std::atomic<SocketPairWait> g_pfnSocketPairWait{nullptr};

// How often a thread-model wait looks at the stop flag. Shutting a socket down wakes its
// waits at once; the flag reaches connections whose socket stays open.
constexpr DWORD kStopCheckSlice = 100;

short EventsFor(SocketIoKind kind) {
    switch (kind) {
        case SocketIoKind::kRead:
            return POLLIN;
        case SocketIoKind::kWrite:
            return POLLOUT;
        case SocketIoKind::kReadOrWrite:
            break;
    }
    return POLLIN | POLLOUT;
}

}  // namespace

namespace {

// The thread-model wait: pollSlice (a platform wait of the given ms) in slices, looking at the
// stop flag between them.
template <class PollSlice>
int WaitInSlices(DWORD dwTimeout, PollSlice pollSlice) {
    const ULONGLONG nStart = GetTickCount64();
    for (;;) {
        if (IsStopRequested()) {
            return WSAECONNABORTED;
        }
        DWORD dwSlice = kStopCheckSlice;
        if (dwTimeout != INFINITE) {
            const ULONGLONG nElapsed = GetTickCount64() - nStart;
            if (nElapsed >= dwTimeout) {
                return WSAETIMEDOUT;
            }
            dwSlice = static_cast<DWORD>(std::min<ULONGLONG>(dwSlice, dwTimeout - nElapsed));
        }
        const int nResult = pollSlice(dwSlice);
        if (nResult > 0) {
            return 0;
        }
        if (nResult < 0) {
            const int nError = WSAGetLastError();
            return nError != 0 ? nError : WSAENOTSOCK;
        }
    }
}

}  // namespace

int ThreadWaitForSocketIo(SOCKET s, SocketIoKind kind, DWORD dwTimeout, CFiberOverlapped*) {
    return WaitInSlices(dwTimeout, [&](DWORD dwSlice) {
        return platform::WaitForSocket(s, EventsFor(kind), dwSlice);
    });
}

int WaitForSocketIo(SOCKET s, SocketIoKind kind, DWORD dwTimeout, CFiberOverlapped* pIo) {
    const SocketIoWait pfnWait = g_pfnSocketIoWait.load(std::memory_order_acquire);
    return pfnWait != nullptr ? pfnWait(s, kind, dwTimeout, pIo)
                              : ThreadWaitForSocketIo(s, kind, dwTimeout, pIo);
}

int ThreadWaitForEitherSocketIo(SOCKET a, SocketIoKind kindA, SOCKET b, SocketIoKind kindB,
                                DWORD dwTimeout) {
    return WaitInSlices(dwTimeout, [&](DWORD dwSlice) {
        return platform::WaitForEitherSocket(a, EventsFor(kindA), b, EventsFor(kindB), dwSlice);
    });
}

int WaitForEitherSocketIo(SOCKET a, SocketIoKind kindA, SOCKET b, SocketIoKind kindB,
                          DWORD dwTimeout) {
    const SocketPairWait pfnWait = g_pfnSocketPairWait.load(std::memory_order_acquire);
    return pfnWait != nullptr ? pfnWait(a, kindA, b, kindB, dwTimeout)
                              : ThreadWaitForEitherSocketIo(a, kindA, b, kindB, dwTimeout);
}

SocketPairWait SetSocketPairWait(SocketPairWait pfnWait) {
    return g_pfnSocketPairWait.exchange(pfnWait, std::memory_order_acq_rel);
}

int WaitForLookup(int fd, DWORD dwTimeout) {
    return WaitForSocketIo(fd, SocketIoKind::kRead, dwTimeout, nullptr);
}

SocketIoWait SetSocketIoWait(SocketIoWait pfnWait) {
    return g_pfnSocketIoWait.exchange(pfnWait, std::memory_order_acq_rel);
}

}  // namespace core
