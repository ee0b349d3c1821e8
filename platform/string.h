// CString: the class library's 8-bit string, the one text type that crosses every subsystem.
//
// A CString owns a NUL-terminated block {m_pchData, m_nDataLength, m_nAllocLength}; the
// length is explicit, so the bytes may contain NULs. An empty string points at one shared,
// never-written empty block and costs no allocation. Copies are deep (no sharing between
// objects), so a CString may be handed to another thread by copy without any lock.
//
// Storage comes from the program's operator new, that is from the calling thread's private
// heap when one is installed (base/thread_heap). A string that must outlive the thread is
// made with the process heap installed (CThreadHeapScope). Derived classes (CTextBuffer)
// manage the three protected members directly and must keep them a valid CString.
//
// Case operations change only 'A'..'Z' and 'a'..'z' (no locale), as names and keys are
// compared throughout the server.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/types.h"

class CString {
  public:
    CString() noexcept;
    CString(const CString& other);
    CString(CString&& other) noexcept;
    CString(LPCSTR psz);  // NULL gives the empty string
    CString(LPCSTR pch, int nLength);
    CString(char ch, int nRepeat = 1);
    explicit CString(std::string_view text);
    ~CString();

    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator=(LPCSTR psz);
    CString& operator=(char ch);

    // ---- size and access ---------------------------------------------------------------------
    int GetLength() const noexcept { return m_nDataLength; }
    BOOL IsEmpty() const noexcept { return m_nDataLength == 0; }
    void Empty() noexcept;  // frees the storage
    char GetAt(int nIndex) const { return m_pchData[nIndex]; }
    char operator[](int nIndex) const { return m_pchData[nIndex]; }
    void SetAt(int nIndex, char ch) { m_pchData[nIndex] = ch; }
    operator LPCSTR() const noexcept { return m_pchData; }
    LPCSTR GetString() const noexcept { return m_pchData; }
    std::string_view View() const noexcept {
        return std::string_view(m_pchData, static_cast<size_t>(m_nDataLength));
    }
    std::string Str() const { return std::string(View()); }
    int GetAllocLength() const noexcept { return m_nAllocLength; }

    // ---- concatenation -----------------------------------------------------------------------
    CString& operator+=(const CString& s) { return Append(s.m_pchData, s.m_nDataLength); }
    CString& operator+=(LPCSTR psz);
    CString& operator+=(char ch) { return Append(&ch, 1); }
    CString& Append(LPCSTR pch, int nLength);

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, LPCSTR b);
    friend CString operator+(LPCSTR a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

    // ---- comparison (byte order, NULs included) -------------------------------------------
    int Compare(LPCSTR psz) const;  // <0, 0, >0
    int Compare(const CString& s) const;
    int CompareNoCase(LPCSTR psz) const;  // ASCII folding
    int Collate(LPCSTR psz) const { return Compare(psz); }

    friend bool operator==(const CString& a, const CString& b) { return a.View() == b.View(); }
    friend bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
    friend bool operator==(LPCSTR a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, LPCSTR b) { return !(a == b); }
    friend bool operator!=(LPCSTR a, const CString& b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.View() < b.View(); }
    friend bool operator<(const CString& a, LPCSTR b) { return a.Compare(b) < 0; }
    friend bool operator>(const CString& a, const CString& b) { return b < a; }
    friend bool operator<=(const CString& a, const CString& b) { return !(b < a); }
    friend bool operator>=(const CString& a, const CString& b) { return !(a < b); }

    // ---- extraction (out-of-range arguments are clamped, as the class library does) -------
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString SpanIncluding(LPCSTR pszCharSet) const;
    CString SpanExcluding(LPCSTR pszCharSet) const;

    // ---- in-place changes --------------------------------------------------------------------
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& TrimLeft();  // blanks, tabs, CR, LF, VT, FF
    CString& TrimRight();
    CString& Trim() { return TrimRight().TrimLeft(); }
    CString& TrimLeft(char chTarget);
    CString& TrimRight(char chTarget);
    CString& TrimLeft(LPCSTR pszTargets);
    CString& TrimRight(LPCSTR pszTargets);
    int Replace(char chOld, char chNew);
    int Replace(LPCSTR pszOld, LPCSTR pszNew);
    int Remove(char ch);
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, LPCSTR psz);
    int Delete(int nIndex, int nCount = 1);

    // ---- searching (-1 when not found) -------------------------------------------------------
    int Find(char ch, int nStart = 0) const;
    int Find(LPCSTR pszSub, int nStart = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(LPCSTR pszCharSet) const;

    // ---- formatting --------------------------------------------------------------------------
    void Format(LPCSTR pszFormat, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(LPCSTR pszFormat, va_list args);
    void AppendFormat(LPCSTR pszFormat, ...) __attribute__((format(printf, 2, 3)));

    // ---- raw buffer access -------------------------------------------------------------------
    // GetBuffer returns storage for at least nMinBufLength bytes plus a NUL, keeping the
    // contents; ReleaseBuffer sets the length (-1: up to the first NUL).
    LPSTR GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);
    LPSTR GetBufferSetLength(int nNewLength);
    void FreeExtra();
    void Preallocate(int nLength);

  protected:
    // The shared empty block that every empty CString points at; never written or freed.
    static char* EmptyData() noexcept;
    bool OwnsData() const noexcept { return m_pchData != EmptyData(); }
    // Replaces the storage with an owned block for nLen bytes plus a NUL (contents undefined).
    void AllocBuffer(int nLen);
    // Frees owned storage and returns to the shared empty block.
    void Release() noexcept;
    // Makes room for nLen bytes keeping the current contents; never shrinks.
    void Reserve(int nLen);
    void AssignCopy(LPCSTR pch, int nLength);

    LPSTR m_pchData;
    int m_nDataLength;
    int m_nAllocLength;
};

namespace platform {

// A copy of text with only 'A'..'Z' lower-cased (MakeLower on a copy), for names and keys that
// are stored and compared lower case. The one folding helper besides LowerAscii
// (platform/ascii.h) and CString::MakeLower.
inline CString Lowered(CString text) {
    text.MakeLower();
    return text;
}

}  // namespace platform

// The class library's hash of a string key: hash = hash * 33 + signed byte, over the key.
inline UINT HashKey(LPCSTR key) {
    UINT nHash = 0;
    while (*key) {
        nHash = (nHash << 5) + nHash +
                static_cast<UINT>(static_cast<int>(static_cast<signed char>(*key++)));
    }
    return nHash;
}
