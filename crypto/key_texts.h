// The key and certificate texts of a site as the key tools write them and the administrator
// pastes them: bytes to printable (RFC 1113) text in lines of 64 characters, the armour of a
// pasted text taken off ("-----BEGIN ...-----" / "-----END ...-----" and whatever lies outside
// them), and the checks that a pasted certificate or private-key text is one the server can
// use, so that an editor never stores a text that would take the site's secure listener away.
//
// Pure functions over the caller's texts; each check owns and destroys its toolkit objects. No
// state, no lock.
#pragma once

#include "platform/string.h"

// The key tools' write-line routine for a printable stream: appends the line and a line feed
// to the CString at pUserData. Always 0.
int AppendPrintableLine(const char* pLine, void* pUserData);

namespace security::certs {

// Replaces *pText by the printable text of the bytes (lines of 64 characters, each ended by a
// line feed). 0, or the printable stream's status (*pText then holds what was written).
int EncodePrintableText(const unsigned char* pData, unsigned int nLength, CString* pText);

// The lines between the first BEGIN boundary line and the END line after it, each ended by a
// line feed (carriage returns and blanks at the line ends dropped). A text without a BEGIN line
// comes back as it stands; one whose END line is missing keeps everything after the BEGIN line.
CString StripPemArmour(const CString& text);

// Whether the printable text decodes to exactly one complete DER SEQUENCE.
bool IsCertificateText(LPCSTR pText);

// Whether the printable text decodes to a PrivateKeyInfo the toolkit takes as an RSA private
// key (RsaPrivateKeyInfo) with a modulus of at most nMaximumBits.
bool IsPrivateKeyText(LPCSTR pText, unsigned int nMaximumBits);

}  // namespace security::certs
