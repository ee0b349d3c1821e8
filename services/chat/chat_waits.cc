// The waits of a chat page: for a new message (or the client's input or hang-up), and a pause.
#include "services/chat/chat_service.h"

#include "server/connection_stream.h"

CChatService::WaitOutcome CChatService::WaitForNewMessages(ULONGLONG nSeen,
                                                           CConnectionStream* pConn,
                                                           ULONGLONG nDeadline) {
    const SOCKET s = pConn != nullptr ? pConn->m_socket : INVALID_SOCKET;
    return m_NewMessage.Wait(nSeen, s, nDeadline);
}

CChatService::WaitOutcome CChatService::Pause(ULONGLONG nDeadline) {
    return m_NewMessage.Pause(nDeadline);
}
