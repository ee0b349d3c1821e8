// Algorithm methods, the chooser that lists the methods a caller allows, and the chooser-bound
// handlers (cipher, random generator, digest) that pick a method at init and forward to it.
//
// An AlgorithmMethod and a chooser are the caller's (or the toolkit's) read-only statics. A
// handler owns its method context, which it zero-fills before it is reallocated or freed. The
// composite handlers of the other files embed a CMethodHandler. No state, no lock.
#pragma once

#include "crypto/toolkit_handler.h"

// Key-pair generation methods use their own entries (keygen_handler.h).
struct KeyGenMethod;

// The six entries of a method. Ciphers use every one; a digest's update ignores the output
// arguments and its output length entry gives the digest length; a random generator's update
// mixes in a seed and its final generates nCapacity bytes. Random and digest methods get no key.
struct AlgorithmMethod {
    int (*query)(unsigned int* pnContextSize, const void* pKey, const void* pParameters);
    int (*init)(void* pContext, const void* pKey, const void* pParameters,
                const SurrenderContext* pSurrender);
    int (*update)(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                  unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                  const SurrenderContext* pSurrender);
    int (*final)(void* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const SurrenderContext* pSurrender);
    int (*outputLength)(void* pContext, unsigned int* pnOutput, unsigned int nInput);
    int (*blockLength)(void* pContext, unsigned int* pnBlock);
    const KeyGenMethod* keyGen;  // key-pair generation methods only
};

// One method a caller allows: the raw algorithm kind it implements (named by the info-type
// function of that kind), the direction (1 encrypt, sign, generate; 0 decrypt, verify, digest,
// random), the key form it takes (or null) and the method.
struct ChooserEntry {
    InfoTypeFunction kind;
    int direction;
    InfoTypeFunction keyInfo;
    const AlgorithmMethod* method;
};

struct CMethodHandler;
using BindRoutine = int (*)(CMethodHandler* pHandler, const void* pKey, const ChooserEntry* pEntry,
                            const SurrenderContext* pSurrender);

// The base of every chooser-bound handler. CRandomHandler and CDigestHandler have the same
// members under the random and digest families.
struct CMethodHandler {
    ToolkitHandler head;
    const AlgorithmMethod* method;  // null until an init binds one
    InfoTypeFunction kind;
    const void* parameters;  // the info value the info type's set stored, or null
    BindRoutine bind;
    void* context;
    unsigned int contextSize;
};
using CRandomHandler = CMethodHandler;
using CDigestHandler = CMethodHandler;

namespace security::toolkit {

// Method status (crypto_types.h) to toolkit status; 0 stays 0.
int MapMethodStatus(int nMethodStatus);

// Walks the chooser for an entry of the handler's kind and direction whose key form the key
// object supplies and whose bind succeeds; 545 when none matched, otherwise the last failure.
int ChooserWalk(CMethodHandler* pHandler, int nDirection, CKeyObject* pKey,
                AlgorithmChooser chooser, const SurrenderContext* pSurrender);

// The bind of every basic handler: query, a context of the size asked for, init.
int BindMethod(CMethodHandler* pHandler, const void* pKey, const ChooserEntry* pEntry,
               const SurrenderContext* pSurrender);

// Sets up an embedded handler (family, table, kind, parameters) and frees its context.
void SetUpMethodHandler(CMethodHandler* pHandler, void (*family)(ToolkitHandler*),
                        const void* pOperations, InfoTypeFunction kind, const void* pParameters);
void ReleaseMethodContext(CMethodHandler* pHandler);

// The operations of the basic handlers, for handlers that reuse them.
extern const CipherOperations kMethodCipherOperations;
extern const RandomOperations kRandomHandlerOperations;
extern const DigestOperations kDigestHandlerOperations;

// Entry points that the composite handlers call on an embedded handler.
int MethodUpdate(CMethodHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender);
int MethodFinal(CMethodHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, const SurrenderContext* pSurrender);
int MethodBlockLength(CMethodHandler* pHandler, unsigned int* pnBlock);

// A new basic handler of the family, bound to the kind, for info types' new-handler entries.
ToolkitHandler* NewCipherHandler(InfoTypeFunction kind, const void* pParameters);
ToolkitHandler* NewRandomHandler(InfoTypeFunction kind);
ToolkitHandler* NewDigestHandler(InfoTypeFunction kind);

}  // namespace security::toolkit
