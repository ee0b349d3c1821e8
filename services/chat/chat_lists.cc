// The participants page of one chat service, and the directory of the chat services.
#include <string_view>
#include <unordered_set>

#include "base/counted_lock.h"
#include "base/holders.h"
#include "base/text_buffer.h"
#include "base/word_list.h"
#include "http/responses.h"
#include "http/server_variables.h"
#include "server/connection_stream.h"
#include "services/chat/chat_names.h"
#include "services/chat/chat_service.h"
#include "templates/number_text.h"
#include "templates/reference_values.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

namespace n = chat::names;

// The link variable's text: the entry page for an anonymous reader, else the live page.
CString LinkText(const CChatForm& reader) {
    // Neither text is expanded here. The callers bind the string by reference as a template, so it
    // must stay in place until the page has been expanded.
    return reader.m_Name.IsEmpty() ? CString(n::kEntryPath) : CString(n::kLinkTemplateText);
}

// Expands the page template around the entries and sends it as a 200 page.
void SendListPage(CConnectionStream* pConn, CVariableScope& scope, const CTextBuffer& entries,
                  LPCSTR pageTemplate) {
    scope.SetValue(n::kEntries, new CStringRefValue(&entries));
    // Room for the rows plus 1024 for the text around them: 3072 characters of rows give 4096.
    const int nSize = entries.GetLength() + 1024;
    CTextBuffer page(nSize, nSize);
    scope.CallValue(&page, pageTemplate, nullptr, 0);
    SendStatusResponse(pConn, 200, page, nullptr, TRUE, TRUE);
}

// Does not look for duplicates; the callers check the list first. A joined with B,C gives A,B,C,
// and with an empty list it gives A and a trailing comma.
CString Joined(const CString& identity, const CString& list) {
    CString result = identity;
    result += ',';
    result += list;
    return result;
}

}  // namespace

// There is no register of participants: they are derived from the stored public messages, newest
// first, with one row for each identity. The rows are expanded under the shared hold, the page
// only after it.
int CChatService::SendParticipantsPage(CConnectionStream* pConn, const CChatForm& reader,
                                       CVariableScope* pParent) {
    CVariableScope scope(pParent);
    CTextBuffer entries(8192, 8192);
    const CString link = LinkText(reader);
    // Two copies of the reader's state that each row changes in one list only. The values bound
    // below point at them, so assigning a list is enough to change the links of the next row.
    CChatForm reply(reader);
    CChatForm ignore(reader);
    {
        // The per-participant values point into the messages: they leave the scope before the
        // shared hold is released.
        CReadLockHolder hold;
        hold.Acquire(&m_Messages.m_Lock, INFINITE);
        CVariableScope rows(&scope);
        rows.SetValue(n::kMessageReplyState, new CChatFormValue(&reply, FALSE));
        rows.SetValue(n::kMessageIgnoreState, new CChatFormValue(&ignore, FALSE));
        rows.SetValue(n::kLink, new CTemplateRefValue(&link));
        int nMinutes = 0;
        rows.SetValue(n::kParticipantMinutes, new CIntRefValue(&nMinutes));
        const int64_t tNow = m_pfnClock();
        // The views point into the identities of the stored messages, which is valid only while
        // the hold lasts.
        std::unordered_set<std::string_view> met;
        for (POSITION pos = m_Messages.GetTailPosition(); pos != nullptr;) {
            const CChatMessage& message = m_Messages.GetPrev(pos);
            // Whole minutes, rounded down: 119 seconds count as 1. An age equal to
            // PARTICIPANT_MINUTES is still listed.
            const int64_t nAge = (tNow - message.m_tPosted) / 60;
            // The order of the tests matters. Old and private messages drop out before the insert,
            // so they do not mark their writer as met. The departure marker is tested after it:
            // when the newest public message of an identity is its departure, the identity counts
            // as met and its older messages no longer list it.
            if (nAge > PARTICIPANT_MINUTES || message.IsPrivate() ||
                !met.insert(message.m_strIdentity.View()).second ||
                message.m_strText == n::kDepartureMarker) {
                continue;
            }
            // An identity that is already a recipient is not added again; the link then carries
            // the reader's list unchanged.
            if (!IsWordInList(message.m_strIdentity, reader.m_strRecipients)) {
                reply.m_strRecipients = Joined(message.m_strIdentity, reader.m_strRecipients);
            } else {
                reply.m_strRecipients = reader.m_strRecipients;
            }
            // The link works as a switch. With the ignore list A,B the row of A carries the list
            // without A, so following it listens again, while the row of C carries C,A,B.
            const bool bIgnored = IsWordInList(message.m_strIdentity, reader.m_strIgnore) != FALSE;
            if (bIgnored) {
                RemoveWordFromList(ignore.m_strIgnore, message.m_strIdentity, reader.m_strIgnore);
            } else {
                ignore.m_strIgnore = Joined(message.m_strIdentity, reader.m_strIgnore);
            }
            nMinutes = static_cast<int>(nAge);
            rows.SetValue(n::kParticipantName, new CStringRefValue(&message.m_Name));
            rows.SetValue(n::kParticipantExtra, new CStringRefValue(&message.m_strExtra));
            rows.SetValue(n::kMessageAddress,
                          new chat::CEscapedStringRefValue(&message.m_strAddress));
            rows.SetValue(n::kMessageHost, new chat::CEscapedStringRefValue(&message.m_strHost));
            // Shows the host name when there is one and the address otherwise.
            rows.SetValue(n::kMessageClient, new chat::CEscapedStringRefValue(
                                                 message.m_strHost.IsEmpty() ? &message.m_strAddress
                                                                             : &message.m_strHost));
            LPCSTR pszTemplate =
                reader.m_Name.IsEmpty()
                    ? n::kParticipantAnonymousTemplate
                    : (bIgnored ? n::kParticipantIgnoredTemplate : n::kParticipantTemplate);
            rows.CallValue(&entries, pszTemplate, nullptr, 0);
        }
    }  // the rows' values go first, then the hold
    scope.SetValue(n::kMessageReplyState, new CChatFormValue(&reply, FALSE));
    scope.SetValue(n::kMessageIgnoreState, new CChatFormValue(&ignore, FALSE));
    scope.SetValue(n::kLink, new CTemplateRefValue(&link));
    // Sent after the shared hold has ended, so a slow connection does not keep the message lock.
    SendListPage(pConn, scope, entries, n::kParticipantsPageTemplate);
    return 0;
}

