// The close watch's thread: poll in short slices so that a cancel is seen at once.
#include "server/close_watch.h"

#include <algorithm>

#include "base/thread_heap.h"
#include "platform/identity.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace core {
namespace {

// How long the owner may wait for a cancelled watch to notice.
constexpr DWORD kCancelSlice = 50;

}  // namespace

CloseWatch::CloseWatch(SOCKET s, HANDLE hEvent, DWORD dwWatchTime)
    : m_socket(s), m_dwWatchTime(dwWatchTime) {
    HANDLE hCopy = 0;
    if (hEvent == 0 || !DuplicateHandle(GetCurrentProcess(), hEvent, GetCurrentProcess(), &hCopy, 0,
                                        FALSE, DUPLICATE_SAME_ACCESS)) {
        return;
    }
    m_hEvent.Reset(hCopy);
    m_hThread.Reset(CreateThread(nullptr, 0, &CloseWatch::ThreadProc, this, 0, nullptr));
}

CloseWatch::~CloseWatch() {
    m_bCancel.store(true, std::memory_order_release);
    if (m_hThread != 0) {
        WaitForSingleObject(m_hThread, INFINITE);
    }
    // The holders close the thread's handle, then our event.
}

BOOL CloseWatch::HasEnded() const {
    return m_hThread == 0 || WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0;
}

DWORD CloseWatch::ThreadProc(LPVOID pParameter) {
    platform::DropInheritedIdentity();  // started by a connection that may run as its user
    CThreadHeapScope heap(0);           // the thread has no heap of its own
    static_cast<CloseWatch*>(pParameter)->Run();
    return 0;
}

void CloseWatch::Run() {
    const ULONGLONG nStart = GetTickCount64();
    while (!m_bCancel.load(std::memory_order_acquire)) {
        const ULONGLONG nElapsed = GetTickCount64() - nStart;
        if (nElapsed >= m_dwWatchTime) {
            return;  // nothing came: end silently
        }
        const DWORD dwSlice =
            static_cast<DWORD>(std::min<ULONGLONG>(kCancelSlice, m_dwWatchTime - nElapsed));
        const int nResult = platform::WaitReadable(m_socket, dwSlice);
        if (nResult != 0) {
            // Data, a close or an error (a failed poll counts as one too).
            if (!m_bCancel.load(std::memory_order_acquire)) {
                PulseEvent(m_hEvent);
            }
            return;
        }
    }
}

}  // namespace core
