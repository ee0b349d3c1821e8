// The message page: which messages a reader sees, and the page that shows them.
#include "services/chat/chat_service.h"

#include <algorithm>

#include "base/holders.h"
#include "base/text_buffer.h"
#include "base/word_list.h"
#include "server/connection_stream.h"
#include "services/chat/chat_names.h"
#include "templates/number_text.h"
#include "templates/reference_values.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

namespace n = chat::names;

// The message list's buffer starts with 1024 bytes per message shown, for at most this many.
constexpr int kMaxBufferMessages = 64;

// The text a defined flag shows.
constexpr char kEmptyText[] = "";

// Defines the flag name (an empty text) or removes it from the scope.
void SetFlag(CVariableScope& scope, LPCSTR name, bool bDefined) {
    // A null value takes the name out of this scope, so a flag left by the previous message does
    // not carry over to the next one.
    scope.SetValue(name, bDefined ? new CStringPtrValue(kEmptyText) : nullptr);
}

// identity, a comma and list; list as it is when it names identity already.
CString WithIdentity(const CString& identity, const CString& list) {
    // The check keeps an identity from being added twice when the reader already addresses or
    // ignores that poster.
    if (IsWordInList(identity, list)) {
        return list;
    }
    CString result = identity;
    result += ',';
    result += list;
    return result;
}

// The template a message is shown with.
LPCSTR TemplateOf(const CChatMessage& message) {
    // The marker texts are tested before privacy, so a notice or departure that names recipients
    // still gets its own template.
    if (message.m_strText == n::kNoticeMarker) {
        return n::kNoticeMessageTemplate;
    }
    if (message.m_strText == n::kDepartureMarker) {
        return n::kDepartureMessageTemplate;
    }
    return message.IsPrivate() ? n::kPrivateMessageTemplate : n::kPublicMessageTemplate;
}

// The variables of one message, for this reader.
void BindMessage(CVariableScope& scope, const CChatMessage& message, const CChatForm& reader) {
    scope.SetValue(n::kMessageName, new CStringRefValue(&message.m_Name));
    scope.SetValue(n::kMessageExtra, new CStringRefValue(&message.m_strExtra));
    scope.SetValue(
        n::kMessageText,
        new CStringRefValue(reader.m_bFullMarkup ? &message.m_strText : &message.m_FilteredText));
    // A departed poster cannot be answered, and a reader without a name has no identity to answer
    // from. ExpandMessages tests the same two conditions before it adds the poster to the reply
    // and ignore states.
    const bool bNoReply = message.m_strText == n::kDepartureMarker || reader.m_Name.IsEmpty();
    SetFlag(scope, n::kNoReply, bNoReply);
    SetFlag(scope, n::kNoIgnore, bNoReply);
    SetFlag(scope, n::kNoExtra, !(reader.m_bFullMarkup && !message.m_strExtra.IsEmpty()));
    if (reader.m_bShowTime) {
        CTextBuffer time(0, 0);
        templates::AppendInteger(&time, message.m_tPosted);
        scope.SetValue(n::kMessageTime, new CTextValue(time));
    }
    SetFlag(scope, n::kNoTime, !reader.m_bShowTime);
    SetFlag(scope, n::kNoHost, !reader.m_bShowHost);
    if (reader.m_bShowHost) {
        // Host names and addresses are shown escaped, as every value a client chose.
        scope.SetValue(n::kMessageHost, new chat::CEscapedStringRefValue(&message.m_strHost));
        scope.SetValue(n::kMessageAddress, new chat::CEscapedStringRefValue(&message.m_strAddress));
        scope.SetValue(n::kMessageClient, new chat::CEscapedStringRefValue(
                                              message.m_strHost.IsEmpty() ? &message.m_strAddress
                                                                          : &message.m_strHost));
    }
}

}  // namespace

// A private message is shown to its poster and to the recipients it names. Identities include the
// address, so the same name at another address does not match.
BOOL CChatService::IsVisibleTo(const CChatMessage& message, const CString& readerIdentity) {
    return !message.IsPrivate() || message.m_strIdentity == readerIdentity ||
           IsWordInList(readerIdentity, message.m_strRecipients);
}

