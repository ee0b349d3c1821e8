// MD2 as RFC 1319 defines it, with the substitution table made from the digits of pi.
#include "crypto/md2.h"

#include "crypto/crypto_memory.h"

namespace {

// A permutation of the values 0 to 255, so a byte can always serve as the index.
constexpr unsigned char kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20};

}  // namespace

void Md2Init(Md2Context* pContext) {
    // All zeros is the starting value MD2 prescribes for both state and checksum, and it makes the
    // buffer count 0.
    CryptoFill(pContext, 0, sizeof *pContext);
}

void Md2Transform(unsigned char state[16], unsigned char checksum[16],
                  const unsigned char block[16]) {
    unsigned char x[48];
    for (int i = 0; i < 16; ++i) {
        x[i] = state[i];
        x[16 + i] = block[i];
        x[32 + i] = static_cast<unsigned char>(state[i] ^ block[i]);
    }
    unsigned int t = 0;
    for (unsigned int round = 0; round < 18; ++round) {
        // The value t runs on through all 48 bytes and from round to round, so each byte depends
        // on those before it. With a zero state and block, the first byte becomes 41 and the
        // second kPiSubst[41], which is 66.
        for (unsigned char& byte : x) {
            byte ^= kPiSubst[t];
            t = byte;
        }
        // Keeps t a valid table index: 250 + 17 = 267 wraps to 11.
        t = (t + round) & 0xFF;
    }
    CryptoCopy(state, x, 16);
    // The checksum chains from its own last byte and reads the block, not x, so it is independent
    // of the state update above.
    unsigned char last = checksum[15];
    for (int i = 0; i < 16; ++i) {
        checksum[i] ^= kPiSubst[block[i] ^ last];
        last = checksum[i];
    }
    CryptoZero(x, sizeof x);
}

void Md2Update(Md2Context* pContext, const unsigned char* pInput, unsigned int nLength) {
    unsigned int nHeld = pContext->count;
    for (unsigned int i = 0; i < nLength;) {
        // Takes the smaller of the remaining input and the free room. With 10 bytes held and 30
        // arriving, the passes take 6, 16 and 8, and 8 stay held.
        const unsigned int nTake = nLength - i < 16 - nHeld ? nLength - i : 16 - nHeld;
        CryptoCopy(pContext->buffer + nHeld, pInput + i, nTake);
        nHeld += nTake;
        i += nTake;
        if (nHeld == 16) {
            Md2Transform(pContext->state, pContext->checksum, pContext->buffer);
            nHeld = 0;
        }
    }
    pContext->count = nHeld;
}

void Md2Final(unsigned char* pDigest, Md2Context* pContext) {
    unsigned char padding[16];
    // Padding is always added, 1 to 16 bytes each holding the pad length: 13 held bytes get three
    // 3s, and an empty buffer gets sixteen 16s.
    const unsigned int nPad = 16 - pContext->count;
    CryptoFill(padding, static_cast<int>(nPad), nPad);
    Md2Update(pContext, padding, nPad);
    unsigned char checksum[16];
    // Copied only after the padding went in, because the checksum covers it too. The buffer is
    // empty at this point, so these 16 bytes form exactly one last block.
    CryptoCopy(checksum, pContext->checksum, 16);
    Md2Update(pContext, checksum, 16);
    CryptoCopy(pDigest, pContext->state, 16);
    CryptoZero(checksum, sizeof checksum);
    CryptoZero(pContext, sizeof *pContext);
}
