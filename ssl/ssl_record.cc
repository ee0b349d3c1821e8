// The record layer and the key derivation of CSslLayer (the handshake is in ssl_handshake.cc).
#include <cstring>

#include "crypto/choosers.h"
#include "crypto/info_types.h"
#include "server/connection_stream.h"
#include "ssl/ssl_codes.h"
#include "ssl/ssl_layer.h"

using namespace security::ssl;

// The zero byte ends the walk of the handshake's table search, which steps by three and tests the
// first byte of each kind. DeriveKeys accepts the first kind only, so a kind added here also needs
// its own key setup there.
const BYTE g_SslCipherTable[4] = {0x01, 0x00, 0x80, 0x00};

namespace {

// The length of an MD5 digest. It sizes the record MAC and also the secrets KeyMaterial makes,
// which serve as RC4 keys.
constexpr unsigned int kMacLength = 16;

}  // namespace

CSslLayer::CSslLayer(CConnectionStream* pConnection) : m_pConnection(pConnection) {}

CSslLayer::~CSslLayer() = default;

void CSslLayer::SetCertificate(const CByteString& certificate) {
    m_Certificate.Assign(certificate.m_pData, certificate.m_nLength);
}

void CSslLayer::SetPrivateKey(const CByteString& key) {
    // Decoded when the handshake needs it, from the thread's prepared keys (ssl/prepared_key.h).
    m_PrivateKey.Assign(key.m_pData, key.m_nLength);
}

// Starts the digest afresh on each call, so nothing left from an earlier use enters the MAC. pMac
// must have room for 16 bytes. Sequence number 0x102 is hashed as 00 00 01 02. The digest object
// exists only once DeriveKeys has run.
void CSslLayer::ComputeMac(const CByteString& secret, const BYTE* pData, unsigned int nData,
                           DWORD dwSequence, BYTE* pMac) {
    const BYTE sequence[4] = {static_cast<BYTE>(dwSequence >> 24),
                              static_cast<BYTE>(dwSequence >> 16),
                              static_cast<BYTE>(dwSequence >> 8), static_cast<BYTE>(dwSequence)};
    CAlgorithmObject* const pDigest = m_Digest.Object();
    m_Digest.Check(DigestInit(pDigest, nullptr, kSslChooser, nullptr));
    m_Digest.Check(DigestUpdate(pDigest, secret.m_pData,
                                static_cast<unsigned int>(secret.m_nLength), nullptr));
    m_Digest.Check(DigestUpdate(pDigest, pData, nData, nullptr));
    m_Digest.Check(DigestUpdate(pDigest, sequence, sizeof(sequence), nullptr));
    unsigned int nMac = 0;
    m_Digest.Check(DigestFinal(pDigest, pMac, &nMac, kMacLength, nullptr));
}

