/*
 * Implements an owning byte string whose storage is either one shared static empty block or a
 * private heap block with room for a NUL. Copies go through AssignCopy and additions through
 * Append; both get their room from AllocBuffer or Reserve. Insert, Replace and FormatV finish the
 * new text elsewhere before they touch the old, so their arguments may point into the string being
 * changed. GetBuffer opens the storage to direct writes, and ReleaseBuffer must follow to bring
 * the length back in line.
 */
#include "platform/string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/ascii.h"

namespace {

// One terminator byte, so that a string without storage still reads as "" in C functions. A write
// here would show up in every empty string.
char g_emptyBlock[1] = {0};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Maps NULL to length 0, which AssignCopy turns into an empty string and Append into no change.
int SafeLength(LPCSTR psz) {
    return psz ? static_cast<int>(std::strlen(psz)) : 0;
}

// The predicates of the Trim family: one character, or any character of a set (never the NUL
// that ends the set).
auto IsChar(char chTarget) {
    return [chTarget](char c) { return c == chTarget; };
}
// Keeps only the pointer, so the set must stay valid while the scan runs.
auto IsOneOf(LPCSTR pszTargets) {
    return [pszTargets](char c) { return c != 0 && std::strchr(pszTargets, c) != nullptr; };
}

// Deletes the characters at the front (TrimFront) or the back (TrimBack) of text for which
// trim holds, up to the first one for which it does not.
template <class F>
CString& TrimFront(CString& text, F trim) {
    // The scan finishes before Delete moves any bytes, so a set that points into text itself is
    // intact while it is read. For "  ab", n stops at 2 and Delete(0, 2) leaves "ab".
    LPCSTR data = text;
    const int nLength = text.GetLength();
    int n = 0;
    while (n < nLength && trim(data[n])) {
        ++n;
    }
    text.Delete(0, n);
    return text;
}
template <class F>
CString& TrimBack(CString& text, F trim) {
    LPCSTR data = text;
    // n ends as the length to keep: for "ab  " it goes from 4 to 2, and Delete(2, 2) drops the
    // tail.
    int n = text.GetLength();
    while (n > 0 && trim(data[n - 1])) {
        --n;
    }
    text.Delete(n, text.GetLength() - n);
    return text;
}

}  // namespace

char* CString::EmptyData() noexcept {
    return g_emptyBlock;
}

CString::CString() noexcept : m_pchData(EmptyData()), m_nDataLength(0), m_nAllocLength(0) {}

// AssignCopy reads the current members, so the default constructor must set them first. As that
// constructor has then completed, the destructor still runs if the allocation throws.
CString::CString(const CString& other) : CString() {
    AssignCopy(other.m_pchData, other.m_nDataLength);
}

// Takes over the block and leaves other as a valid empty string; without the reset both
// destructors would free the same block.
CString::CString(CString&& other) noexcept
    : m_pchData(other.m_pchData),
      m_nDataLength(other.m_nDataLength),
      m_nAllocLength(other.m_nAllocLength) {
    other.m_pchData = EmptyData();
    other.m_nDataLength = 0;
    other.m_nAllocLength = 0;
}

CString::CString(LPCSTR psz) : CString() {
    AssignCopy(psz, SafeLength(psz));
}

// A negative nLength counts as 0, and so does any length with NULL. Bytes are taken by count, so
// NULs among them are kept.
CString::CString(LPCSTR pch, int nLength) : CString() {
    AssignCopy(pch, pch ? std::max(nLength, 0) : 0);
}

CString::CString(char ch, int nRepeat) : CString() {
    if (nRepeat > 0) {
        // This already sets the length and the terminator; only the body is left to fill.
        AllocBuffer(nRepeat);
        std::memset(m_pchData, ch, static_cast<size_t>(nRepeat));
    }
}

CString::CString(std::string_view text) : CString() {
    AssignCopy(text.data(), static_cast<int>(text.size()));
}

CString::~CString() {
    Release();
}

CString& CString::operator=(const CString& other) {
    if (this != &other) {
        AssignCopy(other.m_pchData, other.m_nDataLength);
    }
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    // Without this test a self-move would free the block it is about to adopt.
    if (this != &other) {
        Release();
        m_pchData = other.m_pchData;
        m_nDataLength = other.m_nDataLength;
        m_nAllocLength = other.m_nAllocLength;
        other.m_pchData = EmptyData();
        other.m_nDataLength = 0;
        other.m_nAllocLength = 0;
    }
    return *this;
}

CString& CString::operator=(LPCSTR psz) {
    AssignCopy(psz, SafeLength(psz));
    return *this;
}

CString& CString::operator=(char ch) {
    // The length is given as 1, so assigning '\0' makes a one-character string, not an empty one.
    AssignCopy(&ch, 1);
    return *this;
}

