// CRuleList: an ordered list of access-rule lines; the first line that matches a request
// decides, and a list without lines allows.
//
// A rule line reads: a verdict and a kind, a colon, then a resource, a who-field and a host
// pattern. This class is the plain list: the lines and their copying. It is copied by value
// where a list travels with an object (a virtual directory, a cached file, the rule-file
// cache). The evaluation (Evaluate, IsAllowed) belongs to the HTTP service and is defined
// beside it (http/); it reads the lines only.
//
// A plain CRuleList belongs to one owner and is evaluated without a lock; the registry-backed
// form is CRegRuleList (config/reg_rule_list).
#pragma once

#include "config/string_line_list.h"
#include "platform/types.h"

class CRegGroupMap;
class CVariableScope;

namespace config {

// The one line a rule list holds in place of rules that could not be read completely (a rule
// file or a registry list cut short): it refuses everything to everyone from everywhere.
inline constexpr char kDenyEverythingRule[] = "DENY-USER: *, *, *";

}  // namespace config

class CRuleList {
  public:
    CRuleList() = default;
    CRuleList(const CRuleList& source) { CopyFrom(source); }
    CRuleList& operator=(const CRuleList& source) {
        CopyFrom(source);
        return *this;
    }

    // Replaces all lines by copies of source's.
    void CopyFrom(const CRuleList& source) {
        if (this != &source) {
            m_Lines.RemoveAll();
            m_Lines.AddTail(source.m_Lines);
        }
    }

    // Defined by the HTTP service: 1 allow, 0 deny, -1 no line matched; and the BOOL verdict
    // (no match allows only when the list has no lines).
    int Evaluate(LPCSTR resource, LPCSTR user, LPCSTR clientAddress, CRegGroupMap* pGroups,
                 CVariableScope* pScope) const;
    BOOL IsAllowed(LPCSTR resource, LPCSTR user, LPCSTR clientAddress, CRegGroupMap* pGroups,
                   CVariableScope* pScope) const;

    CStringLineList m_Lines;
};
