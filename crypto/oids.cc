// The identifiers of oids.h.
#include "crypto/oids.h"

#include "crypto/crypto_memory.h"

namespace security::oid {

namespace {

// Builds each identifier in two steps: a private byte array, then a public ObjectId that points at
// it and takes its length. Equal matches encoded bytes against one of these constants. The arrays
// have static storage, so the pointers hold for the whole run.
#define PORTOLAN_PKCS(name, ...) \
    constexpr unsigned char name[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, __VA_ARGS__};
PORTOLAN_PKCS(kRsaEncryptionBytes, 0x01, 0x01, 0x01)
PORTOLAN_PKCS(kMd2Bytes, 0x02, 0x02)
PORTOLAN_PKCS(kMd5Bytes, 0x02, 0x05)
PORTOLAN_PKCS(kMd2WithRsaBytes, 0x01, 0x01, 0x02)
PORTOLAN_PKCS(kMd5WithRsaBytes, 0x01, 0x01, 0x04)
PORTOLAN_PKCS(kPbeMd2DesBytes, 0x01, 0x05, 0x01)
PORTOLAN_PKCS(kPbeMd5DesBytes, 0x01, 0x05, 0x03)
PORTOLAN_PKCS(kPbeMd2Rc2Bytes, 0x01, 0x05, 0x04)
PORTOLAN_PKCS(kPbeMd5Rc2Bytes, 0x01, 0x05, 0x06)
#undef PORTOLAN_PKCS
constexpr unsigned char kX500RsaBytes[] = {0x55, 0x08, 0x01, 0x01};

}  // namespace

// The second argument must be the array itself, since sizeof on a pointer would give the pointer's
// size.
#define PORTOLAN_OID(name, bytes) const ObjectId name = {bytes, sizeof bytes};
PORTOLAN_OID(kRsaEncryption, kRsaEncryptionBytes)
PORTOLAN_OID(kX500Rsa, kX500RsaBytes)
PORTOLAN_OID(kMd2, kMd2Bytes)
PORTOLAN_OID(kMd5, kMd5Bytes)
PORTOLAN_OID(kMd2WithRsa, kMd2WithRsaBytes)
PORTOLAN_OID(kMd5WithRsa, kMd5WithRsaBytes)
PORTOLAN_OID(kPbeMd2DesCbc, kPbeMd2DesBytes)
PORTOLAN_OID(kPbeMd5DesCbc, kPbeMd5DesBytes)
PORTOLAN_OID(kPbeMd2Rc2Cbc, kPbeMd2Rc2Bytes)
PORTOLAN_OID(kPbeMd5Rc2Cbc, kPbeMd5Rc2Bytes)
#undef PORTOLAN_OID

bool Equal(const ObjectId& oid, const unsigned char* pBytes, unsigned int nLength) {
    // Lengths are compared first, so CryptoCompare stays inside both buffers and a mere prefix
    // does not match.
    return nLength == oid.length && CryptoCompare(oid.bytes, pBytes, nLength) == 0;
}

}  // namespace security::oid