void CString::Release() noexcept {
    if (OwnsData()) {
        ::operator delete(m_pchData);
    }
    // Resetting the members lets a second Release, or the destructor, find the shared block and
    // free nothing.
    m_pchData = EmptyData();
    m_nDataLength = 0;
    m_nAllocLength = 0;
}

void CString::Empty() noexcept {
    Release();
}

void CString::AllocBuffer(int nLen) {
    if (nLen <= 0) {
        Release();
        return;
    }
    // Allocate first, so a failure leaves the string as it was.
    char* pNew = static_cast<char*>(::operator new(static_cast<size_t>(nLen) + 1));
    Release();
    m_pchData = pNew;
    m_pchData[nLen] = 0;
    // The length counts all nLen bytes at once, so the caller must fill them before the string is
    // read.
    m_nDataLength = nLen;
    m_nAllocLength = nLen;
}

void CString::Reserve(int nLen) {
    // An empty string has m_nAllocLength 0, so a request for 0 returns here and leaves the shared
    // block in place. GetBuffer therefore asks for at least 1.
    if (nLen <= m_nAllocLength) {
        return;
    }
    char* pNew = static_cast<char*>(::operator new(static_cast<size_t>(nLen) + 1));
    // The extra byte carries the terminator along; the length does not change.
    std::memcpy(pNew, m_pchData, static_cast<size_t>(m_nDataLength) + 1);
    if (OwnsData()) {
        ::operator delete(m_pchData);
    }
    m_pchData = pNew;
    m_nAllocLength = nLen;
}

// Lengths of zero or less return before pch is looked at. A block that is large enough is reused,
// so m_nAllocLength can stay above the length after a shorter assignment.
void CString::AssignCopy(LPCSTR pch, int nLength) {
    if (nLength <= 0) {
        Release();
        return;
    }
    // memcpy must not get overlapping ranges. Assigning s.GetString() + 2 to s when it holds
    // "abcd" first copies "cd" aside, then moves it in.
    if (pch >= m_pchData && pch < m_pchData + m_nDataLength + 1) {
        // Assigning a piece of ourselves: copy through a temporary.
        CString copy(pch, nLength);
        *this = std::move(copy);
        return;
    }
    if (nLength > m_nAllocLength) {
        AllocBuffer(nLength);
    }
    std::memcpy(m_pchData, pch, static_cast<size_t>(nLength));
    m_nDataLength = nLength;
    m_pchData[nLength] = 0;
}

CString& CString::Append(LPCSTR pch, int nLength) {
    if (nLength <= 0 || pch == nullptr) {
        return *this;
    }
    // Reserve may free the block that pch points into, so s += s goes through a copy. The copy has
    // its own block, so the nested call does not take this branch again.
    if (pch >= m_pchData && pch < m_pchData + m_nDataLength + 1 && OwnsData()) {
        CString copy(pch, nLength);
        return Append(copy.m_pchData, copy.m_nDataLength);
    }
    int nNew = m_nDataLength + nLength;
    // With 10 bytes allocated and used, adding 1 reserves max(11, 15) = 15, while adding 20
    // reserves exactly 30.
    if (nNew > m_nAllocLength) {
        // Grow geometrically so that repeated appends stay linear overall.
        Reserve(std::max(nNew, m_nAllocLength + m_nAllocLength / 2));
    }
    std::memcpy(m_pchData + m_nDataLength, pch, static_cast<size_t>(nLength));
    m_nDataLength = nNew;
    m_pchData[nNew] = 0;
    return *this;
}

CString& CString::operator+=(LPCSTR psz) {
    return Append(psz, SafeLength(psz));
}

CString operator+(const CString& a, const CString& b) {
    CString s;
    // Reserves the full length once, so neither append has to reallocate.
    s.Preallocate(a.GetLength() + b.GetLength());
    s += a;
    s += b;
    return s;
}
CString operator+(const CString& a, LPCSTR b) {
    CString s(a);
    s += b;
    return s;
}
CString operator+(LPCSTR a, const CString& b) {
    CString s(a);
    s += b;
    return s;
}
CString operator+(const CString& a, char b) {
    CString s(a);
    s += b;
    return s;
}
CString operator+(char a, const CString& b) {
    CString s(a, 1);
    s += b;
    return s;
}

// NULL compares as "". psz ends at its first NUL while this string is taken in full, so one
// holding 'a', NUL, 'b' is greater than "a".
int CString::Compare(LPCSTR psz) const {
    return View().compare(std::string_view(psz ? psz : ""));
}

int CString::Compare(const CString& s) const {
    return View().compare(s.View());
}

