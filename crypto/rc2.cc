// RC2 as RFC 2268 specifies it, and its CBC module.
#include "crypto/rc2.h"

#include "crypto/cbc.h"
#include "crypto/crypto_memory.h"

using security::kMethodBadKeySize;
using security::kMethodDataLeft;
using security::kMethodOk;

namespace {

constexpr unsigned char kPiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad};

constexpr int kShift[4] = {1, 2, 3, 5};

// The shift runs in int and the cast drops what passes bit 15: 0x8001 by 1 gives 0x10003, cut to
// 0x0003.
inline uint16_t Rotl(uint16_t x, int n) {
    return static_cast<uint16_t>((x << n) | (x >> (16 - n)));
}

inline uint16_t Rotr(uint16_t x, int n) {
    return static_cast<uint16_t>((x >> n) | (x << (16 - n)));
}

// Low byte first, whatever the machine's byte order: the bytes 0x34, 0x12 load as 0x1234.
void LoadWords(uint16_t r[4], const unsigned char* p) {
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    }
}

void StoreWords(unsigned char* p, const uint16_t r[4]) {
    for (int i = 0; i < 4; ++i) {
        p[2 * i] = static_cast<unsigned char>(r[i]);
        p[2 * i + 1] = static_cast<unsigned char>(r[i] >> 8);
    }
}

// The term that mixing adds to word i.
inline uint16_t MixTerm(const uint16_t r[4], int i) {
    // The previous word picks bit by bit between the other two: where r1 has a 1 the bit comes
    // from r2, elsewhere from r3. With 0xFF00, 0x1234 and 0xABCD the term is 0x12CD. Word i has no
    // part in its own term, which lets decryption compute the term again and subtract it.
    const uint16_t r1 = r[(i + 3) & 3], r2 = r[(i + 2) & 3], r3 = r[(i + 1) & 3];
    return static_cast<uint16_t>((r1 & r2) + (static_cast<uint16_t>(~r1) & r3));
}

// Each word sees the new values of the words before it, so the order of i matters. A round takes
// four key words, and the 16 rounds of a block use each of the 64 once.
void MixRound(uint16_t r[4], const uint16_t* k, int* pj) {
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<uint16_t>(r[i] + k[(*pj)++] + MixTerm(r, i));
        r[i] = Rotl(r[i], kShift[i]);
    }
}

// The low 6 bits of the previous word pick the key word: 0x1234 & 63 is 52, so k[52] is added.
void MashRound(uint16_t r[4], const uint16_t* k) {
    for (int i = 0; i < 4; ++i) {
        r[i] = static_cast<uint16_t>(r[i] + k[r[(i + 3) & 3] & 63]);
    }
}

// Undoes MixRound from word 3 down, so that when word i is restored its neighbours hold what they
// held in the forward step. The rotation came last there and is undone first.
void ReverseMixRound(uint16_t r[4], const uint16_t* k, int* pj) {
    for (int i = 3; i >= 0; --i) {
        r[i] = Rotr(r[i], kShift[i]);
        r[i] = static_cast<uint16_t>(r[i] - k[(*pj)--] - MixTerm(r, i));
    }
}

// Word i is restored before word i - 1, whose mashed value picked its key word. Word 0 comes last
// because word 3 picked for it before being mashed itself.
void ReverseMashRound(uint16_t r[4], const uint16_t* k) {
    for (int i = 3; i >= 0; --i) {
        r[i] = static_cast<uint16_t>(r[i] - k[r[(i + 3) & 3] & 63]);
    }
}

// The rounds of a block: five mixing, a mash, six mixing, a mash, five mixing.
constexpr int kMixRuns[3] = {5, 6, 5};

// Key and IV stay, so the next message can start from the same IV without another init.
void ResetStream(Rc2CbcContext* pContext) {
    CryptoCopy(pContext->chain, pContext->iv, 8);
    CryptoZero(pContext->pending, sizeof pContext->pending);
    pContext->pendingLength = 0;
}

int Init(Rc2CbcContext* pContext, const CryptoItem* pKey, const Rc2CbcParameters* pParameters) {
    Rc2ExpandedKey key;
    const int nStatus = Rc2SetKey(&key, pKey, pParameters->effectiveBits);
    if (nStatus != kMethodOk) {
        return nStatus;
    }
    pContext->key = key;
    // The local copy holds the whole expanded key, so it is cleared before its stack space is
    // reused.
    CryptoZero(&key, sizeof key);
    CryptoCopy(pContext->iv, pParameters->iv, 8);
    ResetStream(pContext);
    return kMethodOk;
}

}  // namespace

