// The object identifiers (contents octets) that the toolkit's algorithm identifiers and key
// encodings carry: PKCS #1 (rsaEncryption, the MD2 and MD5 signatures), RFC 1319 and 1321 (MD2,
// MD5), PKCS #5 (the password-based types) and X.500's rsa (2.5.8.1.1), accepted in public keys.
// Read-only constants.
#pragma once

struct ObjectId {
    const unsigned char* bytes;
    unsigned int length;
};

namespace security::oid {

extern const ObjectId kRsaEncryption;  // 1.2.840.113549.1.1.1
extern const ObjectId kX500Rsa;        // 2.5.8.1.1
extern const ObjectId kMd2;            // 1.2.840.113549.2.2
extern const ObjectId kMd5;            // 1.2.840.113549.2.5
extern const ObjectId kMd2WithRsa;     // 1.2.840.113549.1.1.2
extern const ObjectId kMd5WithRsa;     // 1.2.840.113549.1.1.4
extern const ObjectId kPbeMd2DesCbc;   // 1.2.840.113549.1.5.1
extern const ObjectId kPbeMd5DesCbc;   // 1.2.840.113549.1.5.3
extern const ObjectId kPbeMd2Rc2Cbc;   // 1.2.840.113549.1.5.4
extern const ObjectId kPbeMd5Rc2Cbc;   // 1.2.840.113549.1.5.6

bool Equal(const ObjectId& oid, const unsigned char* pBytes, unsigned int nLength);

}  // namespace security::oid
