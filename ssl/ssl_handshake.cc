// CSslLayer::ServerHandshake: the server side of the SSL 2.0 handshake (RSA key exchange, the one
// cipher kind of g_SslCipherTable, sessions resumed from g_SslSessionCache, no client
// certificates).
#include <cstring>
#include <vector>

#include "crypto/choosers.h"
#include "crypto/crypto_status.h"
#include "crypto/info_types.h"
#include "platform/random.h"
#include "platform/secure_zero.h"
#include "server/connection_stream.h"
#include "ssl/prepared_key.h"
#include "ssl/session_cache.h"
#include "ssl/ssl_codes.h"
#include "ssl/ssl_layer.h"

using namespace security::ssl;

namespace {

enum MessageType : BYTE {
    kClientHello = 1,
    kClientMasterKey = 2,
    kClientFinished = 3,
    kServerHello = 4,
    kServerVerify = 5,
    kServerFinished = 6,
};

constexpr int kIdLength = 16;
constexpr int kMasterKeyArea = 256;
constexpr int kMasterKeyLength = 16;  // what RC4 128 takes from the secret part

WORD GetWord(const BYTE* p) {
    return static_cast<WORD>((p[0] << 8) | p[1]);
}

void PutWord(BYTE* p, unsigned int n) {
    p[0] = static_cast<BYTE>(n >> 8);
    p[1] = static_cast<BYTE>(n);
}

BOOL IsTableKind(const BYTE* pKind) {
    for (const BYTE* p = g_SslCipherTable; *p != 0; p += 3) {  // a kind never starts with 0
        if (std::memcmp(p, pKind, 3) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// A byte string of n bytes read in full, or the message's code.
CByteString Sized(int n) {
    CByteString bytes;
    bytes.Allocate(n);
    bytes.m_nLength = n;
    return bytes;
}

}  // namespace

ULONGLONG CSslLayer::ListenerKey() const {
    return SslListenerKey(m_pConnection->GetLocalAddress(), m_pConnection->GetLocalPort());
}

void CSslLayer::ReadMessage(void* pBuffer, int nLength, int nCode) {
    if (nLength > 0 && m_pConnection->ReadExact(pBuffer, nLength) != nLength) {
        throw nCode;
    }
}

void CSslLayer::WriteMessage(const void* pData, int nLength, int nCode) {
    if (nLength > 0 && m_pConnection->WriteBlock(pData, nLength, TRUE) < 0) {
        throw nCode;
    }
}

void CSslLayer::ReadClientMasterKey(CSslSessionEntry& entry, CRandomAlgorithm& random,
                                    ULONGLONG nListener) {
    BYTE type = 0;
    ReadMessage(&type, 1, kClientMasterKeyFailed);
    if (type != kClientMasterKey) {
        throw kClientMasterKeyFailed;
    }
    BYTE header[9];
    ReadMessage(header, sizeof(header), kClientMasterKeyFailed);
    // Judged on the header alone, before anything is decrypted: only the table's kinds, no
    // clear key, no key argument and exactly one RSA block.
    if (!IsTableKind(header)) {
        throw kCipherKindRefused;
    }
    const int nClear = GetWord(header + 3);
    const int nEncrypted = GetWord(header + 5);
    const int nKeyArg = GetWord(header + 7);
    if (nClear != 0 || nKeyArg != 0 || nEncrypted != static_cast<int>(m_nModulusLength) ||
        nEncrypted > kMasterKeyArea) {
        throw kClientMasterKeyFailed;
    }
    CByteString encrypted = Sized(nEncrypted);
    ReadMessage(encrypted.m_pData, nEncrypted, kClientMasterKeyFailed);
    std::memcpy(entry.m_CipherKind, header, 3);
    entry.m_KeyArg.Free();

    // The stand-in secret is drawn first, so that a block that does not decrypt and one that
    // does take the same road: both go on to CLIENT-FINISHED, where a wrong secret fails.
    BYTE standIn[kMasterKeyLength];
    random.Check(GenerateRandomBytes(random.Object(), standIn, sizeof(standIn), nullptr));

    CSslByteString area;
    area.Allocate(kMasterKeyArea);
    // Taken after the last read: the fiber runs the operation on this thread without a pause.
    security::ssl::PreparedKey& key = security::ssl::ThreadPreparedKey(nListener, m_PrivateKey);
    unsigned int nRecovered = 0;
    const int nStatus = key.Decrypt(area.m_pData, &nRecovered, kMasterKeyArea, encrypted.m_pData,
                                    static_cast<unsigned int>(nEncrypted));
    const bool bBadBlock = security::ssl::IsBadBlock(nStatus);
    if (nStatus != 0 && !bBadBlock) {
        throw static_cast<security::CryptoStatus>(nStatus);
    }
    if (bBadBlock || nRecovered != kMasterKeyLength) {
        entry.m_MasterKey.Assign(standIn, kMasterKeyLength);
    } else {
        entry.m_MasterKey.Assign(area.m_pData, kMasterKeyLength);
    }
    platform::SecureZero(standIn, sizeof(standIn));
}

void CSslLayer::ServerHandshake() {
    // 1. The handshake's own generator, seeded from the kernel.
    CRandomAlgorithm random;
    random.Check(CreateAlgorithmObject(random.Slot()));
    random.Check(SetAlgorithmInfo(random.Object(), Md5RandomInfo, nullptr));
    random.Check(RandomInit(random.Object(), kSslChooser, nullptr));
    {
        BYTE seed[32];
        if (!platform::FillRandom(seed, sizeof(seed))) {
            throw security::CryptoStatus::kRandomNotInitialised;
        }
        const int nStatus = RandomUpdate(random.Object(), seed, sizeof(seed), nullptr);
        platform::SecureZero(seed, sizeof(seed));
        random.Check(nStatus);
    }
    if (m_pConnection == nullptr) {
        return;
    }
    // The site's key, ready on this thread, before the first message: a key the toolkit
    // refuses ends the connection before any byte is sent.
    const ULONGLONG nListener = ListenerKey();
    m_nModulusLength = security::ssl::ThreadPreparedKey(nListener, m_PrivateKey).ModulusLength();

    // 2. CLIENT-HELLO.
    BYTE type = 0;
    ReadMessage(&type, 1, kClientHelloFailed);
    if (type != kClientHello) {
        throw kClientHelloFailed;
    }
    BYTE hello[8];
    ReadMessage(hello, sizeof(hello), kClientHelloFailed);
    const int nSpecs = GetWord(hello + 2);
    const int nSessionId = GetWord(hello + 4);
    const int nChallenge = GetWord(hello + 6);
    if (nSpecs == 0 || nSpecs % 3 != 0) {
        throw kBadCipherSpecs;
    }
    if (nSessionId != 0 && nSessionId != kIdLength) {
        throw kServerHelloFailed;
    }
    CByteString specs = Sized(nSpecs);
    ReadMessage(specs.m_pData, nSpecs, kClientHelloFailed);
    CByteString sessionId = Sized(nSessionId);
    ReadMessage(sessionId.m_pData, nSessionId, kClientHelloFailed);
    CByteString challenge = Sized(nChallenge);
    ReadMessage(challenge.m_pData, nChallenge, kClientHelloFailed);

    // 3. The client's kinds that we take, in its order (a kind listed twice stays twice).
    std::vector<BYTE> selected;
    for (int i = 0; i < nSpecs; i += 3) {
        if (IsTableKind(specs.m_pData + i)) {
            selected.insert(selected.end(), specs.m_pData + i, specs.m_pData + i + 3);
        }
    }

    // 4. SERVER-HELLO, with a new connection id; a cached session is resumed.
    CByteString connectionId = Sized(kIdLength);
    random.Check(GenerateRandomBytes(random.Object(), connectionId.m_pData, kIdLength, nullptr));
    CSslSessionEntry entry;
    const BOOL bHit =
        nSessionId == kIdLength && g_SslSessionCache.Lookup(nListener, sessionId, entry);
    try {
        const BYTE serverHello = kServerHello;
        WriteMessage(&serverHello, 1, kServerHelloFailed);
        BYTE head[10] = {static_cast<BYTE>(bHit ? 1 : 0), 1, 0x00, 0x02};
        if (!bHit) {
            PutWord(head + 4, static_cast<unsigned int>(m_Certificate.m_nLength));
            PutWord(head + 6, static_cast<unsigned int>(selected.size()));
        }
        PutWord(head + 8, kIdLength);
        WriteMessage(head, sizeof(head), kServerHelloFailed);
        if (!bHit) {
            WriteMessage(m_Certificate.m_pData, m_Certificate.m_nLength, kServerHelloFailed);
            WriteMessage(selected.data(), static_cast<int>(selected.size()), kServerHelloFailed);
            // A new session id: the process's next session number (little-endian), 12 random bytes.
            sessionId = Sized(kIdLength);
            const DWORD dwNumber = g_SslSessionCache.NextSessionNumber();
            for (int i = 0; i < 4; ++i) {
                sessionId.m_pData[i] = static_cast<BYTE>(dwNumber >> (8 * i));
            }
            random.Check(GenerateRandomBytes(random.Object(), sessionId.m_pData + 4, kIdLength - 4,
                                             nullptr));
        }
        WriteMessage(connectionId.m_pData, kIdLength, kServerHelloFailed);
        m_pConnection->Flush();

        // 5. CLIENT-MASTER-KEY for a new session.
        if (!bHit) {
            ReadClientMasterKey(entry, random, nListener);
        }

        // 6. From here on records are enciphered.
        DeriveKeys(entry.m_CipherKind, entry.m_MasterKey, entry.m_KeyArg, challenge, connectionId);

        // 7. SERVER-VERIFY and SERVER-FINISHED.
        const BYTE serverVerify = kServerVerify;
        WriteMessage(&serverVerify, 1, kClientFinishedMissing);
        WriteMessage(challenge.m_pData, nChallenge, kClientFinishedMissing);
        m_pConnection->Flush(TRUE);  // SERVER-FINISHED follows at once: one segment for both
        const BYTE serverFinished = kServerFinished;
        WriteMessage(&serverFinished, 1, kClientMasterKeyFailed);
        WriteMessage(sessionId.m_pData, kIdLength, kClientMasterKeyFailed);
        m_pConnection->Flush();

        // 8. CLIENT-FINISHED: the connection id, compared in constant time.
        type = 0;
        ReadMessage(&type, 1, kClientFinishedMissing);
        if (type != kClientFinished) {
            throw kClientFinishedMissing;
        }
        BYTE finished[kIdLength];
        ReadMessage(finished, kIdLength, kClientFinishedWrong);
        if (!ConstantTimeEqual(finished, connectionId.m_pData, kIdLength)) {
            throw kClientFinishedWrong;
        }
    } catch (...) {
        if (bHit) {
            g_SslSessionCache.Remove(nListener, sessionId);  // a failed resumption ends the session
        }
        throw;
    }

    // 9. A new session becomes resumable only now.
    if (!bHit) {
        g_SslSessionCache.Store(nListener, sessionId, entry);
    }
}
