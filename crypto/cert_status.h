// The statuses of the certificate layer (256 to 511; 0 is success), by name, and the translation
// of a failing toolkit status (crypto_status.h, 512 and up) into one of them.
//
// The layer's calls (cert_request.h, cert_operations.h, digest_operations.h, key_protection.h,
// name_object.h, attribute_set.h, the printable stream) return these numbers; callers and stored
// reports know them by value, so the values never change. MapToolkitStatus is what every call
// reports for a toolkit failure: a few statuses pass as they are, every other one becomes the
// call's own default and the notification hook is told the translation. No state, no lock.
#pragma once

#include "crypto/cert_handle.h"

namespace security::cert_status {

constexpr int kFirst = 256;  // the layer's statuses run from here to kLast
constexpr int kLast = 511;

constexpr int kOutOfMemory = 256;  // also: a stream or object could not be set up
constexpr int kNotVerified = 257;  // a signature that does not verify, or has unused bits
constexpr int kNoSet = 258;        // an attribute-set handle that holds no set
constexpr int kNotSingleValue = 259;
constexpr int kAbsent = 260;        // the attribute is not in the set
constexpr int kBadTag = 261;        // a constructed, high-form or otherwise unfit tag
constexpr int kBadCharacter = 263;  // a character a PrintableString may not hold; a line count
constexpr int kBadLength = 264;
constexpr int kBadEncoding = 266;  // the input is not the DER of what was asked for
constexpr int kCancelled = 267;
constexpr int kToolkitFailure = 274;  // a toolkit failure without a status of its own
constexpr int kKeysRefused = 275;     // the caller's key sink refused the new keys
constexpr int kUnknownBulkCipher = 277;
constexpr int kLineFailed = 279;  // a printable stream's line routine failed
constexpr int kEndOfInput = 280;
constexpr int kEvenExponent = 281;
constexpr int kExponentTooLong = 282;
constexpr int kRandomFailed = 283;  // mixing seed in failed; a method failure not to retry
constexpr int kIndexOutOfRange = 285;
constexpr int kIncompleteInput = 286;
constexpr int kFailedWithDetail = 288;  // the detail is in the printable stream's last error
constexpr int kInvalidHandle = 290;     // a handle or toolkit object that is not what it claims
constexpr int kBadSignature = 291;      // a signature block without the expected DigestInfo
constexpr int kUnknownDigestObject = 293;
constexpr int kUnknownDigest = 294;
constexpr int kModulusSize = 295;
constexpr int kNoName = 296;  // an invalid name handle, or a name without contents
constexpr int kSeedWanted = 297;
constexpr int kNotSupported = 300;
constexpr int kOutputTooSmall = 301;
constexpr int kWriteFailed = 302;
constexpr int kEncodingTooLong = 303;
constexpr int kCannotDecrypt = 305;  // a wrong password or damaged data
constexpr int kCannotEncrypt = 306;
constexpr int kUnknownProtection = 307;  // a key-protection algorithm not in the table
constexpr int kKeysDiffer = 311;         // the private key is not the public key's partner
constexpr int kDecryptionFailed = 313;
constexpr int kInvalidRandom = 315;
constexpr int kVerifySetUpFailed = 316;
constexpr int kUnknownSignatureAlgorithm = 317;
constexpr int kNotPrintable = 318;
constexpr int kBadVersion = 321;

}  // namespace security::cert_status

// A failing toolkit status as a layer status (one of the layer's is kept, an unknown one is
// kToolkitFailure).
int TranslateToolkitStatus(int nStatus);
// What an operation with the given default status reports for a failing toolkit status: the
// translation when it is kOutOfMemory, kCancelled, kKeysRefused or kRandomFailed, else the
// default (the notification is told the translation when it differs from the default).
int MapToolkitStatus(int nStatus, int nDefault, unsigned int nSite, const NotifyContext* pNotify);
