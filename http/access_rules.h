// The evaluation of access-rule lists (CRuleList, config/rule_list.h): the keywords of a rule
// line and the first-match walk.
//
// A line reads "ALLOW-USER: GET, alice, 10.0.0.*": before the colon the verdict (ALLOW or
// DENY) and the kind (GROUP makes the who-field a group name; any other word a user name),
// separated by kRuleWordSeparators; after it the resource, the who-field and the host pattern,
// separated by runs of kRuleFieldSeparators. kRuleAny ("*") in the resource or who position
// matches everything; the host pattern is a wildcard pattern (base/wildcard.h), matched
// against the client's address when it holds only digits, dots and wildcards, else against
// the client's forward-confirmed host name (http/host_names.h), without regard to case, or the
// address when the client has no such name. Keywords compare without regard to case.
//
// Evaluation reads the lines only and takes no lock of its own; a group test takes the group
// map's lock (config/group_map.h). A host name is looked up at most once per evaluation.
#pragma once

#include "config/rule_list.h"
#include "http/table_names.h"
#include "platform/string.h"
#include "platform/types.h"

namespace http {

inline constexpr char kRuleAllow[] = "ALLOW";
inline constexpr char kRuleDeny[] = "DENY";
inline constexpr char kRuleGroup[] = "GROUP";
inline constexpr char kRuleUser[] = "USER";
inline constexpr const auto& kRuleAny = kWildcardName;
inline constexpr char kRuleWordSeparators[] = " -\t";
inline constexpr char kRuleFieldSeparators[] = ", \t";

// The resource keywords besides the methods.
inline constexpr char kResourceExecute[] = "EXEC";
inline constexpr char kResourceTraverse[] = "TRAVERSE";

// A line that refuses everything to everyone from everywhere: what a rule list holds in place
// of a rule file (or a registry list) that could not be read completely.
inline constexpr const char* kDenyEverythingRule = config::kDenyEverythingRule;

// The five words of one rule line, as the evaluation reads them (and the rule editor shows
// them): before the colon the verdict and the kind, after it the resource, the who-field and
// the host pattern; words past the fifth are ignored, missing ones are empty.
struct RuleFields {
    CString verdict;
    CString kind;
    CString resource;
    CString who;
    CString host;

    bool operator==(const RuleFields& other) const {
        return verdict == other.verdict && kind == other.kind && resource == other.resource &&
               who == other.who && host == other.host;
    }
};

RuleFields SplitRuleLine(LPCSTR line);
// The line the editor writes: "VERDICT-KIND: resource, who, host". SplitRuleLine gives the
// fields back only when no field holds a separator of its part or a line break and no empty
// field comes before a non-empty one; the editor refuses every other entry.
CString JoinRuleLine(const RuleFields& fields);

}  // namespace http
