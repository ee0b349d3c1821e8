// CByteString: an owned buffer of bytes {data, length} for keys, certificates and session data.
//
// The bytes live on the run-time heap (malloc), never on a thread's private heap, because the
// site settings that hold the decoded key and certificate outlive the worker that loaded them
// and the cryptographic toolkit frees such buffers with its own routine, which is free(). A
// copy is deep. An empty string holds no buffer (m_pData NULL, m_nLength 0). The bytes are set
// to zero before their buffer is freed, since they are usually key material.
//
// Allocate throws the toolkit's out-of-memory status (security::CryptoStatus 518, declared here
// opaquely so that this header needs nothing from crypto/) and leaves the string empty.
//
// A byte string belongs to its holder and takes no lock.
#pragma once

#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/secure_zero.h"
#include "platform/types.h"

namespace security {
enum class CryptoStatus : int;
}

class CByteString {
  public:
    CByteString() noexcept = default;
    CByteString(const BYTE* pData, int nLength) { Assign(pData, nLength); }
    CByteString(const CByteString& other) { Assign(other.m_pData, other.m_nLength); }
    CByteString(CByteString&& other) noexcept
        : m_pData(other.m_pData), m_nLength(other.m_nLength), m_nAllocated(other.m_nAllocated) {
        other.m_pData = nullptr;
        other.m_nLength = 0;
        other.m_nAllocated = 0;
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
            m_nAllocated = other.m_nAllocated;
            other.m_pData = nullptr;
            other.m_nLength = 0;
            other.m_nAllocated = 0;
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
        m_nAllocated = m_nLength;
    }
    // Frees the buffer and, for n > 0, allocates n bytes into m_pData; m_nLength is not changed
    // (the caller sets it after filling the buffer). Throws CryptoStatus 518 with the string
    // left empty when no buffer can be had.
    void Allocate(int n) {
        Free();
        if (n > 0) {
            m_pData = static_cast<BYTE*>(std::malloc(static_cast<size_t>(n)));
            if (m_pData == nullptr) {
                throw static_cast<security::CryptoStatus>(518);
            }
            m_nAllocated = n;
        }
    }
    void Free() noexcept {
        if (m_pData != nullptr) {
            // A buffer handed in from outside (m_pData set directly) is cleared over its length.
            const int nSize = m_nAllocated > 0 ? m_nAllocated : m_nLength;
            platform::SecureZero(m_pData, static_cast<size_t>(nSize > 0 ? nSize : 0));
        }
        std::free(m_pData);
        m_pData = nullptr;
        m_nLength = 0;
        m_nAllocated = 0;
    }
    BOOL IsEmpty() const noexcept { return m_nLength == 0; }
    friend bool operator==(const CByteString& a, const CByteString& b) {
        return a.m_nLength == b.m_nLength &&
               (a.m_nLength == 0 ||
                std::memcmp(a.m_pData, b.m_pData, static_cast<size_t>(a.m_nLength)) == 0);
    }

    BYTE* m_pData = nullptr;
    int m_nLength = 0;

  private:
    int m_nAllocated = 0;  // the size of the buffer this string allocated itself, for the clearing
};
