// The handler families and their operation tables: cipher, random generator, digest, printable
// encoding, key-pair generation, signature. Entry 0 of every table destroys the handler's private
// state; the family entry runs it and its address names the family.
//
// A handler lives in one CryptoAlloc block owned by its algorithm object; its private buffers are
// its own and set to zero before they are freed. No state, no lock.
#pragma once

#include "crypto/toolkit.h"

// A handler reaches its table through an untyped pointer, and CipherFamily casts that pointer to
// this type. A handler made with CipherFamily must therefore be given a CipherOperations table and
// no other.
struct CipherOperations {
    // Releases what the handler's private fields own, but not pHandler itself: DeleteHandler frees
    // that block right after this returns, and freeing it here too would be a double free.
    void (*destroy)(ToolkitHandler* pHandler);
    // The length comes back through pnBlock, since the return value is the status. No function of
    // toolkit.h corresponds to this entry.
    int (*blockLength)(ToolkitHandler* pHandler, unsigned int* pnBlock);
    // Encryption and decryption have separate entries for each step, so one handler can serve both
    // directions, and the init that was called decides which update and final belong to it.
    int (*encryptInit)(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                       const SurrenderContext* pSurrender);
    int (*decryptInit)(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                       const SurrenderContext* pSurrender);
    int (*encryptUpdate)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                         unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                         CAlgorithmObject* pRandom, const SurrenderContext* pSurrender);
    int (*decryptUpdate)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                         unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                         CAlgorithmObject* pRandom, const SurrenderContext* pSurrender);
    // Final takes no input, so all data must have gone through update before it. It has an output
    // buffer and a capacity of its own for what is still to be written.
    int (*encryptFinal)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nCapacity, CAlgorithmObject* pRandom,
                        const SurrenderContext* pSurrender);
    int (*decryptFinal)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nCapacity, CAlgorithmObject* pRandom,
                        const SurrenderContext* pSurrender);
};

// The one family with neither a key nor a final step: after init, update takes seed bytes and
// generate produces output.
struct RandomOperations {
    void (*destroy)(ToolkitHandler* pHandler);
    int (*init)(ToolkitHandler* pHandler, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender);
    int (*update)(ToolkitHandler* pHandler, const unsigned char* pSeed, unsigned int nSeed,
                  const SurrenderContext* pSurrender);
    // Has no count to return, so a handler that cannot fill all nCount bytes has to report that
    // through its status.
    int (*generate)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int nCount,
                    const SurrenderContext* pSurrender);
};

// The same four steps serve every digest; the key goes to init alone, so a handler that needs it
// later must keep what it needs from there.
struct DigestOperations {
    void (*destroy)(ToolkitHandler* pHandler);
    int (*init)(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender);
    int (*update)(ToolkitHandler* pHandler, const unsigned char* pInput, unsigned int nInput,
                  const SurrenderContext* pSurrender);
    int (*final)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const SurrenderContext* pSurrender);
};

// The only table whose steps take neither a chooser nor a surrender context, so these handlers
// work from their own state and the buffers passed in.
struct EncodingOperations {
    void (*destroy)(ToolkitHandler* pHandler);
    int (*encodeInit)(ToolkitHandler* pHandler);
    int (*decodeInit)(ToolkitHandler* pHandler);
    int (*encodeUpdate)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput);
    int (*decodeUpdate)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput);
    int (*encodeFinal)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nCapacity);
    int (*decodeFinal)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nCapacity);
};

// There is no update or final here: after init, each generate entry does its work in one call and
// puts the result into objects the caller supplies.
struct KeyGenOperations {
    void (*destroy)(ToolkitHandler* pHandler);
    int (*init)(ToolkitHandler* pHandler, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender);
    int (*generateKeypair)(ToolkitHandler* pHandler, CKeyObject* pPublicKey,
                           CKeyObject* pPrivateKey, CAlgorithmObject* pRandom,
                           const SurrenderContext* pSurrender);
    int (*generateParameters)(ToolkitHandler* pHandler, CAlgorithmObject* pResult,
                              CAlgorithmObject* pRandom, const SurrenderContext* pSurrender);
};

// Update takes input and returns no output on either side; signFinal writes the signature, while
// verifyFinal receives one to compare and answers through its status alone.
struct SignatureOperations {
    void (*destroy)(ToolkitHandler* pHandler);
    int (*signInit)(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                    const SurrenderContext* pSurrender);
    int (*verifyInit)(ToolkitHandler* pHandler, CKeyObject* pKey, AlgorithmChooser chooser,
                      const SurrenderContext* pSurrender);
    int (*signUpdate)(ToolkitHandler* pHandler, const unsigned char* pInput, unsigned int nInput,
                      const SurrenderContext* pSurrender);
    int (*verifyUpdate)(ToolkitHandler* pHandler, const unsigned char* pInput, unsigned int nInput,
                        const SurrenderContext* pSurrender);
    int (*signFinal)(ToolkitHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                     unsigned int nCapacity, CAlgorithmObject* pRandom,
                     const SurrenderContext* pSurrender);
    int (*verifyFinal)(ToolkitHandler* pHandler, const unsigned char* pSignature,
                       unsigned int nSignature, CAlgorithmObject* pRandom,
                       const SurrenderContext* pSurrender);
};

namespace security::toolkit {

// The family entries.
void CipherFamily(ToolkitHandler* pHandler);
// Every family needs a function of its own, although all of them just run destroy, because a
// handler's family is recognised by the address.
void RandomFamily(ToolkitHandler* pHandler);
void DigestFamily(ToolkitHandler* pHandler);
void EncodingFamily(ToolkitHandler* pHandler);
void KeyGenFamily(ToolkitHandler* pHandler);
void SignatureFamily(ToolkitHandler* pHandler);

// Gives typed access to a handler's table. The cast is unchecked, so the caller must already know
// the family: OperationsOf<CipherOperations> is valid only for a handler whose family is
// CipherFamily.
template <typename Operations>
const Operations* OperationsOf(const ToolkitHandler* pHandler) {
    return static_cast<const Operations*>(pHandler->operations);
}

// A zero-filled handler block of nSize bytes with its family and table set; null when out of
// memory. Released by the object with the family entry, then CryptoFree.
ToolkitHandler* NewHandler(unsigned int nSize, void (*family)(ToolkitHandler*),
                           const void* pOperations);
// Runs a handler's family entry and frees it.
void DeleteHandler(ToolkitHandler* pHandler);

}  // namespace security::toolkit
