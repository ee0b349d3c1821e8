// Posting to a chat service, and counting who takes part.
#include "services/chat/chat_service.h"

#include <exception>
#include <string_view>
#include <unordered_set>

#include "base/counted_lock.h"
#include "base/event_log.h"
#include "base/holders.h"
#include "base/html_attributes.h"
#include "base/text_buffer.h"
#include "base/thread_heap.h"
#include "base/url_html.h"
#include "platform/exceptions.h"
#include "platform/messages.h"
#include "services/chat/chat_names.h"
#include "services/chat/chat_wire.h"
#include "templates/variable_scope.h"

namespace {

// Posted text made safe to show (other tags escaped, the default lists).
CString SanitizedText(LPCSTR text) {
    CTextBuffer out(1024);
    SanitizeHtml(out, text, TRUE, nullptr, nullptr);
    return CString(out);
}

// The shown name, linked to link when that is a safe address (judged as SanitizeHtml judges
// an href, and attribute-escaped); the name alone otherwise.
CString LinkedName(const CString& shown, const CString& link) {
    if (link.IsEmpty() || !core::IsSafeUrlValue(link.View())) {
        return shown;
    }
    CTextBuffer out = chat::BufferFor(link);
    out.Append(chat::names::kLinkPrefix);
    core::AppendEscapedAttributeValue(out, link.View());
    out.Append(chat::names::kLinkMiddle);
    out.Append(shown);
    out.Append(chat::names::kLinkSuffix);
    return CString(out);
}

// The text naming the posting routine in its failure event.
constexpr char kPostFailure[] = "a chat post failed";

}  // namespace

void CChatService::AddMessage(const CChatForm& form) {
    CWriteLockHolder hold;
    hold.Acquire(&m_Messages.m_Lock, INFINITE);
    if (m_bChatStopping) {
        return;  // the stop frees the list (or has freed it)
    }
    const LONG nLimit = GetMessageLimit();
    BOOL bPrivate = FALSE;
    {
        CThreadHeapScope heap(m_Messages.m_hHeap);
        m_Messages.AddTail(CChatMessage());
        CChatMessage& message = m_Messages.GetTail();
        const CString shown = chat::BlockTag(form.m_Name);
        message.m_Name = LinkedName(shown, form.m_strLink);
        message.m_strText = form.m_Text;
        message.m_FilteredText = chat::BlockTag(form.m_Text);
        message.m_strExtra = form.m_strExtra;
        message.m_strAddress = form.m_strClientAddress;
        message.m_strIdentity = shown;  // never the link
        message.m_strIdentity += '@';
        message.m_strIdentity += message.m_strAddress;
        message.m_strHost = form.m_strClientHost;
        message.m_strRecipients = form.m_strRecipients;
        message.m_tPosted = m_pfnClock();
        bPrivate = message.IsPrivate();
        while (m_Messages.GetCount() > nLimit) {
            m_Messages.RemoveHead();  // the copy it returns is freed here, into the same heap
        }
    }
    IncrementStatusCounter(bPrivate ? PRIVATE_POSTS_OFFSET : PUBLIC_POSTS_OFFSET);
    // Under the exclusive hold: a page that read the list knows which generation it showed.
    m_NewMessage.Raise();
}

void CChatService::Post(CChatForm& form, CVariableScope* pScope) {
    if (form.m_Name.IsEmpty() || form.m_Text.IsEmpty()) {
        return;
    }
    CString strFailure;
    try {
        CChatForm copy(form);
        copy.m_Name = chat::CleanChatName(form.m_Name);
        copy.m_Text = SanitizedText(form.m_Text);
        copy.m_strExtra = SanitizedText(form.m_strExtra);
        BOOL bLowerCase;
        {
            CCountedLockHolder lock(&m_Lock);
            bLowerCase = m_bLowerCaseShouting;
        }
        if (bLowerCase && !copy.m_Text.IsEmpty()) {
            LowerCaseShouting(copy.m_Text.GetData());
        }
        AddMessage(copy);
        if (pScope != nullptr) {
            CTextBuffer line(512);
            pScope->CallValue(&line, chat::names::kTranscriptTemplate, nullptr, 0);
            WriteLog(chat::LogText(line));
        }
        return;
    } catch (CException* e) {
        e->Delete();
    } catch (const std::exception&) {
    } catch (...) {
    }
    LogEvent(1, platform::kEventHandlerException, kPostFailure);
}

int CChatService::CountParticipants() {
    CReadLockHolder hold;
    hold.Acquire(&m_Messages.m_Lock, INFINITE);
    const int64_t tNow = m_pfnClock();
    std::unordered_set<std::string_view> met;  // the identities, held by the list meanwhile
    int nCount = 0;
    for (POSITION pos = m_Messages.GetTailPosition(); pos != nullptr;) {
        const CChatMessage& message = m_Messages.GetPrev(pos);
        if ((tNow - message.m_tPosted) / 60 > PARTICIPANT_MINUTES) {
            continue;
        }
        if (met.insert(message.m_strIdentity.View()).second &&
            message.m_strText != chat::names::kDepartureMarker) {
            ++nCount;
        }
    }
    return nCount;
}
