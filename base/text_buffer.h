// CTextBuffer: the growable byte string in which the server composes what it sends or stores.
//
// A text buffer is at the same time a CString: it uses the string's own three members as its
// data pointer, length and capacity (m_pchData, m_nDataLength, m_nAllocLength; code outside
// reaches them through GetData, GetLength, GetCapacity and SetLength) and only adds a growth
// step, so every CString operation that reads (or even changes) a CString works on it and
// leaves it valid. The bytes are always followed by a NUL; a buffer that owns nothing points at
// the string class's shared empty block, which is never written or freed, and so costs no
// allocation.
//
// Growth is linear: when an append does not fit, the capacity becomes the current length plus
// the larger of the bytes needed and the growth step (a step of 0 grows exactly to what is
// needed). Storage comes from the program's operator new (the calling thread's heap); the new
// block is installed only after the old bytes were copied, so a failed allocation (the memory
// exception) leaves the buffer as it was.
//
// A buffer belongs to one thread at a time and takes no lock.
#pragma once

#include "platform/string.h"
#include "platform/types.h"

class CTextBuffer : public CString {
  public:
    // The growth step of a buffer made without Init: the size of a scratch word.
    static constexpr int DEFAULT_GROW_BY = 128;

    CTextBuffer() noexcept : m_nGrowBy(DEFAULT_GROW_BY) {}
    explicit CTextBuffer(int nInitial, int nGrowBy = -1) : m_nGrowBy(0) { Init(nInitial, nGrowBy); }
    // Copies take the bytes and the growth step.
    CTextBuffer(const CTextBuffer& other) : CString(other), m_nGrowBy(other.m_nGrowBy) {}
    CTextBuffer(CTextBuffer&& other) noexcept
        : CString(static_cast<CString&&>(other)), m_nGrowBy(other.m_nGrowBy) {}
    CTextBuffer& operator=(const CTextBuffer& other);
    CTextBuffer& operator=(CTextBuffer&& other) noexcept;
    // Assigning a text replaces the bytes and keeps the growth step.
    CTextBuffer& operator=(const CString& text);
    CTextBuffer& operator=(LPCSTR psz);

    // nInitial <= 0: no storage (the shared empty block); otherwise room for nInitial bytes.
    // The length becomes 0; the growth step is nGrowBy, or nInitial when nGrowBy is negative.
    // Storage held before is freed.
    void Init(int nInitial, int nGrowBy = -1);

    // Appends len bytes (NULs allowed) and a NUL after them; len <= 0 or NULL data does
    // nothing at all. data may point into the buffer itself.
    CTextBuffer& Append(const void* data, int len);
    // Appends the bytes of a NUL-terminated text (NULL appends nothing).
    CTextBuffer& Append(LPCSTR text);
    // Appends all bytes of a string, NULs included.
    CTextBuffer& Append(const CString& text) { return Append(text.GetString(), text.GetLength()); }
    CTextBuffer& AppendChar(char c);

    CTextBuffer& operator+=(LPCSTR text) { return Append(text); }
    CTextBuffer& operator+=(const CString& text) { return Append(text); }
    CTextBuffer& operator+=(char c) { return AppendChar(c); }

    // Reallocates so that n more bytes fit. Callers call it when GetLength() + n exceeds
    // GetCapacity(), then write the bytes at GetData() + GetLength() and call SetLength.
    void Grow(int n);

    // The bytes, NUL-terminated; writable up to GetCapacity() bytes when the buffer owns
    // storage (never write into a buffer of capacity 0).
    char* GetData() noexcept { return m_pchData; }
    LPCSTR GetData() const noexcept { return m_pchData; }
    int GetCapacity() const noexcept { return m_nAllocLength; }
    int GetGrowBy() const noexcept { return m_nGrowBy; }
    void SetGrowBy(int nGrowBy) noexcept { m_nGrowBy = nGrowBy < 0 ? 0 : nGrowBy; }
    // Sets the length to n limited to 0..capacity and writes the NUL there; the storage stays.
    // SetLength(0) empties the buffer for reuse.
    void SetLength(int n) noexcept;

  private:
    // Makes room for nNeeded more bytes by the growth rule above (nMinStep: the least step).
    void GrowFor(int nNeeded, int nMinStep);

    int m_nGrowBy;
};
