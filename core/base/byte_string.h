// CByteString: an owned buffer of bytes {data, length} for keys, certificates and session data.
//
// The bytes live on the run-time heap (malloc), never on a thread's private heap, because the
// site settings that hold the decoded key and certificate outlive the worker that loaded them
// and the cryptographic toolkit frees such buffers with its own routine, which is free(). A
// copy is deep. An empty string holds no buffer (m_pData NULL, m_nLength 0).
//
// A byte string belongs to its holder and takes no lock.
#pragma once

#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/types.h"

class CByteString {
  public:
    CByteString() noexcept = default;
    CByteString(const BYTE* pData, int nLength) { Assign(pData, nLength); }
    CByteString(const CByteString& other) { Assign(other.m_pData, other.m_nLength); }
    CByteString(CByteString&& other) noexcept : m_pData(other.m_pData), m_nLength(other.m_nLength) {
        other.m_pData = nullptr;
        other.m_nLength = 0;
    }
    CByteString& operator=(const CByteString& other) {
        if (this != &other) {
            Assign(other.m_pData, other.m_nLength);
        }
        return *this;
    }
    CByteString& operator=(CByteString&& other) noexcept {
        if (this != &other) {
            Free();
            m_pData = other.m_pData;
            m_nLength = other.m_nLength;
            other.m_pData = nullptr;
            other.m_nLength = 0;
        }
        return *this;
    }
    ~CByteString() { Free(); }

    // Replaces the bytes by a copy of nLength bytes at pData (none for nLength <= 0).
    void Assign(const BYTE* pData, int nLength) {
        BYTE* pNew = nullptr;
        if (nLength > 0) {
            pNew = static_cast<BYTE*>(std::malloc(static_cast<size_t>(nLength)));
            if (pNew == nullptr) {
                AfxThrowMemoryException();
            }
            std::memcpy(pNew, pData, static_cast<size_t>(nLength));
        }
        Free();
        m_pData = pNew;
        m_nLength = nLength > 0 ? nLength : 0;
    }
    void Free() noexcept {
        std::free(m_pData);
        m_pData = nullptr;
        m_nLength = 0;
    }
    BOOL IsEmpty() const noexcept { return m_nLength == 0; }
    friend bool operator==(const CByteString& a, const CByteString& b) {
        return a.m_nLength == b.m_nLength &&
               (a.m_nLength == 0 ||
                std::memcmp(a.m_pData, b.m_pData, static_cast<size_t>(a.m_nLength)) == 0);
    }

    BYTE* m_pData = nullptr;
    int m_nLength = 0;
};