int CString::CompareNoCase(LPCSTR psz) const {
    std::string_view other(psz ? psz : "");
    size_t n = std::min(other.size(), static_cast<size_t>(m_nDataLength));
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned values, so bytes from 0x80 up sort after ASCII, in line with
        // Compare.
        unsigned char a = static_cast<unsigned char>(platform::LowerAscii(m_pchData[i]));
        unsigned char b = static_cast<unsigned char>(platform::LowerAscii(other[i]));
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    // The common part is equal, so the shorter string sorts first: "ab" before "ABC".
    if (other.size() == static_cast<size_t>(m_nDataLength)) {
        return 0;
    }
    return static_cast<size_t>(m_nDataLength) < other.size() ? -1 : 1;
}

CString CString::Mid(int nFirst) const {
    // A negative nFirst makes this count too large, and the other overload cuts it back: Mid(-2)
    // on "abc" asks for 5 characters and gets all 3.
    return Mid(nFirst, m_nDataLength - nFirst);
}

CString CString::Mid(int nFirst, int nCount) const {
    // nFirst is clamped first because the limit for nCount depends on it: Mid(2, 5) on "abcd"
    // gives "cd".
    nFirst = std::clamp(nFirst, 0, m_nDataLength);
    nCount = std::clamp(nCount, 0, m_nDataLength - nFirst);
    return CString(m_pchData + nFirst, nCount);
}

CString CString::Left(int nCount) const {
    return CString(m_pchData, std::clamp(nCount, 0, m_nDataLength));
}

CString CString::Right(int nCount) const {
    nCount = std::clamp(nCount, 0, m_nDataLength);
    return CString(m_pchData + m_nDataLength - nCount, nCount);
}

CString CString::SpanIncluding(LPCSTR pszCharSet) const {
    // strspn stops at a NUL, so characters behind an embedded one are not looked at.
    return Left(static_cast<int>(std::strspn(m_pchData, pszCharSet)));
}

CString CString::SpanExcluding(LPCSTR pszCharSet) const {
    return Left(static_cast<int>(std::strcspn(m_pchData, pszCharSet)));
}

CString& CString::MakeUpper() {
    for (int i = 0; i < m_nDataLength; ++i) {
        m_pchData[i] = platform::UpperAscii(m_pchData[i]);
    }
    return *this;
}

CString& CString::MakeLower() {
    for (int i = 0; i < m_nDataLength; ++i) {
        m_pchData[i] = platform::LowerAscii(m_pchData[i]);
    }
    return *this;
}

CString& CString::MakeReverse() {
    std::reverse(m_pchData, m_pchData + m_nDataLength);
    return *this;
}

CString& CString::TrimLeft() {
    return TrimFront(*this, IsBlank);
}

CString& CString::TrimRight() {
    return TrimBack(*this, IsBlank);
}

CString& CString::TrimLeft(char chTarget) {
    return TrimFront(*this, IsChar(chTarget));
}

CString& CString::TrimRight(char chTarget) {
    return TrimBack(*this, IsChar(chTarget));
}

CString& CString::TrimLeft(LPCSTR pszTargets) {
    return TrimFront(*this, IsOneOf(pszTargets));
}

CString& CString::TrimRight(LPCSTR pszTargets) {
    return TrimBack(*this, IsOneOf(pszTargets));
}

int CString::Replace(char chOld, char chNew) {
    int nCount = 0;
    for (int i = 0; i < m_nDataLength; ++i) {
        if (m_pchData[i] == chOld) {
            m_pchData[i] = chNew;
            ++nCount;
        }
    }
    return nCount;
}

// Matches are sought in the old text only, so inserted text is not searched again: replacing "a"
// with "aa" in "aba" gives "aabaa" and returns 2.
int CString::Replace(LPCSTR pszOld, LPCSTR pszNew) {
    std::string_view oldText(pszOld ? pszOld : "");
    std::string_view newText(pszNew ? pszNew : "");
    if (oldText.empty() || m_nDataLength == 0) {
        return 0;
    }
    std::string out;
    // src points into this string's own block, which must stay unchanged until out is complete.
    std::string_view src = View();
    int nCount = 0;
    size_t pos = 0;
    for (size_t hit; (hit = src.find(oldText, pos)) != std::string_view::npos;) {
        out.append(src.substr(pos, hit - pos));
        out.append(newText);
        pos = hit + oldText.size();
        ++nCount;
    }
    if (nCount > 0) {
        out.append(src.substr(pos));
        AssignCopy(out.data(), static_cast<int>(out.size()));
    }
    return nCount;
}

int CString::Remove(char ch) {
    // std::remove only moves the kept characters forward. The length and terminator are updated
    // below when something went, so the shared block is never written.
    char* pEnd = std::remove(m_pchData, m_pchData + m_nDataLength, ch);
    int nRemoved = static_cast<int>(m_pchData + m_nDataLength - pEnd);
    if (nRemoved > 0) {
        m_nDataLength -= nRemoved;
        m_pchData[m_nDataLength] = 0;
    }
    return nRemoved;
}

