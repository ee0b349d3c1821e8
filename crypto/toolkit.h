// The cryptographic toolkit's public surface: algorithm and key objects, configured through info
// types and used through init, update and final operations. Every function returns a status
// (0 on success, the toolkit statuses of crypto_status.h otherwise) and never throws.
//
// The caller owns the objects it creates and destroys them; an object owns what it allocates.
// Choosers (method_handlers.h) are the caller's statics. No state, no lock, no thread.
#pragma once

#include "crypto/toolkit_object.h"

// Only pointers to entries pass through this header, so the layout is not needed here. The chooser
// type is const at both levels: neither the entries nor the list of pointers can be changed
// through it.
struct ChooserEntry;
using AlgorithmChooser = const ChooserEntry* const*;

// ppObject must not be null. The new object has no info and no handler until SetAlgorithmInfo;
// when memory runs out, *ppObject is null.
int CreateAlgorithmObject(CAlgorithmObject** ppObject);
// Sets *ppObject to null even when it returns an error. A null object is an error here, unlike in
// DestroyKeyObject.
int DestroyAlgorithmObject(CAlgorithmObject** ppObject);
// Meant for one use per object: once the object holds any info, a further call returns
// kAlreadyConfigured.
int SetAlgorithmInfo(CAlgorithmObject* pObject, InfoTypeFunction infoType, const void* pInfo);
// The object remembers each value it has handed out, so asking again with the same info type gives
// the same pointer.
int GetAlgorithmInfo(void** ppValue, CAlgorithmObject* pObject, InfoTypeFunction infoType);
int CreateKeyObject(CKeyObject** ppKey);
// Destroying a null key does nothing and returns 0, so cleanup code may call it without a check.
int DestroyKeyObject(CKeyObject** ppKey);
// A key holds one setting: a second call on a key that has info returns kKeyAlreadySet.
int SetKeyInfo(CKeyObject* pKey, InfoTypeFunction infoType, const void* pInfo);
int GetKeyInfo(void** ppValue, CKeyObject* pKey, InfoTypeFunction infoType);

// The cipher calls take the parameters of the matching CipherOperations entries
// (toolkit_handler.h), with the algorithm object in place of the handler.
int EncryptInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender);
int EncryptUpdate(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                  unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                  CAlgorithmObject* pRandom, const SurrenderContext* pSurrender);
int EncryptFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, CAlgorithmObject* pRandom,
                 const SurrenderContext* pSurrender);
int DecryptInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
                const SurrenderContext* pSurrender);
int DecryptUpdate(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                  unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput,
                  CAlgorithmObject* pRandom, const SurrenderContext* pSurrender);
int DecryptFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, CAlgorithmObject* pRandom,
                 const SurrenderContext* pSurrender);

// The key can be given only here; DigestUpdate and DigestFinal have no parameter for it.
int DigestInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
               const SurrenderContext* pSurrender);
int DigestUpdate(CAlgorithmObject* pObject, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender);
int DigestFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity, const SurrenderContext* pSurrender);

int RandomInit(CAlgorithmObject* pObject, AlgorithmChooser chooser,
               const SurrenderContext* pSurrender);
int RandomUpdate(CAlgorithmObject* pObject, const unsigned char* pSeed, unsigned int nSeed,
                 const SurrenderContext* pSurrender);
// There is no output count, so the status alone tells the caller whether the nCount bytes can be
// used.
int GenerateRandomBytes(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int nCount,
                        const SurrenderContext* pSurrender);

// The encoding calls use neither key nor chooser, and the direction is picked by which init is
// called.
int EncodeInit(CAlgorithmObject* pObject);
int DecodeInit(CAlgorithmObject* pObject);
int EncodeUpdate(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput);
int DecodeUpdate(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                 unsigned int nCapacity, const unsigned char* pInput, unsigned int nInput);
int EncodeFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity);
int DecodeFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
                unsigned int nCapacity);

int SignInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
             const SurrenderContext* pSurrender);
int SignUpdate(CAlgorithmObject* pObject, const unsigned char* pInput, unsigned int nInput,
               const SurrenderContext* pSurrender);
int SignFinal(CAlgorithmObject* pObject, unsigned char* pOutput, unsigned int* pnOutput,
              unsigned int nCapacity, CAlgorithmObject* pRandom,
              const SurrenderContext* pSurrender);
int VerifyInit(CAlgorithmObject* pObject, CKeyObject* pKey, AlgorithmChooser chooser,
               const SurrenderContext* pSurrender);
int VerifyUpdate(CAlgorithmObject* pObject, const unsigned char* pInput, unsigned int nInput,
                 const SurrenderContext* pSurrender);
// The signature is input and nothing is written back, so the result of the check reaches the
// caller only through the status. Ignoring it means accepting any signature.
int VerifyFinal(CAlgorithmObject* pObject, const unsigned char* pSignature, unsigned int nSignature,
                CAlgorithmObject* pRandom, const SurrenderContext* pSurrender);

int GenerateInit(CAlgorithmObject* pObject, AlgorithmChooser chooser,
                 const SurrenderContext* pSurrender);
// Both keys are passed as plain pointers, so the caller creates them with CreateKeyObject
// beforehand and destroys them afterwards.
int GenerateKeypair(CAlgorithmObject* pObject, CKeyObject* pPublicKey, CKeyObject* pPrivateKey,
                    CAlgorithmObject* pRandom, const SurrenderContext* pSurrender);
// The parameters go to pResult, a separate algorithm object that the caller has created, not to
// pObject.
int GenerateParameters(CAlgorithmObject* pObject, CAlgorithmObject* pResult,
                       CAlgorithmObject* pRandom, const SurrenderContext* pSurrender);