void CChatService::ExpandMessages(CTextBuffer* pOut, const CChatForm& reader,
                                  CVariableScope* pParent, ULONGLONG* pnGeneration) {
    // Without messages to show, the generation is still reported, since SendLivePage waits for one
    // newer than it.
    const int nCount = GetCountToShow(reader);
    if (nCount <= 0) {
        if (pnGeneration != nullptr) {
            *pnGeneration = m_NewMessage.GetGeneration();
        }
        return;
    }
    // Held until return, because BindMessage binds pointers into the listed messages. The scope is
    // declared later and so is destroyed before the hold ends.
    CReadLockHolder hold;
    hold.Acquire(&m_Messages.m_Lock, INFINITE);
    if (pnGeneration != nullptr) {
        *pnGeneration = m_NewMessage.GetGeneration();  // raised only under the exclusive hold
    }
    const CString readerIdentity = chat::ChatIdentity(reader.m_Name, reader.m_strClientAddress);
    // The oldest of the nCount newest messages the reader may see.
    POSITION first = nullptr;
    int nVisible = 0;
    // Walks from the newest message back, counting those visible. With a count of 3 and messages 1
    // to 6, where 4 is private to others, it takes 6, 5 and 3, and first stays at 3.
    for (POSITION pos = m_Messages.GetTailPosition(); pos != nullptr && nVisible < nCount;) {
        // GetPrev moves pos on, so the position of the message being tested is kept first.
        const POSITION here = pos;
        if (IsVisibleTo(m_Messages.GetPrev(pos), readerIdentity)) {
            first = here;
            ++nVisible;
        }
    }
    if (first == nullptr) {
        return;
    }
    CVariableScope scope(pParent);
    CChatForm reply(reader);
    CChatForm ignore(reader);
    scope.SetValue(n::kMessageReplyState, new CChatFormValue(&reply, FALSE));
    scope.SetValue(n::kMessageIgnoreState, new CChatFormValue(&ignore, FALSE));
    const bool bNamed = !reader.m_Name.IsEmpty();
    for (POSITION pos = first; pos != nullptr;) {
        const CChatMessage& message = m_Messages.GetNext(pos);
        // Messages private to others may lie between the counted ones, so visibility is tested
        // again. Ignored posters were counted above, so their messages leave the page shorter
        // instead of letting older ones in.
        if (!IsVisibleTo(message, readerIdentity) ||
            (!reader.m_strIgnore.IsEmpty() &&
             IsWordInList(message.m_strIdentity, reader.m_strIgnore))) {
            continue;
        }
        BindMessage(scope, message, reader);
        if (bNamed && message.m_strText != n::kDepartureMarker) {
            reply.m_strRecipients = WithIdentity(message.m_strIdentity, reader.m_strRecipients);
            ignore.m_strIgnore = WithIdentity(message.m_strIdentity, reader.m_strIgnore);
        } else {
            // Both forms are reused for every message, so the reader's own lists must be put back
            // or the previous poster would remain in them.
            reply.m_strRecipients = reader.m_strRecipients;
            ignore.m_strIgnore = reader.m_strIgnore;
        }
        scope.CallValue(pOut, TemplateOf(message), nullptr, 0);
    }
}

int CChatService::SendMessagePage(CConnectionStream* pConn, const CChatForm& reader,
                                  CVariableScope* pParent, BOOL bFinal, ULONGLONG* pnGeneration) {
    CVariableScope scope(pParent);
    pConn->WriteLine(n::kHtmlHeader, static_cast<int>(sizeof(n::kHtmlHeader) - 1), TRUE);
    const int nCount = GetCountToShow(reader);
    // A starting size: 10 messages give 10240 bytes, and 64 or more give 65536.
    const int nListSize = std::min(nCount, kMaxBufferMessages) * 1024;
    CTextBuffer messages(nListSize, nListSize);
    // The list is expanded into its own buffer first, so the list lock is released before the page
    // body is written to the connection and a slow reader does not hold up posts there.
    ExpandMessages(&messages, reader, pParent, pnGeneration);
    scope.SetValue(n::kMessages, new CStringRefValue(&messages));
    if (!reader.m_strRecipients.IsEmpty()) {
        scope.SetValue(n::kFieldRecipients,
                       new chat::CEscapedStringRefValue(&reader.m_strRecipients));
        SetFlag(scope, n::kNoRecipients, false);
    } else {
        SetFlag(scope, n::kNoRecipients, true);
    }
    const bool bNamed = !reader.m_Name.IsEmpty();
    // SendLivePage asks for the final form for a reader without push and for the last page at the
    // deadline; the parts in between use the push templates.
    LPCSTR pszTemplate = bFinal ? (bNamed ? n::kPageTemplate : n::kAnonymousPageTemplate)
                                : (bNamed ? n::kPushPartTemplate : n::kAnonymousPushPartTemplate);
    const int nPageSize = messages.GetLength() + 1024;
    CTextBuffer page(nPageSize, nPageSize);
    scope.CallValue(&page, pszTemplate, nullptr, 0);
    // Buffered, so the caller decides when to flush; the result is that of the body write alone.
    return pConn->WriteBlock(page.GetData(), page.GetLength(), TRUE);
}