int CString::Insert(int nIndex, char ch) {
    char buf[2] = {ch, 0};
    // The explicit length lets a '\0' be inserted like any other character.
    CString piece(buf, 1);
    nIndex = std::clamp(nIndex, 0, m_nDataLength);
    CString result = Left(nIndex) + piece + Mid(nIndex);
    *this = std::move(result);
    return m_nDataLength;
}

int CString::Insert(int nIndex, LPCSTR psz) {
    nIndex = std::clamp(nIndex, 0, m_nDataLength);
    CString result = Left(nIndex);
    result += psz;
    result += Mid(nIndex);
    *this = std::move(result);
    return m_nDataLength;
}

int CString::Delete(int nIndex, int nCount) {
    nIndex = std::clamp(nIndex, 0, m_nDataLength);
    nCount = std::clamp(nCount, 0, m_nDataLength - nIndex);
    if (nCount > 0) {
        // The + 1 moves the terminator with the tail. Deleting 2 at index 1 of "abcde" moves "de"
        // and its NUL, 3 bytes, to index 1.
        std::memmove(m_pchData + nIndex, m_pchData + nIndex + nCount,
                     static_cast<size_t>(m_nDataLength - nIndex - nCount) + 1);
        m_nDataLength -= nCount;
    }
    return m_nDataLength;
}

int CString::Find(char ch, int nStart) const {
    if (nStart < 0 || nStart >= m_nDataLength) {
        return -1;
    }
    size_t pos = View().find(ch, static_cast<size_t>(nStart));
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(LPCSTR pszSub, int nStart) const {
    // Unlike the single-character Find, a start equal to the length is allowed, so an empty pszSub
    // matches at the end: Find("", 3) on "abc" gives 3.
    if (nStart < 0 || nStart > m_nDataLength) {
        return -1;
    }
    size_t pos = View().find(std::string_view(pszSub ? pszSub : ""), static_cast<size_t>(nStart));
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char ch) const {
    size_t pos = View().rfind(ch);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(LPCSTR pszCharSet) const {
    size_t pos = View().find_first_of(std::string_view(pszCharSet ? pszCharSet : ""));
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

void CString::Format(LPCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::FormatV(LPCSTR pszFormat, va_list args) {
    va_list copy;
    // vsnprintf consumes the list it is given, so measuring uses a copy and leaves args for the
    // writing pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    // Covers an empty result and a formatting error alike; both leave the string empty.
    if (n <= 0) {
        Release();
        return;
    }
    CString result;
    result.AllocBuffer(n);
    std::vsnprintf(result.m_pchData, static_cast<size_t>(n) + 1, pszFormat, args);
    *this = std::move(result);
}

void CString::AppendFormat(LPCSTR pszFormat, ...) {
    CString piece;
    va_list args;
    va_start(args, pszFormat);
    piece.FormatV(pszFormat, args);
    va_end(args);
    *this += piece;
}

LPSTR CString::GetBuffer(int nMinBufLength) {
    if (nMinBufLength > m_nAllocLength) {
        Reserve(nMinBufLength);
    }
    if (!OwnsData()) {
        // Even a zero-length request gets writable storage: callers write the NUL.
        Reserve(std::max(nMinBufLength, 1));
    }
    return m_pchData;
}

void CString::ReleaseBuffer(int nNewLength) {
    // Without a GetBuffer call before it, an empty string has no bytes to take over, and the
    // shared block must not be written.
    if (!OwnsData()) {
        return;
    }
    if (nNewLength < 0) {
        // The search is bounded by the allocation, so a buffer filled without a NUL gets the full
        // allocated length.
        nNewLength = static_cast<int>(strnlen(m_pchData, static_cast<size_t>(m_nAllocLength)));
    }
    m_nDataLength = std::min(nNewLength, m_nAllocLength);
    m_pchData[m_nDataLength] = 0;
}

LPSTR CString::GetBufferSetLength(int nNewLength) {
    GetBuffer(nNewLength);
    // Bytes beyond the old contents count in the length at once but stay uninitialised until the
    // caller writes them.
    m_nDataLength = std::clamp(nNewLength, 0, m_nAllocLength);
    m_pchData[m_nDataLength] = 0;
    return m_pchData;
}

void CString::FreeExtra() {
    if (m_nDataLength < m_nAllocLength) {
        // For length 0 the copy allocates nothing, so the string ends on the shared block.
        CString copy(m_pchData, m_nDataLength);
        *this = std::move(copy);
    }
}

void CString::Preallocate(int nLength) {
    Reserve(nLength);
}
