// The chat service's life cycle: construction, start, stop, destruction and the settings it
// reads while it runs.
#include "services/chat/chat_service.h"

#include <algorithm>
#include <ctime>

#include "base/counted_lock.h"
#include "base/event_log.h"
#include "base/holders.h"
#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "base/url_html.h"
#include "config/global_config.h"
#include "http/server_variables.h"
#include "platform/heap.h"
#include "platform/messages.h"
#include "services/chat/chat_names.h"
#include "templates/reference_values.h"

namespace {

// A name or second text as the pages show it: sanitised, other tags escaped.
CString Sanitized(const CString& text) {
    CTextBuffer out(1024);
    SanitizeHtml(out, text, TRUE, nullptr, nullptr);
    return CString(out);
}

}  // namespace

int64_t CChatService::SystemClock() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Both bases get the settings: the instance through its constructor, the chat's own part by the
// assignment, which a null pointer skips. The texts are sanitised last, because the copy would
// otherwise bring raw ones back.
CChatService::CChatService(const CChatSettings* pSettings, BOOL bMostDerived)
    : CServerInstance(pSettings, bMostDerived) {
    if (pSettings != nullptr) {
        CChatSettings::operator=(*pSettings);
    }
    SanitizeTexts();
}

CChatService::~CChatService() {
    FreeMessages(INFINITE);  // nobody else can reach the list any more
}

void CChatService::SanitizeTexts() {
    m_strServiceName = Sanitized(m_strServiceName);
    m_strDisplayName = Sanitized(m_strDisplayName);
}

void CChatService::Load(BOOL bMergeVariables, BOOL bKeepServerValues) {
    CChatSettings::Load(bMergeVariables, bKeepServerValues);
    // Loading may replace both texts with raw ones, so they are sanitised again each time;
    // SanitizeTexts takes no lock itself and relies on the caller's.
    SanitizeTexts();
}

int CChatService::GetServiceKind() {
    return SERVICE_KIND;
}

std::string CChatService::DescribeListener(const std::string& hostPort, BOOL bSecure) {
    return bSecure ? CServerInstance::DescribeListener(hostPort, bSecure)
                   : "chat " + std::string(GetServiceName()) + " at http://" + hostPort +
                         chat::names::kEntryPath;
}

// ---- settings ------------------------------------------------------------------------------

CString CChatService::GetServiceName() {
    CCountedLockHolder lock(&m_Lock);
    return m_strServiceName;
}

LONG CChatService::GetMessageLimit() {
    CCountedLockHolder lock(&m_Lock);
    // Bounds a configured value: -5 gives 0 and 70,000 gives 65,535.
    return std::clamp<LONG>(m_nMessageLimit, 0, MAX_MESSAGE_LIMIT);
}

// The limit is never negative, so the clamp's range is valid: with a limit of 100, a reader's 250
// gives 100 and -1 gives 0.
int CChatService::GetCountToShow(const CChatForm& reader) {
    return std::clamp<int>(reader.m_nMessages, 0, GetMessageLimit());
}

// ---- start and stop ------------------------------------------------------------------------

void CChatService::BindSiteTables() {
    namespace n = chat::names;
    m_Variables.m_pParent = &g_ChatVariables;
    m_Users.m_pParent = &g_ChatUsers;
    m_Groups.m_pParent = &g_ChatGroups;
    // The two text values get the members' addresses and the lock, because a refresh replaces the
    // strings under that lock.
    m_Variables.SetValue(n::kServiceName, new CLockedStringRefValue(&m_strServiceName, &m_Lock));
    m_Variables.SetValue(n::kDisplayName, new CLockedStringRefValue(&m_strDisplayName, &m_Lock));
    static_assert(sizeof(m_nMessageLimit) == sizeof(int) && sizeof(m_nPushDuration) == sizeof(int));
    m_Variables.SetValue(n::kMessageLimit,
                         new CIntRefValue(reinterpret_cast<const int*>(&m_nMessageLimit)));
    m_Variables.SetValue(n::kPushDuration,
                         new CIntRefValue(reinterpret_cast<const int*>(&m_nPushDuration)));
}

int CChatService::Start(int nIndex) {
    if (IsStarted()) {
        return 0;
    }
    // What a connection reaches is ready before the listeners accept; it outlives this
    // thread's heap.
    CThreadHeapScope heap(0);
    BindSiteTables();
    // Undoes what an earlier Stop left behind: with the flag still set, every post after a restart
    // would be dropped.
    m_bChatStopping = false;
    m_NewMessage.Reopen();
    // A limit of 100 asks for 204,800 bytes at first; the maximum of 0 in the next call lets the
    // heap grow beyond that.
    const SIZE_T nHeapSize = static_cast<SIZE_T>(GetMessageLimit()) * HEAP_BYTES_PER_MESSAGE;
    // Without serialisation the heap does no locking of its own, so its users must exclude each
    // other; FreeMessages does so with the list's exclusive hold.
    m_Messages.m_hHeap = HeapCreate(HEAP_NO_SERIALIZE, nHeapSize, 0);  // 0: the process heap

    const int nResult = CServerInstance::Start(nIndex);
    if (nResult != 0) {
        // The heap was made before the listeners, so a failed start has to give it back.
        FreeMessages(INFINITE);
        return nResult;
    }
    const CString strName = GetServiceName();
    SetStatusServiceName(strName);
    {
        CTextBuffer scratch(1024);
        config::ExpandForEffects(&m_Variables, m_strStartupTemplate, &scratch);
    }
    LogEvent(4, platform::kEventChatStarted, strName);
    return 0;
}

int CChatService::Stop() {
    if (!IsStarted()) {
        return 0;
    }
    m_bChatStopping = true;  // before the wake: a page that wakes finds the service stopping
    m_NewMessage.Close();
    CServerInstance::Stop();
    LogEvent(4, platform::kEventChatStopped, GetServiceName());
    FreeMessages(STOP_LOCK_WAIT);
    return 0;
}

void CChatService::FreeMessages(DWORD dwWait) {
    CWriteLockHolder hold;
    if (hold.Acquire(&m_Messages.m_Lock, dwWait) != 0) {
        return;  // a page still reads: the last reference frees them
    }
    {
        // Removal runs with the messages' heap as this thread's; the inner block ends that before
        // the heap is destroyed.
        CThreadHeapScope heap(m_Messages.m_hHeap);
        m_Messages.RemoveAll();
    }
    if (m_Messages.m_hHeap != 0) {
        HeapDestroy(m_Messages.m_hHeap);
        // Lets a later call, such as the destructor's after a Stop, find no heap to destroy.
        m_Messages.m_hHeap = 0;
    }
}