// Gives each listed chat up to two rows, one for its plain port and one for its secure port.
void SendChatDirectoryPage(CConnectionStream* pConn, const CChatForm& reader,
                           CVariableScope* pParent, DWORD localAddress) {
    const int nInstances = static_cast<int>(g_ServerInstances.GetCount());
    // Counts instances of every kind, so it is an estimate: three give 1536. With no instance it
    // still starts at 512.
    CTextBuffer entries(512 * (nInstances > 0 ? nInstances : 1), 1024);
    CVariableScope scope(pParent);
    const CString link = LinkText(reader);
    scope.SetValue(n::kLink, new CTemplateRefValue(&link));
    int nPort = 0;  // the entries' ports, outliving the values that show them
    int nSecurePort = 0;
    for (POSITION pos = g_ServerInstances.GetHeadPosition(); pos != nullptr;) {
        auto* pInstance = static_cast<CServerInstance*>(g_ServerInstances.GetNext(pos));
        // This test is what makes the downcast to CChatService below valid.
        if (pInstance->GetServiceKind() != CChatService::SERVICE_KIND) {
            continue;
        }
        auto* pChat = static_cast<CChatService*>(pInstance);
        BOOL bSecure = FALSE;
        BOOL bSecureOnly = FALSE;
        {
            // The ports and flags are copied under one hold so that they belong together. The
            // continue leaves the block and so releases the lock as well.
            CCountedLockHolder lock(&pChat->m_Lock);
            // A chat with address 0 passes for any localAddress, another one only when the two are
            // equal.
            if ((pChat->m_dwAddress != 0 && pChat->m_dwAddress != localAddress) ||
                pChat->m_bUnlisted) {
                continue;
            }
            nPort = static_cast<int>(pChat->m_nPort);
            nSecurePort = static_cast<int>(pChat->m_nSecurePort);
            bSecure = pChat->m_bSecure;
            bSecureOnly = pChat->m_bSecureOnly;
        }
        // Bound together with their lock, because the strings are read only when a row expands,
        // after the hold above has ended.
        scope.SetValue(n::kDirectoryName,
                       new CLockedStringRefValue(&pChat->m_strServiceName, &pChat->m_Lock));
        scope.SetValue(n::kDirectoryTitle,
                       new CLockedStringRefValue(&pChat->m_strDisplayName, &pChat->m_Lock));
        CTextBuffer count(0, 0);
        templates::AppendInteger(&count, pChat->CountParticipants());
        scope.SetValue(n::kDirectoryParticipants, new CTextValue(count));
        // Without bSecure only the plain row is listed, whatever bSecureOnly says; with bSecure
        // alone both are, and with both flags only the secure one.
        const struct {
            bool bListed;
            const int* pPort;
            LPCSTR scheme;
            LPCSTR suffix;
        } ways[] = {
            {!bSecure || !bSecureOnly, &nPort, n::kPlainScheme, ""},
            {bSecure != FALSE, &nSecurePort, n::kSecureScheme, n::kSecureSuffixText},
        };
        for (const auto& way : ways) {
            if (!way.bListed) {
                continue;
            }
            // Set anew for each way, while the name, title and participant count stay bound for
            // both rows of the chat.
            scope.SetValue(n::kDirectoryPort, new CIntRefValue(way.pPort));
            scope.SetValue(n::kDirectoryScheme, new CTextValue(way.scheme));
            scope.SetValue(n::kDirectorySecureSuffix, new CTextValue(way.suffix));
            scope.CallValue(&entries, n::kDirectoryEntryTemplate, nullptr, 0);
        }
    }
    SendListPage(pConn, scope, entries, n::kDirectoryPageTemplate);
}
