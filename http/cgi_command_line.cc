/*
 * Turns a command template and a query into the separate arguments of a program. SplitWords cuts
 * the template first, and BuildCommandLine then expands word by word in a scope of its own laid
 * over the request's, adding up the size as it goes. Query text takes another path: SearchWords
 * filters, QueryWords cuts and decodes, and the resulting list comes back in through the lists
 * parameter. Splitting has to stay ahead of expansion, or blanks and quotes in request values
 * would shape the arguments.
 */
#include "http/cgi_command_line.h"

#include <cstring>

#include "base/text_buffer.h"
#include "base/url_html.h"
#include "http/request_variables.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace http {
namespace {

struct Word {
    CString text;
    bool bQuoted = false;  // a quoted word is always one argument
};

// Quotes may open and close inside a word: a"b c"d is the one word ab cd. A lone "" gives an empty
// word, and an unclosed quote runs to the end of the text.
std::vector<Word> SplitWords(LPCSTR text) {
    std::vector<Word> words;
    LPCSTR p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        Word word;
        bool bInQuotes = false;
        for (; *p && (bInQuotes || (*p != ' ' && *p != '\t')); ++p) {
            if (*p == '"') {
                bInQuotes = !bInQuotes;
                word.bQuoted = true;
            } else {
                word.text += *p;
            }
        }
        words.push_back(word);
    }
    return words;
}

}  // namespace

std::vector<CString> SplitCommandWords(LPCSTR text) {
    std::vector<CString> words;
    if (text != nullptr) {
        for (const Word& word : SplitWords(text)) {
            words.push_back(word.text);
        }
    }
    return words;
}

std::vector<CString> SearchWords(LPCSTR query) {
    if (query == nullptr || std::strchr(query, '=') != nullptr) {
        return std::vector<CString>();
    }
    return QueryWords(query);
}

std::vector<CString> QueryWords(LPCSTR query) {
    std::vector<CString> words;
    if (query == nullptr) {
        return words;
    }
    // Cutting comes before decoding, so an encoded plus (%2B) stays inside its word. "a++b" gives
    // a and b.
    for (LPCSTR p = query;;) {
        LPCSTR pEnd = std::strchr(p, '+');
        const CString piece = pEnd != nullptr ? CString(p, static_cast<int>(pEnd - p)) : CString(p);
        if (!piece.IsEmpty()) {
            words.push_back(UrlDecodeString(piece));
        }
        if (pEnd == nullptr) {
            break;
        }
        p = pEnd + 1;
    }
    return words;
}

BOOL BuildCommandLine(std::vector<CString>& arguments, LPCSTR commandTemplate,
                      CVariableScope* pScope, const std::vector<ListVariable>& lists) {
    arguments.clear();
    // The Basic password never reaches a command line (anyone on the system can read those):
    // the template sees the password variable empty.
    CVariableScope scope(pScope);
    scope.SetValue(templates::names::kUserPassword, new CTextValue(""));
    int nTotal = 0;
    // The extra 1 stands for each argument's terminator, so a single argument of 32767 characters
    // just fits. The argument is stored before the test, which means that after FALSE the vector
    // is partly filled and not to be used.
    auto add = [&](const CString& argument) {
        nTotal += argument.GetLength() + 1;
        arguments.push_back(argument);
        return nTotal <= kCommandLineLimit;
    };
    for (const Word& w : SplitWords(commandTemplate)) {
        const CString& word = w.text;
        const ListVariable* pList = nullptr;
        for (const ListVariable& list : lists) {
            CString reference;
            reference.Format("%%%s%%", list.name);
            if (!w.bQuoted && word.CompareNoCase(reference) == 0) {
                pList = &list;
            }
        }
        if (pList != nullptr) {
            for (const CString& listWord : pList->words) {
                if (!add(listWord)) {
                    return FALSE;
                }
            }
            continue;
        }
        CTextBuffer expanded(256);
        scope.Expand(&expanded, word, word.GetLength());
        if (!add(expanded)) {
            return FALSE;
        }
    }
    return TRUE;
}

CString DirectoryOf(const CString& path) {
    const int nSlash = path.ReverseFind('/');
    // "/a/b" gives "/a", "/x" gives "/" and "x" gives an empty text.
    return nSlash > 0 ? path.Left(nSlash) : nSlash == 0 ? CString("/") : CString();
}

}  // namespace http
