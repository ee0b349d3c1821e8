// CSslLayer: the SSL 2.0 state of one secure connection, server side: the record layer (records
// with two- and three-byte headers, MD5 MACs, RC4 128), the key derivation, the server's
// certificate and RSA private key, and the server handshake. g_SslCipherTable lists the one
// cipher kind it accepts (RC4 128 with MD5, 01 00 80), ended by a zero byte.
//
// The connection stream creates a layer when it switches to secure mode (through the factory
// that InstallSslLayer sets, ssl/ssl_install.h) and deletes it when it leaves that mode.
// ReadRecord reads a record's bytes with CConnectionStream::ReadRaw straight into the stream's
// secure read source and opens it there; WriteRecord seals the data collected in the stream's
// current write buffer where it lies (MAC and header into the room the buffer keeps in front of
// it) and sends that buffer with CConnectionStream::FlushWriteBuffer, so no record is copied on
// either side. The handshake reads and writes through the stream's ordinary calls, and so
// through the record layer.
//
// Failures are thrown: the layer's codes (ssl/ssl_codes.h) as int, toolkit statuses as
// security::CryptoStatus (by the holders), socket codes by the stream in its throw mode.
//
// Ownership: the layer owns its toolkit objects and its secrets (zeroed when freed); the record
// bytes live in the stream's buffers. The private key's decoded form and its started RSA
// decryption belong to the serving thread (ssl/prepared_key.h), made once per listener. The stream
// is its owner and is not owned. One layer belongs to the one thread or fiber that serves its
// connection and takes no lock; the handshake takes the session cache's.
#pragma once

#include "crypto/crypto_holders.h"
#include "platform/types.h"
#include "server/secure_layer.h"

class CConnectionStream;
class CSslSessionEntry;

// The accepted cipher kinds, 3 bytes each, then a zero byte.
extern const BYTE g_SslCipherTable[4];

class CSslLayer : public core::SecureLayer {
  public:
    explicit CSslLayer(CConnectionStream* pConnection);
    ~CSslLayer() override;

    void SetCertificate(const CByteString& certificate) override;
    void SetPrivateKey(const CByteString& key) override;
    // Activates the cipher for the rest of the connection: KEY-MATERIAL-0 becomes the write key
    // and MAC secret, KEY-MATERIAL-1 the read key. A kind other than the table's first: 20010.
    void DeriveKeys(const BYTE* pCipherKind, const CByteString& masterKey,
                    const CByteString& keyArg, const CByteString& challenge,
                    const CByteString& connectionId);
    // One record into the stream's secure read source: its data length (0 for an empty
    // record), or -1 when no header could be read.
    int ReadRecord() override;
    // The stream's write target as one record, sealed in place and sent (bMore: another record
    // follows at once): its bytes, or -1.
    int WriteRecord(BOOL bMore) override;
    void ServerHandshake() override;

    // The modulus length of the private key in bytes (0 before the handshake or without a key).
    unsigned int ModulusLength() const { return m_nModulusLength; }
    BOOL IsCipherActive() const { return m_wMacSize != 0; }

  private:
    // The MD5 of the secret, the bytes and the sequence number (big-endian) into pMac.
    void ComputeMac(const CByteString& secret, const BYTE* pData, unsigned int nData,
                    DWORD dwSequence, BYTE* pMac);
    // MD5 of master key, the character, challenge and connection id into secret.
    void KeyMaterial(char chIndex, const CByteString& masterKey, const CByteString& challenge,
                     const CByteString& connectionId, CByteString& secret);
    // The handshake's steps (ssl/ssl_handshake.cc).
    void ReadMessage(void* pBuffer, int nLength, int nCode);
    void WriteMessage(const void* pData, int nLength, int nCode);
    void ReadClientMasterKey(CSslSessionEntry& entry, class CRandomAlgorithm& random,
                             ULONGLONG nListener);
    ULONGLONG ListenerKey() const;

    CCryptoKey m_WriteKey;
    CByteString m_WriteSecret;
    CCryptoKey m_ReadKey;
    CByteString m_ReadSecret;
    CCipherAlgorithm m_Encryptor;
    CCipherAlgorithm m_Decryptor;
    CDigestAlgorithm m_Digest;
    CSslByteString m_PrivateKey;  // as the site stores it; prepared per thread by the handshake
    CSslByteString m_Certificate;
    CConnectionStream* m_pConnection;
    DWORD m_dwWriteSequence = 0;
    DWORD m_dwReadSequence = 0;
    WORD m_wBlockSize = 1;
    BYTE m_bPaddingMask = 0;
    WORD m_wMacSize = 0;
    unsigned int m_nModulusLength = 0;
};
