// Form data: the fields of HTML forms, from the URL's query and from the URL-encoded body of a
// POST, as template values.
//
// CHttpService::BindFormVariables (form_data.cc) runs before a template page is expanded: for a
// POST it reads the body (at most the site's form-body cap; a larger one is answered 413) into
// the request's m_strBody, then binds form (CFormData), formpairs (CFormPairLoopTag) and the
// loop's argument mode text. A POST whose type is not application/x-www-form-urlencoded binds
// neither.
//   %form(name), %form(name, n)   all values of a field joined with ',', or the n-th (from 0)
//   %fieldname%, %fieldname(n)    the same through a field variable, bound at the first %form
//   %formpairs(body)              body once per pair, with colname and value bound
// Pairs are separated by '&', name and value by '='; both are URL-decoded and names compare
// without regard to case. A field variable is bound only for a name that no scope of the chain
// defines already, that does not begin with a quote, and that the server does not test itself
// (kReservedFieldNames): such fields are reachable through %form only.
//
// The objects live in the request scope and point into the request record; one thread; no
// lock.
#pragma once

#include "platform/collections.h"
#include "platform/string.h"
#include "platform/types.h"
#include "templates/template_value.h"

namespace templates::names {

inline constexpr char kForm[] = "form";
inline constexpr char kFormPairs[] = "formpairs";
inline constexpr char kFormPairsMode[] = "'formpairs";
inline constexpr char kColumnName[] = "colname";
inline constexpr char kPairValue[] = "value";
inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded";
// Names whose mere presence changes what the server does; no field may define them.
inline constexpr const char* kReservedFieldNames[] = {"trymarker", "dbdirect"};

}  // namespace templates::names

namespace templates {

inline constexpr char kPairSeparators[] = "&";
inline constexpr char kNameSeparators[] = "=";

}  // namespace templates

class CFormData : public CTemplateValue {
  public:
    CFormData(LPCSTR pszQuery, LPCSTR pszBody)
        : m_pszQuery(pszQuery), m_pszBody(pszBody), m_bParsed(FALSE), m_Values(10), m_Counts(10) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;
    // Decodes the pairs of text into m_Values and m_Counts and binds field variables in pScope.
    void Parse(CVariableScope* pScope, LPCSTR text);

    LPCSTR m_pszQuery;
    LPCSTR m_pszBody;
    BOOL m_bParsed;
    CMap<CString, LPCSTR, CString, LPCSTR> m_Values;
    CMap<CString, LPCSTR, int, int> m_Counts;
};

class CFormFieldValue : public CTemplateValue {
  public:
    CFormFieldValue(const CString& strName, CMap<CString, LPCSTR, CString, LPCSTR>* pValues)
        : m_strName(strName), m_pValues(pValues) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    CString m_strName;
    CMap<CString, LPCSTR, CString, LPCSTR>* m_pValues;
};

class CFormPairLoopTag : public CTemplateValue {
  public:
    CFormPairLoopTag(LPCSTR pszQuery, LPCSTR pszBody) : m_apszSources{pszQuery, pszBody, nullptr} {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    LPCSTR m_apszSources[3];
};
