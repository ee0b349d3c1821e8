#include "base/text_buffer.h"

#include <climits>
#include <cstring>
#include <utility>

#include "platform/exceptions.h"

CTextBuffer& CTextBuffer::operator=(const CTextBuffer& other) {
    if (this != &other) {
        CString::operator=(other);
        m_nGrowBy = other.m_nGrowBy;
    }
    return *this;
}

CTextBuffer& CTextBuffer::operator=(CTextBuffer&& other) noexcept {
    if (this != &other) {
        CString::operator=(static_cast<CString&&>(other));
        m_nGrowBy = other.m_nGrowBy;
    }
    return *this;
}

CTextBuffer& CTextBuffer::operator=(const CString& text) {
    CString::operator=(text);
    return *this;
}

CTextBuffer& CTextBuffer::operator=(LPCSTR psz) {
    CString::operator=(psz);
    return *this;
}

void CTextBuffer::Init(int nInitial, int nGrowBy) {
    if (nInitial <= 0) {
        Release();
        nInitial = 0;
    } else {
        AllocBuffer(nInitial);  // allocates before it frees what was held
        m_nDataLength = 0;
        m_pchData[0] = 0;
    }
    m_nGrowBy = nGrowBy < 0 ? nInitial : nGrowBy;
}

void CTextBuffer::GrowFor(int nNeeded, int nMinStep) {
    int nStep = nNeeded;
    if (nStep < m_nGrowBy) {
        nStep = m_nGrowBy;
    }
    if (nStep < nMinStep) {
        nStep = nMinStep;
    }
    if (nStep > INT_MAX - 1 - m_nDataLength) {
        // Still try for what is strictly needed before giving up.
        if (nNeeded > INT_MAX - 1 - m_nDataLength) {
            AfxThrowMemoryException();
        }
        nStep = INT_MAX - 1 - m_nDataLength;
    }
    // The string's Reserve allocates exactly the capacity asked for, copies the bytes and
    // their NUL, and only then frees the old block (never the shared empty one).
    Reserve(m_nDataLength + nStep);
}

void CTextBuffer::Grow(int n) {
    if (n > 0) {
        GrowFor(n, 0);
    }
}

CTextBuffer& CTextBuffer::Append(const void* data, int len) {
    if (len <= 0 || data == nullptr) {
        return *this;
    }
    const char* pSource = static_cast<const char*>(data);
    if (len > m_nAllocLength - m_nDataLength) {
        // The source may be a piece of this buffer: find it again in the new block.
        const bool bInside = pSource >= m_pchData && pSource <= m_pchData + m_nDataLength;
        const ptrdiff_t nOffset = pSource - m_pchData;
        GrowFor(len, 0);
        if (bInside) {
            pSource = m_pchData + nOffset;
        }
    }
    std::memcpy(m_pchData + m_nDataLength, pSource, static_cast<size_t>(len));
    m_nDataLength += len;
    m_pchData[m_nDataLength] = 0;
    return *this;
}

CTextBuffer& CTextBuffer::Append(LPCSTR text) {
    if (text != nullptr) {
        Append(text, static_cast<int>(std::strlen(text)));
    }
    return *this;
}

CTextBuffer& CTextBuffer::AppendChar(char c) {
    if (m_nDataLength >= m_nAllocLength) {
        GrowFor(1, 1);
    }
    m_pchData[m_nDataLength++] = c;
    m_pchData[m_nDataLength] = 0;
    return *this;
}

void CTextBuffer::SetLength(int n) noexcept {
    if (n < 0) {
        n = 0;
    }
    if (n > m_nAllocLength) {
        n = m_nAllocLength;
    }
    m_nDataLength = n;
    if (OwnsData()) {
        m_pchData[n] = 0;
    }
}
