// The toolkit's info types: the functions through which callers name how an algorithm object is
// configured or in which form a key is set or read. The value forms are given beside each one.
//
// Algorithm info types create the object's handler; key info types store a key and derive its
// other forms on demand. The records behind the functions are read-only statics; no state, no
// lock.
#pragma once

#include "crypto/toolkit_object.h"

// ---- algorithm info types (return 0) ----------------------------------------------------------

// RSA with PKCS #1 blocks: private-key operations (decrypting block type 2, signing through
// EncryptInit with block type 1) and public-key ones (encrypting with type 2). No value.
int RsaDecryptionInfo(const void** ppInfoType);
int RsaEncryptionInfo(const void** ppInfoType);
// RsaKeyGenParameters (rsa.h): modulus bits and the public exponent.
int RsaKeyGenInfo(const void** ppInfoType);
// No value.
int Md5DigestInfo(const void** ppInfoType);
int Md2DigestInfo(const void** ppInfoType);
int Md5RandomInfo(const void** ppInfoType);
int Rc4Info(const void** ppInfoType);
int PrintableEncodingInfo(const void** ppInfoType);
// CBC with PKCS #5 padding: DES takes its 8-byte IV (const unsigned char*), RC2 an
// Rc2CbcParameters (rc2.h) {effective key bits, IV}.
int DesCbcPadInfo(const void** ppInfoType);
int Rc2CbcPadInfo(const void** ppInfoType);

// Password-based encryption (PKCS #5 version 1.5 derivation; the password is the key object's
// KeyBytesInfo). DES types take PbeDesParameters, RC2 types PbeRc2Parameters.
struct PbeDesParameters {
    const unsigned char* salt;  // 8 bytes
    unsigned int iterations;
};
struct PbeRc2Parameters {
    unsigned int effectiveBits;
    const unsigned char* salt;  // 8 bytes
    unsigned int iterations;
};
int PbeMd5DesCbcInfo(const void** ppInfoType);
int PbeMd2DesCbcInfo(const void** ppInfoType);
int PbeMd5Rc2CbcInfo(const void** ppInfoType);
int PbeMd2Rc2CbcInfo(const void** ppInfoType);

// RSA signatures (PKCS #1 version 1.5) over a digest. No value.
int Md5RsaSignatureInfo(const void** ppInfoType);
int Md2RsaSignatureInfo(const void** ppInfoType);

// Algorithm identifiers in BER: the value is a CryptoItem holding a DER AlgorithmIdentifier;
// each stands for its base type with the parameters in BER.
int RsaEncryptionBerInfo(const void** ppInfoType);  // rsaEncryption, RSA public-key encryption
int Md5DigestBerInfo(const void** ppInfoType);
int Md2DigestBerInfo(const void** ppInfoType);
int Md5RsaSignatureBerInfo(const void** ppInfoType);
int Md2RsaSignatureBerInfo(const void** ppInfoType);
int PbeMd5DesCbcBerInfo(const void** ppInfoType);
int PbeMd2DesCbcBerInfo(const void** ppInfoType);
int PbeMd5Rc2CbcBerInfo(const void** ppInfoType);
int PbeMd2Rc2CbcBerInfo(const void** ppInfoType);

// The raw operations that chooser entries name as their kind (configurable too, as plain
// cipher objects): RSA private-key and public-key blocks, DES-CBC (8-byte IV) and RC2-CBC
// (Rc2CbcParameters) without padding.
int RsaPrivateRawInfo(const void** ppInfoType);
int RsaPublicRawInfo(const void** ppInfoType);
int DesCbcRawInfo(const void** ppInfoType);
int Rc2CbcRawInfo(const void** ppInfoType);

// ---- key info types (return 1) ----------------------------------------------------------------

// CryptoItem with the raw key bytes.
int KeyBytesInfo(const void** ppInfoType);
// 8 bytes (const unsigned char*): as given, or with odd parity set in every byte.
int DesKeyInfo(const void** ppInfoType);
int DesKeyParityInfo(const void** ppInfoType);
// RsaPrivateKeyRecord (rsa.h): all eight components.
int RsaKeyComponentsInfo(const void** ppInfoType);
// RsaCrtKeyRecord: modulus and the CRT components.
struct RsaCrtKeyRecord {
    CryptoItem modulus;
    CryptoItem prime[2];
    CryptoItem primeExponent[2];
    CryptoItem coefficient;
};
int RsaCrtKeyInfo(const void** ppInfoType);
// RsaPublicKeyRecord (rsa.h): modulus and public exponent.
int RsaPublicKeyInfo(const void** ppInfoType);
// CryptoItem with a PKCS #8 PrivateKeyInfo holding an RSAPrivateKey.
int RsaPrivateKeyInfo(const void** ppInfoType);
// CryptoItem with an X.509 SubjectPublicKeyInfo holding an RSAPublicKey.
int RsaPublicKeyBerInfo(const void** ppInfoType);
