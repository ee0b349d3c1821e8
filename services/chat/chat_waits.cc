// The waits of a chat page: for a new message (or the client's input or hang-up), and a pause.
#include "services/chat/chat_service.h"

#include "base/thread_heap.h"
#include "platform/heap.h"
#include "server/connection_stream.h"

CChatService::WaitOutcome CChatService::WaitForNewMessages(ULONGLONG nSeen,
                                                           CConnectionStream* pConn,
                                                           ULONGLONG nDeadline) {
    SOCKET s = INVALID_SOCKET;
    if (pConn != nullptr) {
        // The part before was flushed: a page waiting for its next message holds no buffer
        // memory, as an idle connection waiting for its next request holds none.
        pConn->GiveBackIdleStorage();
        // Nor the small blocks its heap keeps for reuse: a wait for a message is a long one.
        platform::TrimHeap(g_hThreadHeap);
        s = pConn->m_socket;
    }
    return m_NewMessage.Wait(nSeen, s, nDeadline);
}

CChatService::WaitOutcome CChatService::Pause(ULONGLONG nDeadline) {
    return m_NewMessage.Pause(nDeadline);
}
