// The codec templates of the toolkit's structures: AlgorithmIdentifier, DigestInfo, RSAPrivateKey
// (PKCS #1), PrivateKeyInfo (PKCS #8), RSAPublicKey, SubjectPublicKeyInfo (X.509) and the
// password-based encryption parameters, with the indexes of their value arrays.
//
// Read-only statics; no state, no lock.
#pragma once

#include "crypto/ber_codec.h"

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }.
// Values: the OID's contents and the parameters' complete encoding (CryptoItem).
enum { kAlgorithmIdOid, kAlgorithmIdParameters, kAlgorithmIdValues };
extern const BerTemplateEntry kAlgorithmIdTemplate[];

// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }.
// Values: the identifier's complete encoding, the digest's contents.
enum { kDigestInfoAlgorithm, kDigestInfoDigest, kDigestInfoValues };
extern const BerTemplateEntry kDigestInfoTemplate[];

// RSAPrivateKey ::= SEQUENCE { version INTEGER (0), modulus, publicExponent, privateExponent,
// prime1, prime2, exponent1, exponent2, coefficient INTEGER }. Values: the version (unsigned
// int) and the eight components as positive INTEGERs (CryptoItem, leading zeros dropped).
enum {
    kRsaPrivateVersion,
    kRsaPrivateComponents,  // eight consecutive indexes
    kRsaPrivateValues = kRsaPrivateComponents + 8
};
extern const BerTemplateEntry kRsaPrivateKeyTemplate[];

// PrivateKeyInfo ::= SEQUENCE { version INTEGER (0), privateKeyAlgorithm AlgorithmIdentifier,
// privateKey OCTET STRING, attributes [0] IMPLICIT SET OF Attribute OPTIONAL }. Values: the
// version, the identifier's complete encoding, the key's contents (attributes are skipped when
// decoding and sorted when canonicalising).
enum {
    kPrivateKeyInfoVersion,
    kPrivateKeyInfoAlgorithm,
    kPrivateKeyInfoKey,
    kPrivateKeyInfoValues
};
extern const BerTemplateEntry kPrivateKeyInfoTemplate[];

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }.
enum { kRsaPublicModulus, kRsaPublicExponent, kRsaPublicValues };
extern const BerTemplateEntry kRsaPublicKeyTemplate[];

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }.
// Values: the identifier's complete encoding, the key as a BerBitString.
enum { kPublicKeyInfoAlgorithm, kPublicKeyInfoKey, kPublicKeyInfoValues };
extern const BerTemplateEntry kPublicKeyInfoTemplate[];

// The password-based parameters: SEQUENCE { version INTEGER OPTIONAL, salt OCTET STRING,
// iterationCount INTEGER }. Values: the version (unsigned int), the salt's contents, the count
// (unsigned int, 16 bits).
enum { kPbeVersion, kPbeSalt, kPbeIterations, kPbeValues };
extern const BerTemplateEntry kPbeParametersTemplate[];
