// CChatService: the service instance of one chat (message-board) service.
//
// It is a CServerInstance (listeners, connections, access log, status block;
// server/server_instance.h) and a CChatSettings (config/chat_settings.h), sharing one
// CSiteSettings. It keeps the posted messages in memory (CChatMessageList, chat_message.h),
// at most the message limit of them, and builds the message page from a reader's form
// (chat_form.h). Every page of one request is an expansion of the chat's templates
// (chat_names.h) in a scope chain request -> site -> g_ChatVariables -> g_HandlerScope.
//
// Members by file: chat_service.cc (life cycle, settings), chat_posting.cc (AddMessage, Post,
// CountParticipants), chat_message_page.cc (visibility, ExpandMessages, SendMessagePage),
// chat_waits.cc (the waits of live pages), chat_request.cc (ServeConnection: one request, its
// variables, credentials, rules and the seven commands), chat_live_page.cc (SendLivePage),
// chat_lists.cc (SendParticipantsPage, SendChatDirectoryPage). The chat's default templates
// are in chat_default_variables.h.
//
// Life cycle: made by CreateChatServices (chat_startup.h) before the HTTP sites; Start links the
// site's tables to the chat-wide ones, binds the site variables, makes the private heap,
// listens, writes the name into the status block, expands the start-up template and logs the
// start. Stop raises the stop flag (a post after it is dropped), closes the new-message signal
// (every waiting page wakes), stops the base, logs the stop and frees the messages and the heap
// when it gets the exclusive hold within STOP_LOCK_WAIT; otherwise the last reference does.
//
// Locks, in the order they are taken: the list's m_Lock (shared for pages and counts,
// exclusive for posts and the stop; never held across a socket wait), then the settings'
// m_Lock (the name, second text and numbers, which a settings refresh replaces), then the
// signal's own lock and the status block's mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "config/chat_settings.h"
#include "fibers/generation_signal.h"
#include "platform/string.h"
#include "platform/types.h"
#include "server/server_instance.h"
#include "services/chat/chat_form.h"
#include "services/chat/chat_message.h"
#include "services/chat/chat_wire.h"

class CConnectionStream;
class CTextBuffer;
class CVariableScope;
namespace chat {
class RequestValues;
}

// The chat services of the whole server that a request on localAddress (network order) can
// reach, each with its name, second text, participants, port and scheme; a 200 page
// (chat_lists.cc).
void SendChatDirectoryPage(CConnectionStream* pConn, const CChatForm& reader,
                           CVariableScope* pParent, DWORD localAddress);

class CChatService : public CServerInstance, public CChatSettings {
  public:
    static constexpr int SERVICE_KIND = 2;
    // The message limit is taken as 0 to this (the administration page's maximum).
    static constexpr LONG MAX_MESSAGE_LIMIT = 65535;
    // The private heap's initial size per kept message.
    static constexpr SIZE_T HEAP_BYTES_PER_MESSAGE = 2048;
    // Status block counters of public and private posts.
    static constexpr int PUBLIC_POSTS_OFFSET = 116;
    static constexpr int PRIVATE_POSTS_OFFSET = 120;
    // How long the stop waits for the exclusive hold before it leaves the messages to the last
    // reference.
    static constexpr DWORD STOP_LOCK_WAIT = 5000;
    // A participant is whoever posted within this many whole minutes.
    static constexpr int64_t PARTICIPANT_MINUTES = 30;

    // Seconds since 1 January 1970; replaceable for tests.
    typedef int64_t (*Clock)();
    static int64_t SystemClock();

    typedef core::GenerationSignal::WaitOutcome WaitOutcome;

    // Copies pSettings (when given) and joins the instance list; the name and second text are
    // sanitised.
    explicit CChatService(const CChatSettings* pSettings, BOOL bMostDerived = TRUE);
    ~CChatService() override;
    CChatService(const CChatService&) = delete;
    CChatService& operator=(const CChatService&) = delete;

    // ---- the service's virtual operations (chat_service.cc) ---------------------------------
    int Stop() override;
    int Start(int nIndex) override;
    int GetServiceKind() override;
    std::string DescribeListener(const std::string& hostPort, BOOL bSecure) override;
    // Reads one request and answers it with one of the seven commands (chat_request.cc).
    void ServeConnection(CConnectionStream* pConn) override;
    // CChatSettings::Load, then the name and second text sanitised as at construction (a
    // running instance's refresh comes here, under the settings lock).
    void Load(BOOL bMergeVariables, BOOL bKeepServerValues) override;

    // ---- settings, read under the settings lock ------------------------------------------------
    CString GetServiceName();
    // The message limit taken as 0 to MAX_MESSAGE_LIMIT.
    LONG GetMessageLimit();
    // The reader's count taken as 0 to the message limit.
    int GetCountToShow(const CChatForm& reader);

