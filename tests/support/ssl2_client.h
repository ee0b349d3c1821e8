// Ssl2Client: an SSL 2.0 client for the secure listener's tests and benchmark, written from the
// protocol over libcrypto (RSA with PKCS #1 blocks, MD5, RC4 from the legacy provider), so that
// it shares no code with the server's own toolkit.
//
// It can run a whole handshake (Handshake, full or resumed) or each message on its own, and can
// send any record or byte (SendRecord with a RecordShape, SendRaw), so a test can break the
// protocol at any step. Reads collect records into a queue and take messages from it; every
// wait is bounded, and any failure (a close, a time-out, a bad MAC) makes the read return false.
// Keys made for the tests come from the openssl command (MakeTestKeys).
//
// A client belongs to one thread; its libcrypto objects are its own. Sessions (Ssl2Session) may
// be copied between clients to resume.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "tests/support/loopback_client.h"

namespace test_support {

using Bytes = std::string;

struct Ssl2Session {
    Bytes sessionId;
    Bytes masterKey;
    bool IsEmpty() const { return sessionId.empty(); }
};

// What SERVER-HELLO said.
struct Ssl2ServerHello {
    int nHit = -1;
    int nCertificateType = 0;
    int nVersion = 0;
    Bytes certificate;
    Bytes cipherSpecs;
    Bytes connectionId;
};

// How a record is framed and sealed: defaults give a well-formed two-byte-header record.
struct RecordShape {
    bool bThreeByte = false;
    bool bEscape = false;
    int nPadding = 0;        // three-byte form: the padding length (bytes added after data)
    int nLengthDelta = 0;    // added to the header's length
    int nFlipMacByte = -1;   // 0..15: that MAC byte flipped before sealing
    size_t nCut = SIZE_MAX;  // send only that many bytes of the record
};

// The master-key message, with the defaults of a well-behaved client.
struct MasterKeyShape {
    Bytes cipherKind = Bytes("\x01\x00\x80", 3);
    Bytes clearKey;
    Bytes keyArg;
    bool bBadBlock = false;   // an encrypted key that is no PKCS #1 type 2 block
    std::string otherKeyDer;  // encrypt with this public key instead (a wrong key)
    size_t nCut = SIZE_MAX;   // send only that many bytes of the message
};

class Ssl2Client {
  public:
    Ssl2Client();
    ~Ssl2Client();
    Ssl2Client(const Ssl2Client&) = delete;
    Ssl2Client& operator=(const Ssl2Client&) = delete;

    bool Connect(UINT nPort);
    LoopbackClient& Socket() { return m_socket; }

    // The whole handshake: CLIENT-HELLO (offering session when not empty), SERVER-HELLO,
    // CLIENT-MASTER-KEY on a miss, the keys, SERVER-VERIFY, SERVER-FINISHED, CLIENT-FINISHED.
    // True when every step came as it should; the session (new or resumed) in Session().
    bool Handshake(const Ssl2Session& session = Ssl2Session());

    // ---- the steps --------------------------------------------------------------------------
    static Bytes HelloMessage(const Bytes& cipherSpecs, const Bytes& sessionId,
                              const Bytes& challenge);
    bool SendClientHello(const Bytes& cipherSpecs = Bytes("\x01\x00\x80", 3),
                         const Bytes& sessionId = Bytes(), const Bytes& challenge = Bytes());
    bool ReadServerHello(Ssl2ServerHello* pHello);
    bool SendClientMasterKey(const Ssl2ServerHello& hello, const MasterKeyShape& shape = {});
    // Derives the keys from the master key and switches both directions to sealed records.
    void DeriveKeys();
    bool ReadServerVerify();
    bool ReadServerFinished();
    bool SendClientFinished(const Bytes& connectionId);

    // ---- records ------------------------------------------------------------------------------
    // One record holding data, sealed when the keys are active.
    bool SendRecord(const Bytes& data, const RecordShape& shape = {});
    bool SendRaw(const Bytes& bytes) { return m_socket.Send(bytes); }
    // Sends data in records of at most nPiece bytes.
    bool SendData(const Bytes& data, size_t nPiece = 16000);
    // The next n bytes of record data (records read as needed).
    bool ReadData(size_t n, Bytes* pOut, DWORD dwTimeout = 10000);
    // Data up to and including the first occurrence of marker.
    bool ReadUntil(const std::string& marker, Bytes* pOut, DWORD dwTimeout = 10000);
    // Reads one HTTP response whose head has a Content-Length: the head and body in *pOut.
    bool ReadHttpResponse(Bytes* pOut, DWORD dwTimeout = 20000);
    // Raw bytes received so far without being taken as records (for "nothing came").
    size_t RecordsRead() const { return m_nRecordsRead; }

    const Ssl2Session& Session() const { return m_session; }
    const Ssl2ServerHello& Hello() const { return m_hello; }
    const Bytes& Challenge() const { return m_challenge; }
    const Bytes& ConnectionId() const { return m_hello.connectionId; }
    bool KeysActive() const { return m_bKeys; }

  private:
    bool ReadRecord(DWORD dwTimeout);
    // At least n raw bytes in m_raw after m_nRawStart (read from the socket as they come).
    bool RawBytes(size_t n, DWORD dwTimeout);

    LoopbackClient m_socket;
    Ssl2Session m_session;
    Ssl2ServerHello m_hello;
    Bytes m_challenge;
    Bytes m_pending;  // record data not yet taken
    Bytes m_raw;      // bytes received and not yet taken as records, from m_nRawStart
    size_t m_nRawStart = 0;
    bool m_bKeys = false;
    uint32_t m_nWriteSequence = 0;
    uint32_t m_nReadSequence = 0;
    size_t m_nRecordsRead = 0;
    Bytes m_writeSecret;  // CLIENT-WRITE-KEY = KEY-MATERIAL-1
    Bytes m_readSecret;   // CLIENT-READ-KEY = KEY-MATERIAL-0
    struct Ciphers;
    Ciphers* m_pCiphers;
};

// A 1024-bit (or nBits) RSA key and a self-signed certificate made with the openssl command in
// directory: the PKCS #8 key and the certificate in DER. False when openssl failed.
bool MakeTestKeys(const std::string& directory, Bytes* pKeyDer, Bytes* pCertificateDer,
                  int nBits = 1024);
// MD5 of the concatenated parts (libcrypto).
Bytes Md5(const Bytes& data);
// n random bytes (libcrypto).
Bytes RandomBytes(size_t n);

}  // namespace test_support
