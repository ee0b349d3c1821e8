// CCertificateNameDialog: the subject name the key tools put into a new certificate request,
// as six texts the administrator types. The dialog's form is the window system's; this class
// is its contents and the rules the form applies (the country takes two characters).
//
// Which X.520 attribute each field becomes, in the order the request carries them: the
// country, N5 (organisation) and N6 (organisational unit) as PrintableString, then N3 (state or
// province), N4 (locality) and N1 (common name) as T61String. A field left empty adds nothing.
//
// A plain value; no lock.
#pragma once

#include "platform/string.h"

class CCertificateNameDialog {
  public:
    // The longest country the form's edit takes.
    static constexpr int COUNTRY_LENGTH = 2;

    // What the form's country edit does with a longer text: keeps the first two characters.
    void LimitFields() {
        if (m_strCountry.GetLength() > COUNTRY_LENGTH) {
            m_strCountry = m_strCountry.Left(COUNTRY_LENGTH);
        }
    }

    CString m_strN1;       // common name
    CString m_strCountry;  // two letters
    CString m_strN3;       // state or province
    CString m_strN4;       // locality
    CString m_strN5;       // organisation
    CString m_strN6;       // organisational unit
};
