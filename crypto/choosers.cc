// The entries of the static choosers.
#include "crypto/choosers.h"

#include "crypto/algorithm_methods.h"
#include "crypto/info_types.h"

namespace {

using namespace security::toolkit;

// Each entry ties an operation to its key form and method. The second field is 1 for the
// encrypting entries and key generation, 0 for the rest; the third is null where no key is taken.
const ChooserEntry kRsaPrivateDecrypt = {RsaPrivateRawInfo, 0, RsaKeyComponentsInfo,
                                         &kRsaPrivateMethod};
const ChooserEntry kRsaPrivateEncrypt = {RsaPrivateRawInfo, 1, RsaKeyComponentsInfo,
                                         &kRsaPrivateMethod};
const ChooserEntry kRsaPublicEncrypt = {RsaPublicRawInfo, 1, RsaPublicKeyInfo, &kRsaPublicMethod};
const ChooserEntry kRsaPublicDecrypt = {RsaPublicRawInfo, 0, RsaPublicKeyInfo, &kRsaPublicMethod};
const ChooserEntry kRsaKeyGen = {RsaKeyGenInfo, 1, nullptr, &kRsaKeyGenMethod};
// RC4 applies the same keystream both ways, so one method serves both entries. The CBC ciphers
// below need a method for each direction.
const ChooserEntry kRc4Encrypt = {Rc4Info, 1, KeyBytesInfo, &kRc4Method};
const ChooserEntry kRc4Decrypt = {Rc4Info, 0, KeyBytesInfo, &kRc4Method};
const ChooserEntry kMd5 = {Md5DigestInfo, 0, nullptr, &kMd5Method};
const ChooserEntry kMd2 = {Md2DigestInfo, 0, nullptr, &kMd2Method};
const ChooserEntry kMd5Random = {Md5RandomInfo, 0, nullptr, &kMd5RandomMethod};
const ChooserEntry kDesCbcEncrypt = {DesCbcRawInfo, 1, DesKeyInfo, &kDesCbcPadEncryptMethod};
const ChooserEntry kDesCbcDecrypt = {DesCbcRawInfo, 0, DesKeyInfo, &kDesCbcPadDecryptMethod};
const ChooserEntry kRc2CbcEncrypt = {Rc2CbcRawInfo, 1, KeyBytesInfo, &kRc2CbcEncryptMethod};
const ChooserEntry kRc2CbcDecrypt = {Rc2CbcRawInfo, 0, KeyBytesInfo, &kRc2CbcDecryptMethod};

}  // namespace

// A shorter list with no private-key encryption, so it does not suit signing. The null entry marks
// the end and must stay last.
const ChooserEntry* const kSslChooser[] = {
    &kRsaPrivateDecrypt, &kRc4Encrypt, &kRc4Decrypt, &kMd5, &kMd5Random, nullptr,
};

// Holds every entry above. Signing and verifying requests rely on the RSA and digest entries
// together.
const ChooserEntry* const kToolkitChooser[] = {
    &kRsaPrivateDecrypt,
    &kRsaPrivateEncrypt,
    &kRsaPublicEncrypt,
    &kRsaPublicDecrypt,
    &kRsaKeyGen,
    &kRc4Encrypt,
    &kRc4Decrypt,
    &kMd5,
    &kMd2,
    &kMd5Random,
    &kDesCbcEncrypt,
    &kDesCbcDecrypt,
    &kRc2CbcEncrypt,
    &kRc2CbcDecrypt,
    nullptr,
};
