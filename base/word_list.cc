#include "base/word_list.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Walks the runs of non-separator characters of a list, skipping separators before each.
class WordWalker {
  public:
    explicit WordWalker(LPCSTR list) : m_p(list ? list : "") {}

    // The next run; empty at the end of the list.
    std::string_view Next() {
        m_p += std::strspn(m_p, core::kWordListSeparators);
        const size_t n = std::strcspn(m_p, core::kWordListSeparators);
        std::string_view run(m_p, n);
        m_p += n;
        return run;
    }

  private:
    LPCSTR m_p;
};

}  // namespace

BOOL IsWordInList(LPCSTR word, LPCSTR list) {
    const std::string_view target(word ? word : "");
    WordWalker walker(list);
    for (;;) {
        const std::string_view run = walker.Next();
        if (run == target) {
            return TRUE;
        }
        if (run.empty()) {
            return FALSE;
        }
    }
}

void RemoveWordFromList(CString& out, LPCSTR word, LPCSTR list) {
    const std::string_view target(word ? word : "");
    const int nListLength = list ? static_cast<int>(std::strlen(list)) : 0;
    CString result;
    // Every kept word is followed by one comma, and no word loses less than the separator
    // before it, so the list's length (plus the final comma) is always enough.
    char* pOut = result.GetBuffer(nListLength + 1);
    int nWritten = 0;
    WordWalker walker(list);
    for (std::string_view run = walker.Next(); !run.empty(); run = walker.Next()) {
        if (run != target) {
            std::memcpy(pOut + nWritten, run.data(), run.size());
            nWritten += static_cast<int>(run.size());
            pOut[nWritten++] = ',';
        }
    }
    result.ReleaseBuffer(nWritten);
    if (nWritten == 0) {
        result.Empty();
    }
    out = std::move(result);
}
