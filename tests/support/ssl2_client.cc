/*
 * Speaks the client side of SSL 2.0 over a loopback socket. Outgoing messages are built as byte
 * strings and go through SendRecord, which frames them and, once DeriveKeys has run, adds a MAC
 * and encrypts. Incoming bytes pass from RawBytes to ReadRecord, which strips the framing and
 * appends the data to m_pending, where ReadData and ReadUntil take it without regard to record
 * boundaries. DeriveKeys needs the challenge, the server's connection id and the master key, so
 * the hello exchange and either a master-key message or a resumed session must come first.
 */
#include "tests/support/ssl2_client.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/time.h"

namespace test_support {

namespace {

constexpr size_t kMacLength = 16;

// RC4 lives in the legacy provider; the default one stays for MD5 and RSA. Both are unloaded at
// the end of the process, before libcrypto's own clean-up.
struct Providers {
    // Once a provider is loaded by hand, libcrypto no longer loads the default one by itself, so
    // both are loaded here.
    Providers()
        : pLegacy(OSSL_PROVIDER_load(nullptr, "legacy")),
          pDefault(OSSL_PROVIDER_load(nullptr, "default")) {}
    ~Providers() {
        OSSL_PROVIDER_unload(pLegacy);
        OSSL_PROVIDER_unload(pDefault);
    }
    OSSL_PROVIDER* pLegacy;
    OSSL_PROVIDER* pDefault;
};

void LoadProviders() {
    static const Providers providers;
}

const unsigned char* U(const Bytes& b) {
    return reinterpret_cast<const unsigned char*>(b.data());
}

// Big-endian, low 16 bits only: 16 becomes 00 10.
Bytes Word(size_t n) {
    return Bytes{static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

// The casts stop bytes from 0x80 up being sign-extended: 03 E8 gives 1000. The caller must make
// sure that b[at + 1] exists.
size_t GetWord(const Bytes& b, size_t at) {
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

// Big-endian, as the record MAC takes it: 2 becomes 00 00 00 02.
Bytes Sequence(uint32_t n) {
    return Bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                 static_cast<char>(n)};
}

EVP_PKEY* DecodePublicKey(const Bytes& der, bool bCertificate) {
    // The d2i functions move the pointer they are given past what they parsed, so they get this
    // local one.
    const unsigned char* p = U(der);
    if (bCertificate) {
        X509* pCertificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (pCertificate == nullptr) {
            return nullptr;
        }
        // X509_get_pubkey returns a reference of its own, so the key outlives the certificate
        // freed next.
        EVP_PKEY* pKey = X509_get_pubkey(pCertificate);
        X509_free(pCertificate);
        return pKey;
    }
    return d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
}

// The public key of a certificate (or of a public-key DER), a new reference the caller frees.
// The last one decoded is kept per thread: decoding is most of a client's handshake, and a
// benchmark's clients meet one certificate again and again.
EVP_PKEY* PublicKeyOf(const Bytes& der, bool bCertificate) {
    struct Last {
        Bytes der;
        bool bCertificate = false;
        EVP_PKEY* pKey = nullptr;
        ~Last() { EVP_PKEY_free(pKey); }
    };
    thread_local Last last;
    // A null key counts as a miss, so input that failed to decode is tried again. The flag is
    // compared too because it selects the decoder for the bytes.
    if (last.pKey == nullptr || last.der != der || last.bCertificate != bCertificate) {
        EVP_PKEY_free(last.pKey);
        last.pKey = DecodePublicKey(der, bCertificate);
        last.der = der;
        last.bCertificate = bCertificate;
    }
    // The cache keeps its own reference and the caller gets a second one, so the caller's free
    // leaves the cached key alive.
    if (last.pKey != nullptr) {
        EVP_PKEY_up_ref(last.pKey);
    }
    return last.pKey;
}

// RC4 and MD5, fetched once per process (a fetch takes the library's locks).
EVP_CIPHER* Rc4Cipher() {
    static EVP_CIPHER* const pRc4 = [] {
        // RC4 can be fetched only after the legacy provider is loaded.
        LoadProviders();
        return EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    }();
    return pRc4;
}

const EVP_MD* Md5Digest() {
    static EVP_MD* const pMd5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return pMd5;
}

// Encrypts with PKCS #1 type 2 padding in two calls: the first, with a null output, gives the
// buffer size, and the second writes the block and its actual length. Failure gives an empty
// result.
Bytes RsaEncrypt(EVP_PKEY* pKey, const Bytes& plain) {
    Bytes out;
    EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new(pKey, nullptr);
    size_t nOut = 0;
    if (pContext != nullptr && EVP_PKEY_encrypt_init(pContext) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(pContext, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_encrypt(pContext, nullptr, &nOut, U(plain), plain.size()) > 0) {
        out.resize(nOut);
        if (EVP_PKEY_encrypt(pContext, reinterpret_cast<unsigned char*>(out.data()), &nOut,
                             U(plain), plain.size()) > 0) {
            out.resize(nOut);
        } else {
            out.clear();
        }
    }
    EVP_PKEY_CTX_free(pContext);
    return out;
}

// A file that can't be opened gives an empty string, which MakeTestKeys takes as failure.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

Bytes Md5(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, Md5Digest(), nullptr);
    return Bytes(reinterpret_cast<char*>(digest), n);
}

Bytes RandomBytes(size_t n) {
    Bytes out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
    return out;
}

bool MakeTestKeys(const std::string& directory, Bytes* pKeyDer, Bytes* pCertificateDer, int nBits) {
    const std::string key = directory + "/ssl_key.der";
    const std::string pem = directory + "/ssl_key.pem";
    const std::string certificate = directory + "/ssl_cert.der";
    // The first command writes the key unencrypted (-nodes), so nothing prompts for a passphrase;
    // the second runs only if the first succeeded and turns that PEM key into PKCS #8 DER. The PEM
    // file stays in the directory.
    const std::string command =
        "openssl req -x509 -newkey rsa:" + std::to_string(nBits) + " -nodes -keyout '" + pem +
        "' -outform DER -out '" + certificate +
        "' -subj /CN=localhost -days 2 2>/dev/null && openssl pkcs8 -topk8 -nocrypt -in '" + pem +
        "' -outform DER -out '" + key + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    *pKeyDer = ReadFileBytes(key);
    *pCertificateDer = ReadFileBytes(certificate);
    return !pKeyDer->empty() && !pCertificateDer->empty();
}

// The two RC4 streams. Each context keeps its keystream position from one record to the next, so
// sealed records must pass through in order and once each.
struct Ssl2Client::Ciphers {
    EVP_CIPHER_CTX* pEncrypt = nullptr;
    EVP_CIPHER_CTX* pDecrypt = nullptr;
    ~Ciphers() {
        EVP_CIPHER_CTX_free(pEncrypt);
        EVP_CIPHER_CTX_free(pDecrypt);
    }
};

Ssl2Client::Ssl2Client() : m_pCiphers(new Ciphers) {
    LoadProviders();
}

Ssl2Client::~Ssl2Client() {
    delete m_pCiphers;
}

bool Ssl2Client::Connect(UINT nPort) {
    return m_socket.Connect(nPort);
}

Bytes Ssl2Client::HelloMessage(const Bytes& cipherSpecs, const Bytes& sessionId,
                               const Bytes& challenge) {
    // The explicit length keeps the zero byte inside the literal. The fixed part is 9 bytes: type
    // 1, version 00 02 and three lengths; with one cipher spec, no session id and a 16-byte
    // challenge the message is 9 + 3 + 0 + 16 = 28 bytes.
    return Bytes("\x01\x00\x02", 3) + Word(cipherSpecs.size()) + Word(sessionId.size()) +
           Word(challenge.size()) + cipherSpecs + sessionId + challenge;
}

bool Ssl2Client::SendClientHello(const Bytes& cipherSpecs, const Bytes& sessionId,
                                 const Bytes& challenge) {
    // Kept because DeriveKeys hashes the challenge and ReadServerVerify expects it back.
    m_challenge = challenge.empty() ? RandomBytes(16) : challenge;
    return SendData(HelloMessage(cipherSpecs, sessionId, m_challenge));
}

bool Ssl2Client::ReadServerHello(Ssl2ServerHello* pHello) {
    Bytes head;
    // The fixed part is 11 bytes: type, hit flag, certificate type, a two-byte version and three
    // two-byte lengths for the fields that follow in the same order.
    if (!ReadData(11, &head) || head[0] != 4) {
        return false;
    }
    Ssl2ServerHello hello;
    hello.nHit = static_cast<unsigned char>(head[1]);
    hello.nCertificateType = static_cast<unsigned char>(head[2]);
    hello.nVersion = static_cast<int>(GetWord(head, 3));
    const size_t nCertificate = GetWord(head, 5);
    const size_t nSpecs = GetWord(head, 7);
    const size_t nConnection = GetWord(head, 9);
    if (!ReadData(nCertificate, &hello.certificate) || !ReadData(nSpecs, &hello.cipherSpecs) ||
        !ReadData(nConnection, &hello.connectionId)) {
        return false;
    }
    // Stored only when the whole message has arrived, so a failed read leaves the previous hello
    // in place.
    m_hello = hello;
    if (pHello != nullptr) {
        *pHello = hello;
    }
    return true;
}

bool Ssl2Client::SendClientMasterKey(const Ssl2ServerHello& hello, const MasterKeyShape& shape) {
    const Bytes secret = RandomBytes(16);
    // The master key is the part sent in clear followed by the 16 secret bytes, of which only the
    // latter are encrypted. With the default empty clearKey the secret is the whole key.
    m_session.masterKey = shape.clearKey + secret;
    EVP_PKEY* pKey = shape.otherKeyDer.empty() ? PublicKeyOf(hello.certificate, true)
                                               : PublicKeyOf(shape.otherKeyDer, false);
    if (pKey == nullptr) {
        return false;
    }
    Bytes encrypted;
    if (shape.bBadBlock) {
        // A type 1 block in place of type 2: the right size, but no encryption block.
        const size_t nModulus = static_cast<size_t>(EVP_PKEY_get_size(pKey));
        // For a 1024-bit key the block is 2 + 109 + 1 + 16 = 128 bytes. Encryption without padding
        // needs input exactly as long as the modulus, and the leading zero byte keeps its value
        // below the modulus.
        Bytes block = Bytes("\x00\x01", 2) + Bytes(nModulus - 3 - secret.size(), '\xff') +
                      Bytes(1, '\0') + secret;
        EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new(pKey, nullptr);
        size_t nOut = nModulus;
        encrypted.resize(nModulus);
        EVP_PKEY_encrypt_init(pContext);
        EVP_PKEY_CTX_set_rsa_padding(pContext, RSA_NO_PADDING);
        EVP_PKEY_encrypt(pContext, reinterpret_cast<unsigned char*>(encrypted.data()), &nOut,
                         U(block), block.size());
        EVP_PKEY_CTX_free(pContext);
    } else {
        encrypted = RsaEncrypt(pKey, secret);
    }
    EVP_PKEY_free(pKey);
    Bytes message = Bytes(1, '\x02') + shape.cipherKind + Word(shape.clearKey.size()) +
                    Word(encrypted.size()) + Word(shape.keyArg.size()) + shape.clearKey +
                    encrypted + shape.keyArg;
    // Cuts the message before framing, so the record header states the shortened length and the
    // record itself stays well formed; RecordShape::nCut cuts the framed record instead.
    if (shape.nCut < message.size()) {
        message.resize(shape.nCut);
    }
    return SendRecord(message);
}

// Hashes the master key, a digit, the challenge and the connection id: "0" gives the read key and
// "1" the write key. Each MD5 result is 16 bytes, RC4's default key length. The old contexts are
// freed first, so a second call starts fresh streams, but the sequence numbers run on.
void Ssl2Client::DeriveKeys() {
    const Bytes& master = m_session.masterKey;
    m_readSecret = Md5(master + "0" + m_challenge + m_hello.connectionId);
    m_writeSecret = Md5(master + "1" + m_challenge + m_hello.connectionId);
    EVP_CIPHER_CTX_free(m_pCiphers->pEncrypt);
    EVP_CIPHER_CTX_free(m_pCiphers->pDecrypt);
    m_pCiphers->pEncrypt = EVP_CIPHER_CTX_new();
    m_pCiphers->pDecrypt = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(m_pCiphers->pEncrypt, Rc4Cipher(), nullptr, U(m_writeSecret), nullptr);
    EVP_DecryptInit_ex(m_pCiphers->pDecrypt, Rc4Cipher(), nullptr, U(m_readSecret), nullptr);
    m_bKeys = true;
}

// Expects type 5 and the challenge echoed back. With keys active the record must also pass its MAC
// check, so success shows that both sides derived the same read key.
bool Ssl2Client::ReadServerVerify() {
    Bytes verify;
    return ReadData(1 + m_challenge.size(), &verify) && verify[0] == 5 &&
           verify.substr(1) == m_challenge;
}

bool Ssl2Client::ReadServerFinished() {
    Bytes finished;
    if (!ReadData(17, &finished) || finished[0] != 6) {
        return false;
    }
    // The 16 bytes after the type replace the session id, while the master key stays; together
    // they are what a later Handshake needs to resume.
    m_session.sessionId = finished.substr(1);
    return true;
}

bool Ssl2Client::SendClientFinished(const Bytes& connectionId) {
    return SendRecord(Bytes(1, '\x03') + connectionId);
}

bool Ssl2Client::Handshake(const Ssl2Session& session) {
    if (!SendClientHello(Bytes("\x01\x00\x80", 3), session.sessionId) ||
        !ReadServerHello(nullptr)) {
        return false;
    }
    // On a hit the server knows the session id, so the saved master key is reused and no
    // master-key message is sent. Otherwise SendClientMasterKey sets a new one. Either way it must
    // be in m_session before DeriveKeys.
    if (m_hello.nHit == 1) {
        m_session = session;
    } else if (!SendClientMasterKey(m_hello)) {
        return false;
    }
    DeriveKeys();
    if (!SendClientFinished(m_hello.connectionId)) {
        return false;
    }
    return ReadServerVerify() && ReadServerFinished();
}

// The MAC covers the write key, the data with its padding and the sequence number; MAC and body
// are then encrypted together. Padding is appended in the two-byte form as well, though that
// header has no field for its length.
bool Ssl2Client::SendRecord(const Bytes& data, const RecordShape& shape) {
    Bytes body = data + Bytes(static_cast<size_t>(shape.nPadding), '\0');
    if (m_bKeys) {
        Bytes mac = Md5(m_writeSecret + body + Sequence(m_nWriteSequence));
        // Flipped after hashing and before encryption, so the record still decrypts but its MAC
        // does not match.
        if (shape.nFlipMacByte >= 0) {
            mac[static_cast<size_t>(shape.nFlipMacByte)] ^= 0x01;
        }
        Bytes plain = mac + body;
        body.resize(plain.size());
        int nOut = 0;
        EVP_EncryptUpdate(m_pCiphers->pEncrypt, reinterpret_cast<unsigned char*>(body.data()),
                          &nOut, U(plain), static_cast<int>(plain.size()));
    }
    // A negative delta wraps as size_t and the addition wraps back: 20 with -1 gives 19.
    const size_t nLength = body.size() + static_cast<size_t>(shape.nLengthDelta);
    Bytes header;
    // The escape bit 0x40 exists only in the three-byte form, so bEscape selects that form too.
    // Its length has 14 bits, against 15 in the two-byte form, whose top bit is set to mark it.
    if (shape.bThreeByte || shape.bEscape) {
        header = Bytes{static_cast<char>(((nLength >> 8) & 0x3F) | (shape.bEscape ? 0x40 : 0)),
                       static_cast<char>(nLength & 0xFF), static_cast<char>(shape.nPadding)};
    } else {
        header = Bytes{static_cast<char>(0x80 | ((nLength >> 8) & 0x7F)),
                       static_cast<char>(nLength & 0xFF)};
    }
    Bytes record = header + body;
    if (shape.nCut < record.size()) {
        record.resize(shape.nCut);
    }
    // Plaintext records count as well. In a full handshake the hello is 0 and the master-key
    // message 1, so the first sealed record is MACed with 2.
    ++m_nWriteSequence;
    return m_socket.Send(record);
}

bool Ssl2Client::SendData(const Bytes& data, size_t nPiece) {
    // The last piece may be shorter, and empty data sends no record. A default piece of 16000
    // bytes with its 16-byte MAC stays below the 32767 that a two-byte header can state.
    for (size_t i = 0; i < data.size(); i += nPiece) {
        if (!SendRecord(data.substr(i, nPiece))) {
            return false;
        }
    }
    return true;
}

bool Ssl2Client::RawBytes(size_t n, DWORD dwTimeout) {
    const ULONGLONG nStart = GetTickCount64();
    // From here n is an offset into m_raw. If more must be read, the consumed front is dropped
    // first: with m_nRawStart and size both 20, a request for 2 becomes 22, then 2 again after the
    // erase.
    n += m_nRawStart;
    if (m_raw.size() < n && m_nRawStart > 0) {
        m_raw.erase(0, m_nRawStart);
        n -= m_nRawStart;
        m_nRawStart = 0;
    }
    while (m_raw.size() < n) {
        const size_t nHave = m_raw.size();
        // Only what the record needs: bytes after it stay with the socket (Socket() reads them).
        const size_t nRoom = n - nHave;
        m_raw.resize(nHave + nRoom);
        const ULONGLONG nElapsed = GetTickCount64() - nStart;
        const int nRead = nElapsed >= dwTimeout
                              ? -1
                              : m_socket.ReadSome(m_raw.data() + nHave, nRoom,
                                                  static_cast<DWORD>(dwTimeout - nElapsed));
        // Trims the buffer to what really arrived. Bytes received before a failure stay in m_raw,
        // so a later call can go on from them.
        m_raw.resize(nHave + static_cast<size_t>(nRead > 0 ? nRead : 0));
        if (nRead <= 0) {
            return false;
        }
    }
    return true;
}

bool Ssl2Client::ReadRecord(DWORD dwTimeout) {
    if (!RawBytes(2, dwTimeout)) {
        return false;
    }
    size_t nLength;
    size_t nPadding = 0;
    size_t nHeader = 2;
    const unsigned char b0 = static_cast<unsigned char>(m_raw[m_nRawStart]);
    const unsigned char b1 = static_cast<unsigned char>(m_raw[m_nRawStart + 1]);
    // A set top bit means a two-byte header. Otherwise a third byte gives the padding, which the
    // length includes: 00 18 07 is a 24-byte body with 7 bytes of padding, leaving 1 data byte
    // after a 16-byte MAC.
    if ((b0 & 0x80) != 0) {
        nLength = ((b0 & 0x7Fu) << 8) | b1;
    } else {
        nLength = ((b0 & 0x3Fu) << 8) | b1;
        if (!RawBytes(3, dwTimeout)) {
            return false;
        }
        nPadding = static_cast<unsigned char>(m_raw[m_nRawStart + 2]);
        nHeader = 3;
    }
    if (!RawBytes(nHeader + nLength, dwTimeout)) {
        return false;
    }
    // The record is opened where it lies in the raw bytes.
    unsigned char* const pBody =
        reinterpret_cast<unsigned char*>(m_raw.data() + m_nRawStart) + nHeader;
    // Moved on before the checks, so a record that fails its MAC is consumed but not counted.
    // pBody stays valid because nothing below changes m_raw.
    m_nRawStart += nHeader + nLength;
    size_t nSkip = 0;
    if (m_bKeys) {
        int nOut = 0;
        EVP_DecryptUpdate(m_pCiphers->pDecrypt, pBody, &nOut, pBody, static_cast<int>(nLength));
        // Keeps the subtractions below from wrapping when a sealed record is too short for its MAC
        // and padding.
        if (nLength < kMacLength + nPadding) {
            return false;
        }
        const Bytes sequence = Sequence(m_nReadSequence);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int nMac = 0;
        EVP_MD_CTX* pDigest = EVP_MD_CTX_new();
        const bool bDigest =
            pDigest != nullptr && EVP_DigestInit_ex(pDigest, Md5Digest(), nullptr) > 0 &&
            EVP_DigestUpdate(pDigest, m_readSecret.data(), m_readSecret.size()) > 0 &&
            EVP_DigestUpdate(pDigest, pBody + kMacLength, nLength - kMacLength) > 0 &&
            EVP_DigestUpdate(pDigest, sequence.data(), sequence.size()) > 0 &&
            EVP_DigestFinal_ex(pDigest, mac, &nMac) > 0;
        EVP_MD_CTX_free(pDigest);
        if (!bDigest || nMac != kMacLength || std::memcmp(mac, pBody, kMacLength) != 0) {
            return false;
        }
        nSkip = kMacLength;
    }
    ++m_nReadSequence;
    ++m_nRecordsRead;
    m_pending.append(reinterpret_cast<const char*>(pBody) + nSkip, nLength - nSkip - nPadding);
    return true;
}

// A message may span records, and bytes left over serve the next read. On failure *pOut is
// untouched and the queued data stays. The time-out is passed on for each record, not for the call
// as a whole.
bool Ssl2Client::ReadData(size_t n, Bytes* pOut, DWORD dwTimeout) {
    while (m_pending.size() < n) {
        if (!ReadRecord(dwTimeout)) {
            return false;
        }
    }
    *pOut = m_pending.substr(0, n);
    m_pending.erase(0, n);
    return true;
}

bool Ssl2Client::ReadUntil(const std::string& marker, Bytes* pOut, DWORD dwTimeout) {
    size_t nAt;
    // The search starts again from the front after each record, so a marker split between two
    // records is found.
    while ((nAt = m_pending.find(marker)) == std::string::npos) {
        if (!ReadRecord(dwTimeout)) {
            return false;
        }
    }
    return ReadData(nAt + marker.size(), pOut, dwTimeout);
}

bool Ssl2Client::ReadHttpResponse(Bytes* pOut, DWORD dwTimeout) {
    Bytes head;
    if (!ReadUntil("\r\n\r\n", &head, dwTimeout)) {
        return false;
    }
    size_t nLength = 0;
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t nAt = lower.find("content-length:");
    if (nAt != std::string::npos) {
        // The lower-case copy has the same offsets as head, so the number is parsed from head, 15
        // characters on, past "content-length:". Without that header the length stays 0 and the
        // body is empty.
        nLength = std::strtoul(head.c_str() + nAt + 15, nullptr, 10);
    }
    Bytes body;
    if (!ReadData(nLength, &body, dwTimeout)) {
        return false;
    }
    *pOut = head + body;
    return true;
}

}  // namespace test_support
