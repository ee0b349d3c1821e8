// The events of the program runners (CGI, Windows CGI), beside the message table
// (platform/messages.cc).
#pragma once

#include "platform/types.h"

namespace http::events {

// Information: the program account children run as (insert: the account).
inline constexpr DWORD kProgramAccount = 0x40004010;
// Warning: a program was not run, or its answer was refused (inserts: the program's path, why).
inline constexpr DWORD kProgramFailed = 0x80004010;
// Error: an unexpected exception in a request handler (insert: what).
inline constexpr DWORD kHandlerException = 0xC0004003;

inline constexpr WORD kTypeError = 1;
inline constexpr WORD kTypeWarning = 2;
inline constexpr WORD kTypeInformation = 4;

}  // namespace http::events
