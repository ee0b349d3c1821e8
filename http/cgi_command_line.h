// The argument vector of a program, built from its command-line template.
//
// The template is split into words first (blanks separate them; "..." groups blanks into a
// word and the quotes go), and each word is then expanded in the request scope into exactly
// one argument, so values from the request can never add, split or join arguments. A word that
// is nothing but the search-words variable, unquoted, gives one argument per search word
// instead (none for a query with '='); quoted, it gives the decoded query as one argument. The
// template sees the Basic password variable empty: a command line is readable by everyone. The
// whole vector is held to a limit: a longer one is refused, never cut.
//
// Stateless; no locks.
#pragma once

#include <vector>

#include "platform/string.h"
#include "platform/types.h"

class CVariableScope;

namespace http {

inline constexpr int kCommandLineLimit = 32 * 1024;

// The words of a query: split at '+', each piece URL-decoded (empty pieces left out).
std::vector<CString> QueryWords(LPCSTR query);
// The search words of a query: none when it holds '='; otherwise its words.
std::vector<CString> SearchWords(LPCSTR query);

// A variable whose reference, standing alone as an unquoted word, gives a list of arguments.
struct ListVariable {
    LPCSTR name;
    std::vector<CString> words;
};

// The words of a command line by the same rules (blanks separate, "..." groups), not
// expanded: for a command line whose text is already final (the run-program tag's).
std::vector<CString> SplitCommandWords(LPCSTR text);

// Splits, expands and limits as above. FALSE when the arguments exceed the limit.
BOOL BuildCommandLine(std::vector<CString>& arguments, LPCSTR commandTemplate,
                      CVariableScope* pScope, const std::vector<ListVariable>& lists);

// The directory part of a path (up to its last '/'), or empty.
CString DirectoryOf(const CString& path);

}  // namespace http
