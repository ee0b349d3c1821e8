// ExtractToken: the token with a given index of a text split at runs of delimiter characters.
//
// Leading delimiters are skipped; tokens are separated by runs of characters of the delimiter
// set; index 0 is the first token. Used to split header values into words (the Windows-CGI
// Accept section) and by the chat service. Stateless; no locks.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

// The token with the 0-based index nIndex, or the empty text when the text has fewer tokens.
CString ExtractToken(LPCSTR text, LPCSTR delimiters, int nIndex);