// Reads the header, checks the lengths, then reads the body and, once the cipher is active,
// deciphers it and checks its MAC. Only a missing header returns -1; a failure after that is
// thrown. The source is emptied before the body is read and its bounds are set last, after the MAC
// has matched.
int CSslLayer::ReadRecord() {
    BYTE header[3];
    if (m_pConnection->ReadRaw(header, 2) < 2) {
        return -1;
    }
    // An SSL 3.0 or TLS hello (a handshake record of version 3) as the first bytes: refused at
    // once, rather than read as a 5,635-byte SSL 2.0 record.
    if (m_dwReadSequence == 0 && m_wMacSize == 0 && header[0] == 0x16 && header[1] == 0x03) {
        // The test holds only for the first record, still in clear: later on, the same two bytes
        // can be the header of an ordinary padded record.
        throw kClientHelloFailed;
    }
    unsigned int nLength;
    unsigned int nPadding = 0;
    if ((header[0] & 0x80) != 0) {
        // The two-byte form carries 15 bits of length: 80 15 means 21 bytes, which under an active
        // cipher are 16 of MAC and 5 of data.
        nLength = ((header[0] & 0x7Fu) << 8) | header[1];
    } else {
        if ((header[0] & 0x40) != 0) {
            throw kEscapeRecord;
        }
        nLength = ((header[0] & 0x3Fu) << 8) | header[1];
        if (m_pConnection->ReadRaw(&header[2], 1) < 1) {
            throw kPaddingByteMissing;
        }
        // The third header byte counts the padding at the end of the body. It is not itself part
        // of nLength, which has 14 bits in this form.
        nPadding = header[2];
    }
    // Keeps the unsigned subtractions below from wrapping. Equality passes: a 16-byte record
    // holding just a MAC yields 0 bytes of data.
    if (m_wMacSize + nPadding > nLength) {
        throw kRecordTooShort;
    }
    // The record is read and opened where its data will be read from: the stream's secure read
    // source, which holds the largest record (32767 bytes).
    COverlappedBuffer* const pSource = m_pConnection->m_pSslReadBuffer.get();
    pSource->Empty();
    BYTE* const pRecord = pSource->Storage();
    if (m_pConnection->ReadRaw(pRecord, static_cast<int>(nLength)) != static_cast<int>(nLength)) {
        throw kRecordTooShort;
    }
    if (m_wMacSize != 0) {
        unsigned int nOpened = 0;
        // Deciphers in place, MAC included. The RC4 key stream runs on from one record to the
        // next, with no new start per record, so records must be opened once each and in the order
        // they arrive.
        m_Decryptor.Check(DecryptUpdate(m_Decryptor.Object(), pRecord, &nOpened,
                                        CConnectionStream::SSL_READ_BUFFER_SIZE, pRecord, nLength,
                                        nullptr, nullptr));
        BYTE mac[kMacLength];
        // The MAC covers the padding as well as the data, so the padding is taken off only
        // afterwards.
        ComputeMac(m_ReadSecret, pRecord + m_wMacSize, nLength - m_wMacSize, m_dwReadSequence, mac);
        if (!ConstantTimeEqual(mac, pRecord, kMacLength)) {
            throw kBadMac;
        }
    }
    const int nData = static_cast<int>(nLength - m_wMacSize - nPadding);
    // Both fields are offsets into the storage: reading starts behind the MAC and ends before the
    // padding. With 21 bytes and no padding they are 16 and 21.
    pSource->m_nPosition = m_wMacSize;
    pSource->m_nLength = m_wMacSize + nData;
    // Clear records count too, so the first enciphered record does not start again at 0.
    // WriteRecord counts its side in the same way.
    ++m_dwReadSequence;
    return nData;
}

// Works backwards from the data: the MAC is placed directly before it, the header before the MAC,
// and the buffer's bounds are then widened to take in both. An empty buffer still makes a record,
// of a header and, under the cipher, a MAC.
int CSslLayer::WriteRecord(BOOL bMore) {
    COverlappedBuffer* const pRecord = m_pConnection->m_pWriteTarget;
    const unsigned int n = static_cast<unsigned int>(pRecord->GetDataLength());
    // Rounds MAC and data up to a multiple of the block size. The mask is 0 for RC4, so nothing is
    // added; with a mask of 7, 16 + 5 = 21 bytes would round to 24 and give 3.
    const BYTE nPadding = static_cast<BYTE>(
        ((m_wMacSize + n + m_bPaddingMask) & ~static_cast<unsigned int>(m_bPaddingMask)) -
        m_wMacSize - n);
    const unsigned int nTotal = m_wMacSize + n + nPadding;
    const unsigned int nHeader = nPadding == 0 ? 2 : 3;
    // The data lie after the buffer's room: MAC and header go in front of them.
    if (pRecord->m_nPosition < static_cast<int>(3 + kMacLength)) {
        throw kRecordTooShort;  // no room in front: not a record buffer of a secure stream
    }
    BYTE* const pData = pRecord->Storage() + pRecord->m_nPosition;
    BYTE* const pBody = pData - m_wMacSize;
    if (m_wMacSize != 0) {
        // MAC over data and padding, in front of them; then both are enciphered as one piece.
        ComputeMac(m_WriteSecret, pData, n + nPadding, m_dwWriteSequence, pBody);
        unsigned int nBody = 0;
        // Enciphers in place, after the MAC was computed over the clear bytes. As on the reading
        // side, the key stream continues across records, so they must be sent in the order they
        // were sealed.
        m_Encryptor.Check(EncryptUpdate(m_Encryptor.Object(), pBody, &nBody, 16383, pBody, nTotal,
                                        nullptr, nullptr));
    }
    BYTE* const pOut = pBody - nHeader;
    if (nPadding == 0) {
        pOut[0] = static_cast<BYTE>(0x80 | (nTotal >> 8));
        pOut[1] = static_cast<BYTE>(nTotal);
    } else {
        pOut[0] = static_cast<BYTE>((nTotal >> 8) & 0x3F);
        pOut[1] = static_cast<BYTE>(nTotal);
        pOut[2] = nPadding;
    }
    // With the data at 19 and 5 bytes long, the MAC starts at 3, a two-byte header at 1, and the
    // end is at 24.
    pRecord->m_nPosition = static_cast<int>(pOut - pRecord->m_pData);
    pRecord->m_nLength = static_cast<int>(pBody + nTotal - pRecord->m_pData);
    // Counted before the send, so a record whose send fails has used up its number.
    ++m_dwWriteSequence;
    // Sent from this buffer; the stream goes on with its other one.
    if (m_pConnection->FlushWriteBuffer(bMore) < 0) {
        return -1;
    }
    return static_cast<int>(nHeader + nTotal);
}

