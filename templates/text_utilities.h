// The name-lowering and argument-splitting utilities of every template module.
//
// Names are folded by changing only 'A'..'Z' (no locale); every other byte, letters outside
// ASCII included, stays as it is. templates::LowerName folds a name of known length into a
// buffer on the stack (on the heap only for names longer than its inline room), so that
// lookups need no heap string.
//
// Stateless; safe on any thread.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/string.h"
#include "platform/types.h"

// Copies the NUL-terminated src into dst changing only 'A'..'Z' into 'a'..'z'; returns the
// address of the NUL written in dst. dst must have room for strlen(src) + 1 bytes.
char* CopyLowerCase(char* dst, LPCSTR src);

// Skips the characters at *pCursor that belong to delimiters, copies the following run of
// other characters into out and leaves *pCursor on the character that ended the run (a
// delimiter or the NUL). out is empty when only delimiters remained.
void ExtractNextToken(CString& out, LPCSTR* pCursor, LPCSTR delimiters);

namespace templates {

// True when a tag's argument list argv holds the arguments 0..n (argv may be null; the list
// ends at the first null entry). templates::CountArguments (templates/tag_arguments.h) counts
// them.
inline bool HasArgument(LPCSTR* argv, int n) {
    if (argv == nullptr) {
        return false;
    }
    for (int i = 0; i <= n; ++i) {
        if (argv[i] == nullptr) {
            return false;
        }
    }
    return true;
}

// A lower-cased, NUL-terminated copy of nLength bytes, on the stack for short names.
class LowerName {
  public:
    static constexpr int kInline = 64;

    LowerName() = default;
    LowerName(LPCSTR name, int nLength) { Assign(name, nLength); }
    LowerName(const LowerName&) = delete;
    LowerName& operator=(const LowerName&) = delete;

    // Replaces the content by the folded nLength bytes of name, behind an optional prefix
    // byte (0: none), e.g. the single quote of an argument mode key.
    void Assign(LPCSTR name, int nLength, char prefix = 0);

    LPCSTR Get() const { return m_pData; }
    int GetLength() const { return m_nLength; }
    // True when the name holds a NUL byte, which no stored key can match.
    bool HasNul() const { return m_bHasNul; }

  private:
    char m_inline[kInline];
    std::unique_ptr<char[]> m_heap;
    int m_nHeapSize = 0;
    char* m_pData = m_inline;
    int m_nLength = 0;
    bool m_bHasNul = false;
};

}  // namespace templates
