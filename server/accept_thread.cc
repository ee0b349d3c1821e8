// Accept threads: accept, wait for a slot, hand the connection to a worker.
#include "server/accept_thread.h"

#include <memory>

#include "base/event_log.h"
#include "base/holders.h"
#include "base/thread_heap.h"
#include "platform/exceptions.h"
#include "platform/handles.h"
#include "platform/identity.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "server/server_instance.h"
#include "server/worker_pool.h"

struct CAcceptThreadParameter {
    core::InstanceRef m_pInstance;
    BOOL m_bSecure;
    std::shared_ptr<core::AcceptThread::State> m_pState;
};

namespace {

// A pause after an accept that failed for a passing shortage (no descriptor or buffer).
constexpr DWORD kShortagePause = 100;

bool IsPassingShortage(int nError) {
    return nError == WSAEMFILE || nError == WSAENOBUFS || nError == WSAEINTR;
}

// Told once when a spell of shortage begins (a listener short of descriptors would otherwise
// fill the log ten times a second, or go on unseen).
void ReportShortage(const CServerInstance* pInstance, BOOL bSecure, int nError) {
    if (nError == WSAEINTR) {
        return;
    }
    CString text;
    text.Format("port %u cannot accept connections for now (error %d); it keeps trying",
                pInstance->GetListenPort(bSecure), nError);
    LogEvent(2, platform::kEventWarning, text);
}

// Starts a thread that owns pParameter from then on and records it in the state; without a
// thread the parameter is freed here.
HANDLE StartThread(std::unique_ptr<CAcceptThreadParameter> pParameter) {
    const std::shared_ptr<core::AcceptThread::State> pState = pParameter->m_pState;
    const HANDLE hThread =
        CreateThread(nullptr, 0, &AcceptThreadProc, pParameter.get(), CREATE_SUSPENDED, nullptr);
    if (hThread == 0) {
        CThreadHeapScope heap(0);
        pParameter.reset();
        return 0;
    }
    pParameter.release();  // the thread's now
    {
        // The handle of the thread this one replaces is closed here.
        const CHandleHolder previous(pState->m_hThread.exchange(hThread));
    }
    ResumeThread(hThread);
    return hThread;
}

// One pass: a slot for the accepted socket, then a worker. The socket is closed when it
// cannot be handed over.
void HandOver(CServerInstance* pInstance, SOCKET s, SOCKET listenSocket, DWORD dwAddress,
              BOOL bSecure) {
    if (!pInstance->AcquireConnectionSlot()) {
        closesocket(s);  // refused without an answer
        return;
    }
    CConnectionSlotHolder slot(pInstance);
    core::DispatchConnection(pInstance, s, listenSocket, dwAddress, bSecure);
    slot.m_pInstance = nullptr;  // the worker releases it
}

}  // namespace

DWORD AcceptThreadProc(LPVOID pParameter) {
    platform::DropInheritedIdentity();
    CThreadHeapScope heap(0);  // everything an accept thread makes is handed to other threads
    std::unique_ptr<CAcceptThreadParameter> pOwn(static_cast<CAcceptThreadParameter*>(pParameter));
    const core::InstanceRef pInstance = pOwn->m_pInstance;
    const BOOL bSecure = pOwn->m_bSecure;
    const std::shared_ptr<core::AcceptThread::State> pState = pOwn->m_pState;
    pOwn.reset();

    CConnectionStream& listener = bSecure ? pInstance->m_SecureListener : pInstance->m_Listener;
    listener.m_bThrowOnError = FALSE;
    try {
        bool bShortageReported = false;
        for (;;) {
            DWORD dwAddress = 0;
            const SOCKET s = listener.Accept(&dwAddress);
            if (s == INVALID_SOCKET) {
                const int nError = WSAGetLastError();
                if (!pInstance->m_bStopping && IsPassingShortage(nError)) {
                    if (!bShortageReported) {
                        ReportShortage(pInstance.get(), bSecure, nError);
                        bShortageReported = nError != WSAEINTR;
                    }
                    Sleep(kShortagePause);
                    continue;
                }
                break;
            }
            bShortageReported = false;
            try {
                HandOver(pInstance.get(), s, listener.m_socket, dwAddress, bSecure);
            } catch (CException* e) {
                e->Delete();
                LogEvent(1, platform::kEventFailure,
                         "an accepted connection could not be handed to a worker");
            } catch (...) {
                LogEvent(1, platform::kEventFailure,
                         "an accepted connection could not be handed to a worker");
            }
        }
    } catch (...) {
        LogEvent(1, platform::kEventFailure,
                 "the accept loop failed; a new accept thread takes over");
        if (!pInstance->m_bStopping) {
            StartThread(std::make_unique<CAcceptThreadParameter>(
                CAcceptThreadParameter{pInstance, bSecure, pState}));
        }
    }
    return static_cast<DWORD>(WSAGetLastError());
}

namespace core {

AcceptThread* AcceptThread::Start(CServerInstance* pInstance, BOOL bSecure) {
    CThreadHeapScope heap(0);
    std::unique_ptr<AcceptThread> pThread(new AcceptThread);
    if (StartThread(std::make_unique<CAcceptThreadParameter>(
            CAcceptThreadParameter{InstanceRef(pInstance), bSecure, pThread->m_pState})) == 0) {
        return nullptr;
    }
    return pThread.release();
}

AcceptThread::~AcceptThread() {
    const CHandleHolder thread(m_pState->m_hThread.exchange(0));
}

BOOL AcceptThread::WaitForEnd(DWORD dwTimeout) {
    const ULONGLONG nStart = GetTickCount64();
    for (;;) {
        const HANDLE hThread = m_pState->m_hThread.load();
        if (hThread == 0) {
            return TRUE;
        }
        DWORD dwLeft = INFINITE;
        if (dwTimeout != INFINITE) {
            const ULONGLONG nElapsed = GetTickCount64() - nStart;
            if (nElapsed >= dwTimeout) {
                return FALSE;
            }
            dwLeft = static_cast<DWORD>(dwTimeout - nElapsed);
        }
        if (WaitForSingleObject(hThread, dwLeft) != WAIT_OBJECT_0) {
            return FALSE;
        }
        // Ended; a replacement may have taken its place meanwhile.
        if (m_pState->m_hThread.load() == hThread) {
            return TRUE;
        }
    }
}

}  // namespace core
