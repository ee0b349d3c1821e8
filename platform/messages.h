// The program's message table: compiled-in texts by 32-bit message id, with inserts.
//
// The server reports its events by message id (core/event_log); the text of an id is formatted
// here the way the original platform's message formatting does it with an argument array:
// %1 .. %99 stand for the inserts (an optional !s! after the number is allowed), %% is a
// percent sign, %n a line feed, %t a tab, %r a carriage return, %b a blank, %. and %! the
// characters themselves, and %0 ends the text. Every other character is copied.
//
// The table is constant data; nothing here holds state or takes a lock.
#pragma once

#include <string>

#include "platform/types.h"

// The last error of a message id that has no text.
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

namespace platform {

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
