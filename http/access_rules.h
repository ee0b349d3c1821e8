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

}  // namespace http