    // ---- posting (chat_posting.cc) ----------------------------------------------------------
    // Appends one message built from an already cleaned form and trims the list to the limit;
    // counts it in the status block and raises the new-message generation. Dropped after the
    // stop flag.
    void AddMessage(const CChatForm& form);
    // Cleans the name, text and extra field of a copy of form, softens shouting when the
    // service says so, adds it, and writes the transcript template's expansion in pScope to the
    // log. An empty name or text posts nothing. Never throws.
    void Post(CChatForm& form, CVariableScope* pScope);
    // Identities that posted within the last PARTICIPANT_MINUTES, whose newest such message is
    // not the departure marker.
    int CountParticipants();

    // ---- the message page (chat_message_page.cc) ----------------------------------------------
    // TRUE when reader (of identity readerIdentity) may see message.
    static BOOL IsVisibleTo(const CChatMessage& message, const CString& readerIdentity);
    // Appends the reader's newest visible messages, oldest first, each expanded from its
    // template in a scope under pParent. *pnGeneration (when given) gets the generation of the
    // messages shown.
    void ExpandMessages(CTextBuffer* pOut, const CChatForm& reader, CVariableScope* pParent,
                        ULONGLONG* pnGeneration = nullptr);
    // Writes the header line, ends the header block and writes the page template's expansion;
    // the result of that write (its length, or -1). The caller wrote the status line.
    int SendMessagePage(CConnectionStream* pConn, const CChatForm& reader, CVariableScope* pParent,
                        BOOL bFinal, ULONGLONG* pnGeneration = nullptr);

    // ---- the live page and the lists (chat_live_page.cc, chat_lists.cc) ---------------------
    // Without the push option the message page once (0). With it a multipart replace response:
    // one part now and one after each new message (throttled by a pause of 2 to 3 s), until the
    // push duration ends (a final part), the service stops (the stop part) or the client goes.
    // Returns the outcome of the last wait as an int (0 when there was none). pValues (when
    // given) are the request's values in pScope: a page waiting for its next message holds
    // them released.
    int SendLivePage(CConnectionStream* pConn, CChatForm& reader, CVariableScope* pScope,
                     chat::RequestValues* pValues = nullptr);
    // Who posted publicly within PARTICIPANT_MINUTES, newest first; a 200 page. Returns 0.
    int SendParticipantsPage(CConnectionStream* pConn, const CChatForm& reader,
                             CVariableScope* pParent);

    // ---- waits (chat_waits.cc) ----------------------------------------------------------------
    // Waits for a message newer than generation nSeen, input or hang-up on pConn's socket (NULL:
    // none), the tick nDeadline (core::GenerationSignal::kNoDeadline: none) or the stop. Never
    // blocks a completion-port thread.
    WaitOutcome WaitForNewMessages(ULONGLONG nSeen, CConnectionStream* pConn, ULONGLONG nDeadline);
    // Waits for the tick nDeadline or the stop.
    WaitOutcome Pause(ULONGLONG nDeadline);
    ULONGLONG GetMessageGeneration() const { return m_NewMessage.GetGeneration(); }

    // ---- members ----------------------------------------------------------------------------
    core::GenerationSignal m_NewMessage;       // raised by every post, closed by the stop
    std::atomic<bool> m_bChatStopping{false};  // set by Stop; posts after it are dropped
    CChatMessageList m_Messages;
    Clock m_pfnClock = &SystemClock;

  private:
    // ---- one request (chat_request.cc) ----------------------------------------------------------
    // Looks up the client's and the local host's names and binds the request's values.
    void BindRequestVariables(CVariableScope& scope, CConnectionStream* pConn, CChatForm& form,
                              chat::RequestValues& values);
    // Credentials, then the site's rules by method; throws the 401 challenge when refused.
    void CheckAccess(CConnectionStream* pConn, CVariableScope& scope, LPCSTR method, LPCSTR headers,
                     const CChatForm& form);
    void RunCommand(CConnectionStream* pConn, CVariableScope& scope, chat::RequestHead& head,
                    CChatForm& form, chat::RequestValues& values);
    // The log template's expansion, control bytes escaped, to the access log.
    void WriteLogLine(CVariableScope& scope, LPCSTR name);

    // The name and second text sanitised (the settings lock held, or not yet shared).
    void SanitizeTexts();
    // Links the site's scope and maps to the chat-wide ones and binds the site variables.
    void BindSiteTables();
    // Empties the list and destroys the heap when the exclusive hold comes within dwWait.
    void FreeMessages(DWORD dwWait);
};
