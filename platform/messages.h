// The program's message table: compiled-in texts by 32-bit message id, with inserts.
//
// The server reports its events by message id (base/event_log); the text of an id is formatted
// here the way the original platform's message formatting does it with an argument array:
// %1 .. %99 stand for the inserts (an optional !s! after the number is allowed), %% is a
// percent sign, %n a line feed, %t a tab, %r a carriage return, %b a blank, %. and %! the
// characters themselves, and %0 ends the text. Every other character is copied.
//
// The event ids are named below (kEvent...); code logs by name, never by number. The table is
// constant data; nothing here holds state or takes a lock.
#pragma once

#include <string>

#include "platform/types.h"

// The last error of a message id that has no text.
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

namespace platform {

// The event ids of the message table (messages.cc holds their texts), with the insert each
// takes. Services pass their name as the first insert where they have one.
inline constexpr DWORD kEventHttpStarted = 0x40004004;   // the site name
inline constexpr DWORD kEventHttpStopped = 0x40004005;   // empty
inline constexpr DWORD kEventChatStarted = 0x40004006;   // the service name
inline constexpr DWORD kEventChatStopped = 0x40004007;   // the service name
inline constexpr DWORD kEventProxyStarted = 0x40004008;  // empty
inline constexpr DWORD kEventProxyStopped = 0x40004009;  // empty
// The account programs of sites without one of their own run as (the account), logged at
// start by a server that runs as root.
inline constexpr DWORD kEventProgramAccount = 0x40004010;
// A program was not run, or its answer was refused (the program's path, why).
inline constexpr DWORD kEventProgramFailed = 0x80004010;
// A tag module was not loaded (the module's name, why).
inline constexpr DWORD kEventTagModuleSkipped = 0x80004011;
// A warning with one text: log time-outs, exceptions caught in workers, fibers, completion-port
// threads and request completion, failed accepts and dequeues, unreadable rule lists.
inline constexpr DWORD kEventWarning = 0x80004000;
// An accept thread had to be terminated at a stop (empty insert).
inline constexpr DWORD kEventAcceptThreadTerminated = 0x8000400A;
// A wait for the database thread timed out (one text).
inline constexpr DWORD kEventDatabaseWaitTimedOut = 0x8000400B;
// A failure with one text: a listener, impersonation, an accept or connection loop, the
// completion port, a configuration save, the database thread.
inline constexpr DWORD kEventFailure = 0xC0004001;
// An unexpected exception in a request handler (one text).
inline constexpr DWORD kEventHandlerException = 0xC0004003;

// The text of a message id, or NULL when the table has none.
LPCSTR FindMessageText(DWORD dwMessageId);

// Formats pszPattern with the inserts (a NULL insert is the empty text) into pBuffer of nSize
// characters. Returns the characters written, without the NUL; 0 when the result with its NUL
// does not fit (ERROR_INSUFFICIENT_BUFFER) or the pattern names an insert beyond nInserts
// (ERROR_INVALID_PARAMETER). pBuffer then holds the empty text (when nSize allows).
DWORD FormatInserts(LPCSTR pszPattern, const char* const* inserts, int nInserts, char* pBuffer,
                    DWORD nSize);

// The same without a size limit. FALSE when an insert is missing.
BOOL FormatInserts(LPCSTR pszPattern, const char* const* inserts, int nInserts, std::string* pOut);

// Formats the text of a message id as FormatInserts does; 0 with ERROR_MR_MID_NOT_FOUND for an
// id without a text.
DWORD FormatMessageText(DWORD dwMessageId, const char* const* inserts, int nInserts, char* pBuffer,
                        DWORD nSize);

}  // namespace platform