// Does not start the digest itself: the first call relies on the DigestInit in DeriveKeys, the
// second on the state DigestFinal leaves behind. The order of the four updates fixes the result,
// and the client must hash the same bytes to reach the same keys.
void CSslLayer::KeyMaterial(char chIndex, const CByteString& masterKey,
                            const CByteString& challenge, const CByteString& connectionId,
                            CByteString& secret) {
    CAlgorithmObject* const pDigest = m_Digest.Object();
    const BYTE index = static_cast<BYTE>(chIndex);
    m_Digest.Check(DigestUpdate(pDigest, masterKey.m_pData,
                                static_cast<unsigned int>(masterKey.m_nLength), nullptr));
    m_Digest.Check(DigestUpdate(pDigest, &index, 1, nullptr));
    m_Digest.Check(DigestUpdate(pDigest, challenge.m_pData,
                                static_cast<unsigned int>(challenge.m_nLength), nullptr));
    m_Digest.Check(DigestUpdate(pDigest, connectionId.m_pData,
                                static_cast<unsigned int>(connectionId.m_nLength), nullptr));
    secret.Allocate(kMacLength);
    unsigned int nSecret = 0;
    m_Digest.Check(DigestFinal(pDigest, secret.m_pData, &nSecret, kMacLength, nullptr));
    secret.m_nLength = static_cast<int>(nSecret);
}

// Creates the toolkit objects, makes one secret per direction from the master key, and starts a
// cipher with each. A failure on the way throws with m_wMacSize as it was, so a layer still in
// clear stays so.
void CSslLayer::DeriveKeys(const BYTE* pCipherKind, const CByteString& masterKey,
                           const CByteString& /*keyArg: not used by RC4 128*/,
                           const CByteString& challenge, const CByteString& connectionId) {
    m_Encryptor.Check(CreateAlgorithmObject(m_Encryptor.Slot()));
    m_Decryptor.Check(CreateAlgorithmObject(m_Decryptor.Slot()));
    m_Digest.Check(CreateAlgorithmObject(m_Digest.Slot()));
    m_WriteKey.Check(CreateKeyObject(m_WriteKey.Slot()));
    m_ReadKey.Check(CreateKeyObject(m_ReadKey.Slot()));
    m_Digest.Check(SetAlgorithmInfo(m_Digest.Object(), Md5DigestInfo, nullptr));
    m_Digest.Check(DigestInit(m_Digest.Object(), nullptr, kSslChooser, nullptr));
    if (std::memcmp(pCipherKind, g_SslCipherTable, 3) != 0) {
        throw kCipherKindRefused;
    }
    KeyMaterial('0', masterKey, challenge, connectionId, m_WriteSecret);
    // The item points at the secret's own bytes. The same 16 bytes are the RC4 key and, in
    // ComputeMac, the MAC secret, so m_WriteSecret has to stay for the life of the connection.
    CryptoItem writeItem{m_WriteSecret.m_pData, static_cast<unsigned int>(m_WriteSecret.m_nLength)};
    m_WriteKey.Check(SetKeyInfo(m_WriteKey.Object(), KeyBytesInfo, &writeItem));
    KeyMaterial('1', masterKey, challenge, connectionId, m_ReadSecret);
    CryptoItem readItem{m_ReadSecret.m_pData, static_cast<unsigned int>(m_ReadSecret.m_nLength)};
    m_ReadKey.Check(SetKeyInfo(m_ReadKey.Object(), KeyBytesInfo, &readItem));
    m_wBlockSize = 1;
    m_Encryptor.Check(SetAlgorithmInfo(m_Encryptor.Object(), Rc4Info, nullptr));
    m_Encryptor.Check(EncryptInit(m_Encryptor.Object(), m_WriteKey.Object(), kSslChooser, nullptr));
    m_Decryptor.Check(SetAlgorithmInfo(m_Decryptor.Object(), Rc4Info, nullptr));
    m_Decryptor.Check(DecryptInit(m_Decryptor.Object(), m_ReadKey.Object(), kSslChooser, nullptr));
    // A block size of 1, as for a stream cipher, gives mask 0. The mask works only for block sizes
    // that are powers of two.
    m_bPaddingMask = static_cast<BYTE>(m_wBlockSize - 1);
    m_wMacSize = kMacLength;  // last: the records switch only once every object is ready
}
