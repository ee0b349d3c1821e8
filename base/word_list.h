// Word lists: texts of words separated by commas, such as a chat message's recipients or a
// reader's ignore list.
//
// Words are compared byte for byte (case matters). Blanks are part of a word: the identities
// kept in these lists are a name, an at sign and an address, and a name may hold blanks.
// Stateless; no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

namespace core {

// The characters that separate the words of a list: the comma and the line ends.
inline constexpr char kWordListSeparators[] = ",\r\n";

}  // namespace core

// TRUE when word equals one of the words of list. The walk compares each run between
// separators, the empty run at the end of the list included, so an empty word is found in
// every list (also in an empty one). NULL texts count as empty.
BOOL IsWordInList(LPCSTR word, LPCSTR list);

// out = the words of list that differ from word, each followed by a comma (the last one too);
// empty when nothing is kept. out may be the string that word or list points into.
void RemoveWordFromList(CString& out, LPCSTR word, LPCSTR list);
