// CChatMessage and CChatMessageList: the messages a chat service keeps in memory, and the one
// way a chat name becomes an identity.
//
// A message is stored once in both forms a page may show: the text with its allowed markup
// (m_strText) and the same with the blocked tag written as text (m_FilteredText). Its identity
// is the shown name, an at sign and the poster's dotted address; a message is private when it
// names recipients (identities separated by commas).
//
// Identities: CleanChatName is what posting does to a name (sanitised as posted text is, every
// comma and control byte a blank, since identities travel in comma-separated lists);
// ChatIdentity(raw name, address) is the identity such a name is stored under. The reader's
// identity on the pages is made the same way from the name the reader gives, so a reader whose
// name holds markup or a comma still sees what is addressed to them.
//
// CChatMessageList is the service's list, oldest at the head. Its messages (texts and nodes) live
// in the service's private heap m_hHeap, which is installed while they are added, trimmed or
// freed; m_Lock guards the list: shared for the pages, exclusive for posts and the stop
// (base/read_write_lock.h).
#pragma once

#include <cstdint>

#include "base/read_write_lock.h"
#include "base/text_buffer.h"
#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"

class CChatMessage {
  public:
    CChatMessage() : m_Name(0, 0), m_FilteredText(0, 0) {}

    // TRUE when the message names recipients.
    BOOL IsPrivate() const { return !m_strRecipients.IsEmpty(); }

    CTextBuffer m_Name;  // the cleaned name, blocked tag written as text
    CString m_strText;
    CTextBuffer m_FilteredText;
    CString m_strExtra;
    CString m_strAddress;
    CString m_strHost;        // empty when the site does no reverse lookups
    CString m_strRecipients;  // identities separated by commas; empty: public
    int64_t m_tPosted = 0;    // seconds since 1 January 1970
    CString m_strIdentity;    // m_Name '@' m_strAddress
};

class CChatMessageList : public CList<CChatMessage, const CChatMessage&> {
  public:
    CChatMessageList() : CList(10) {}
    CChatMessageList(const CChatMessageList&) = delete;
    CChatMessageList& operator=(const CChatMessageList&) = delete;

    HANDLE m_hHeap = 0;  // the private heap; 0: the process heap
    CReadWriteLock m_Lock;
};

namespace chat {

// The name as posting stores it, before the blocked tag is written as text: SanitizeHtml with
// other tags escaped and the default lists, then every comma and control byte a blank.
CString CleanChatName(LPCSTR rawName);
// The blocked tag of text written as text (CopyHtmlBlockingTag).
CString BlockTag(LPCSTR text);
// The identity a name given as rawName is stored under: BlockTag(CleanChatName(rawName)), '@',
// the dotted address.
CString ChatIdentity(LPCSTR rawName, LPCSTR address);

}  // namespace chat
