// The holders through which the server's classes own toolkit objects: CCryptoObject turns a
// non-zero toolkit status into a thrown security::CryptoStatus; CCryptoAlgorithm and CCryptoKey
// own one algorithm or key object each and destroy it with themselves; the named subclasses say
// what a holder is for. CSslByteString is the byte string that the SSL layer and the session
// cache copy.
//
// A holder is constructed empty (m_pObject null, throwing on errors); the toolkit's Create
// functions write the new object's address into m_pObject. One owner at a time; no lock.
#pragma once

#include "base/byte_string.h"
#include "crypto/toolkit.h"
#include "platform/types.h"

class CSslByteString : public CByteString {
  public:
    CSslByteString() = default;
    CSslByteString(const CSslByteString& other) : CByteString(other) {}
    CSslByteString& operator=(const CSslByteString& other) {
        CByteString::operator=(other);
        return *this;
    }
};

class CCryptoObject {
  public:
    CCryptoObject() = default;
    CCryptoObject(const CCryptoObject&) = delete;
    CCryptoObject& operator=(const CCryptoObject&) = delete;

    // Throws the status as security::CryptoStatus when m_bThrowOnError is set and it is not 0;
    // otherwise returns it.
    int Check(int nStatus) const;

    BOOL m_bThrowOnError = TRUE;
    void* m_pObject = nullptr;

  protected:
    ~CCryptoObject() = default;
};

class CCryptoAlgorithm : public CCryptoObject {
  public:
    ~CCryptoAlgorithm();
    CAlgorithmObject* Object() const { return static_cast<CAlgorithmObject*>(m_pObject); }
    // Where CreateAlgorithmObject writes the new object.
    CAlgorithmObject** Slot() { return reinterpret_cast<CAlgorithmObject**>(&m_pObject); }
};

class CCryptoKey : public CCryptoObject {
  public:
    ~CCryptoKey();
    CKeyObject* Object() const { return static_cast<CKeyObject*>(m_pObject); }
    CKeyObject** Slot() { return reinterpret_cast<CKeyObject**>(&m_pObject); }
};

// The RC4 encryptor and decryptor of the SSL layer, and the handshake's RSA decryptor.
class CCipherAlgorithm : public CCryptoAlgorithm {
  public:
    ~CCipherAlgorithm() = default;
};

// The SSL layer's MD5 object.
class CDigestAlgorithm : public CCryptoAlgorithm {
  public:
    ~CDigestAlgorithm() = default;
};

// The handshake's random generator.
class CRandomAlgorithm : public CCryptoAlgorithm {
  public:
    ~CRandomAlgorithm() = default;
};

// The printable decoder of DecodePrintableToBytes.
class CEncodingAlgorithm : public CCryptoAlgorithm {
  public:
    ~CEncodingAlgorithm() = default;
};
