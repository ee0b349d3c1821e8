// Private keys protected with a password: a PrivateKeyInfo encrypted with a password-based
// cipher into an EncryptedPrivateKeyInfo ::= SEQUENCE { encryptionAlgorithm
// AlgorithmIdentifier, encryptedData OCTET STRING }, and back.
//
// The password algorithms are a table looked up by the low four bits of their number: 1
// pbeWithMD5AndDES-CBC, 2 pbeWithMD2AndDES-CBC, 3 pbeWithMD5AndRC2-CBC and 4
// pbeWithMD2AndRC2-CBC (RC2 with 64 effective bits). The salt is the first 8 bytes of the row's
// digest over the key followed by the password, and the iteration count is 1, so the same key
// and password always give the same protected form.
//
// Statuses are the certificate layer's. Each call owns and destroys its toolkit objects and
// zero-fills its copies of key material. No state, no lock.
#pragma once

#include "crypto/cert_handle.h"
#include "crypto/toolkit.h"

struct PasswordAlgorithmRow {
    unsigned int number;
    InfoTypeFunction cipher;      // the password-based cipher
    InfoTypeFunction identifier;  // its algorithm identifier in BER
    InfoTypeFunction digest;      // the digest that makes the salt
    // Configures the cipher object with the salt (8 bytes) and an iteration count of 1.
    int (*configure)(CAlgorithmObject* pCipher, const PasswordAlgorithmRow* pRow,
                     const unsigned char* pSalt);
};
extern const PasswordAlgorithmRow kPasswordAlgorithms[];

// The longest protected form GenerateKeyAndCertificateRequest hands to its sink.
constexpr unsigned int kProtectedKeyCapacity = 713;

// The protected form of the PrivateKeyInfo into pOutput (nCapacity bytes): 307 for a number
// not in the table, 306 when the key cannot be encrypted, 301 when the output does not fit.
int ProtectPrivateKey(unsigned char* pOutput, unsigned int* pnOutput, unsigned int nCapacity,
                      const unsigned char* pKey, unsigned int nKey, const unsigned char* pPassword,
                      unsigned int nPassword, unsigned int nAlgorithm,
                      const NotifyContext* pNotify);

// The PrivateKeyInfo inside a protected form: 266 when the input is not an
// EncryptedPrivateKeyInfo, 307 when no row of the table takes its algorithm, 305 for a wrong
// password or damaged data, 301 when the output does not fit.
int UnprotectPrivateKey(unsigned char* pOutput, unsigned int* pnOutput, unsigned int nCapacity,
                        const unsigned char* pProtected, unsigned int nProtected,
                        const unsigned char* pPassword, unsigned int nPassword,
                        const NotifyContext* pNotify);