int Rc2SetKey(Rc2ExpandedKey* pKey, const CryptoItem* pKeyBytes, unsigned int nEffectiveBits) {
    const unsigned int t = pKeyBytes->len;
    if (t == 0 || t > 128 || nEffectiveBits == 0 || nEffectiveBits > 1024) {
        return kMethodBadKeySize;
    }
    unsigned char l[128];
    CryptoCopy(l, pKeyBytes->data, t);
    // Stretches the key to 128 bytes. For a 5-byte key, l[5] comes from l[4] + l[0]; the mask is
    // needed because the sum can reach 510. A 128-byte key skips the loop.
    for (unsigned int i = t; i < 128; ++i) {
        l[i] = kPiTable[(l[i - 1] + l[i - t]) & 0xFF];
    }
    // The effective bits take t8 bytes, and tm masks the unused top bits of the first: 63 bits
    // give 8 and 0x7F, 40 bits give 5 and 0xFF.
    const unsigned int t8 = (nEffectiveBits + 7) / 8;
    const unsigned int tm = 0xFFu >> (8 * t8 - nEffectiveBits);
    l[128 - t8] = kPiTable[l[128 - t8] & tm];
    // Each lower byte is rebuilt from the t8 bytes at the top, so the result depends on no more
    // than the effective bits. With 40 bits, l[122] comes from l[123] ^ l[127]; with 1024 nothing
    // is left to rebuild.
    for (int i = 127 - static_cast<int>(t8); i >= 0; --i) {
        l[i] = kPiTable[l[i + 1] ^ l[i + t8]];
    }
    for (int i = 0; i < 64; ++i) {
        pKey->k[i] = static_cast<uint16_t>(l[2 * i] | (l[2 * i + 1] << 8));
    }
    CryptoZero(l, sizeof l);
    return kMethodOk;
}

void Rc2EncryptBlock(const void* pKey, unsigned char* pOutput, const unsigned char* pInput) {
    const uint16_t* k = static_cast<const Rc2ExpandedKey*>(pKey)->k;
    uint16_t r[4];
    LoadWords(r, pInput);
    int j = 0;
    for (int nRun = 0; nRun < 3; ++nRun) {
        if (nRun > 0) {
            MashRound(r, k);
        }
        for (int n = 0; n < kMixRuns[nRun]; ++n) {
            MixRound(r, k, &j);
        }
    }
    StoreWords(pOutput, r);
}

void Rc2DecryptBlock(const void* pKey, unsigned char* pOutput, const unsigned char* pInput) {
    const uint16_t* k = static_cast<const Rc2ExpandedKey*>(pKey)->k;
    uint16_t r[4];
    LoadWords(r, pInput);
    // Decryption takes the key words from last to first, and the runs in reverse with the mashes
    // between them.
    int j = 63;
    for (int nRun = 2; nRun >= 0; --nRun) {
        if (nRun < 2) {
            ReverseMashRound(r, k);
        }
        for (int n = 0; n < kMixRuns[nRun]; ++n) {
            ReverseMixRound(r, k, &j);
        }
    }
    StoreWords(pOutput, r);
}

// Both directions share one init because the key words are the same; the direction lies in the
// block function that the update passes on.
int Rc2CbcEncryptInit(Rc2CbcContext* pContext, const CryptoItem* pKey,
                      const Rc2CbcParameters* pParameters) {
    return Init(pContext, pKey, pParameters);
}

int Rc2CbcDecryptInit(Rc2CbcContext* pContext, const CryptoItem* pKey,
                      const Rc2CbcParameters* pParameters) {
    return Init(pContext, pKey, pParameters);
}

int Rc2CbcEncryptUpdate(Rc2CbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nRoom, const unsigned char* pInput, unsigned int nInput) {
    return CbcProcessBlocks(&pContext->key, pContext->chain, pContext->pending,
                            &pContext->pendingLength, Rc2EncryptBlock, pOutput, pnOutput, nRoom,
                            pInput, nInput);
}

int Rc2CbcEncryptFinal(Rc2CbcContext* pContext) {
    // Nothing is padded here: the input must total a multiple of 8 bytes. On failure the stream is
    // left as it is, so the missing bytes can still be added.
    if (pContext->pendingLength != 0) {
        return kMethodDataLeft;
    }
    ResetStream(pContext);
    return kMethodOk;
}

int Rc2CbcDecryptUpdate(Rc2CbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                        unsigned int nRoom, const unsigned char* pInput, unsigned int nInput) {
    return CbcDecryptHeld(&pContext->key, pContext->chain, pContext->pending,
                          &pContext->pendingLength, Rc2DecryptBlock, pOutput, pnOutput, nRoom,
                          pInput, nInput);
}

int Rc2CbcDecryptFinal(Rc2CbcContext* pContext, unsigned char* pOutput, unsigned int* pnOutput,
                       unsigned int nRoom) {
    const int nStatus =
        CbcDecryptHeldFinal(&pContext->key, pContext->chain, pContext->pending,
                            &pContext->pendingLength, Rc2DecryptBlock, pOutput, pnOutput, nRoom);
    if (nStatus == kMethodOk) {
        ResetStream(pContext);
    }
    return nStatus;
}
