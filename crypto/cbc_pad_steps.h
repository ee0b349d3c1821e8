// The steps of CBC with PKCS #5 padding, shared by the padding handler and the password-based
// handler that extends it. The handler is the caller's; no state, no lock.
#pragma once

#include "crypto/composite_handlers.h"

namespace security::toolkit {

// Counts the bytes modulo 8 and forwards them to the bound method.
int CbcPadUpdate(CCbcPadHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender);
// Appends 1 to 8 bytes of value p (a whole block of 08 after a multiple of 8).
int CbcPadEncryptFinal(CCbcPadHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nCapacity, const SurrenderContext* pSurrender);
// Takes the one or two held blocks (525 otherwise), checks and strips the padding (524).
int CbcPadDecryptFinal(CCbcPadHandler* pHandler, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nCapacity, const SurrenderContext* pSurrender);
void SetUpCbcPadHandler(CCbcPadHandler* pHandler, const void* pOperations, InfoTypeFunction kind,
                        const void* pParameters);

}  // namespace security::toolkit
