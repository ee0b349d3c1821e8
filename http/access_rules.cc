/*
 * Walks the lines of a rule list in order and takes the verdict of the first one that fits the
 * resource, the user or group, and the client's host. Evaluate reports 1 for allow, 0 for deny and
 * -1 for no decision, and IsAllowed turns that into a yes or no. The CRegRuleList forms first copy
 * the lines under the list's lock, then run the same walk on the copy.
 */
#include "http/access_rules.h"

#include <cstring>
#include <optional>

#include "base/change_counter.h"
#include "base/header_line.h"
#include "base/wildcard.h"
#include "config/group_map.h"
#include "config/reg_rule_list.h"
#include "config/rule_list.h"
#include "http/host_names.h"
#include "templates/text_utilities.h"

namespace {

// A lone "*" counts as an address pattern too, so a rule open to all hosts costs no name lookup.
bool IsAddressPattern(const CString& pattern) {
    return pattern.View().find_first_not_of("0123456789.*?") == std::string_view::npos;
}

// The client's name for name patterns, looked up once per evaluation.
class ClientName {
  public:
    explicit ClientName(LPCSTR address) : m_address(address) {}
    const CString& Get() {
        // Looked up when the first name pattern asks for it. After a failed lookup the address is
        // stored as the name, so the lookup is not repeated.
        if (!m_name) {
            m_name = http::ConfirmedHostName(m_address);
            if (m_name->IsEmpty()) {
                *m_name = m_address;
            }
        }
        return *m_name;
    }

  private:
    // Not copied: the address must outlive this object.
    LPCSTR m_address;
    std::optional<CString> m_name;
};

bool HostMatches(const CString& pattern, LPCSTR clientAddress, ClientName& name) {
    if (pattern.IsEmpty()) {
        return false;
    }
    if (IsAddressPattern(pattern)) {
        return MatchWildcard(clientAddress, pattern) != FALSE;
    }
    // MatchWildcard compares letters exactly and the pattern alone is lowered here, so this relies
    // on the name being in lower case already.
    return MatchWildcard(name.Get(), platform::Lowered(pattern)) != FALSE;
}

}  // namespace

// "ALLOW-USER: GET, alice, 10.0.0.*" gives ALLOW and USER from the part before the colon, then
// GET, alice and 10.0.0.* from the part after it. The cursor points into before and after, so
// neither may change while tokens are taken.
http::RuleFields http::SplitRuleLine(LPCSTR line) {
    RuleFields fields;
    CString before;
    CString after;
    SplitHeaderLine(before, after, line);
    LPCSTR cursor = before;
    ExtractNextToken(fields.verdict, &cursor, kRuleWordSeparators);
    ExtractNextToken(fields.kind, &cursor, kRuleWordSeparators);
    cursor = after;
    ExtractNextToken(fields.resource, &cursor, kRuleFieldSeparators);
    ExtractNextToken(fields.who, &cursor, kRuleFieldSeparators);
    ExtractNextToken(fields.host, &cursor, kRuleFieldSeparators);
    return fields;
}

CString http::JoinRuleLine(const RuleFields& fields) {
    return fields.verdict + "-" + fields.kind + ": " + fields.resource + ", " + fields.who + ", " +
           fields.host;
}

int CRuleList::Evaluate(LPCSTR resource, LPCSTR user, LPCSTR clientAddress, CRegGroupMap* pGroups,
                        CVariableScope* pScope) const {
    if (m_Lines.IsEmpty()) {
        return -1;
    }
    if (user == nullptr) {
        user = "";
    }
    if (clientAddress == nullptr) {
        clientAddress = "";
    }
    ClientName name(clientAddress);
    for (POSITION pos = m_Lines.GetHeadPosition(); pos != nullptr;) {
        const http::RuleFields rule = http::SplitRuleLine(m_Lines.GetNext(pos));
        if (rule.resource != http::kRuleAny && rule.resource.CompareNoCase(resource) != 0) {
            continue;
        }
        if (rule.kind.CompareNoCase(http::kRuleGroup) == 0) {
            // A group rule passes over an anonymous request even when its who-field is "*"; a user
            // rule with "*" takes anonymous requests as well.
            if (*user == '\0' || pGroups == nullptr) {
                continue;
            }
            if (rule.who != http::kRuleAny &&
                !pGroups->IsMember(user, platform::Lowered(rule.who), pScope)) {
                continue;
            }
        } else if (rule.who != http::kRuleAny && rule.who.CompareNoCase(user) != 0) {
            continue;
        }
        // Tested last, because a name pattern may need a host lookup, which the cheaper tests
        // above can spare.
        if (!HostMatches(rule.host, clientAddress, name)) {
            continue;
        }
        if (rule.verdict.CompareNoCase(http::kRuleAllow) == 0) {
            return 1;
        }
        // A line whose verdict is neither keyword decides nothing, and the walk goes on to the
        // next line.
        if (rule.verdict.CompareNoCase(http::kRuleDeny) == 0) {
            return 0;
        }
    }
    return -1;
}

BOOL CRuleList::IsAllowed(LPCSTR resource, LPCSTR user, LPCSTR clientAddress, CRegGroupMap* pGroups,
                          CVariableScope* pScope) const {
    const int nResult = Evaluate(resource, user, clientAddress, pGroups, pScope);
    if (nResult < 0) {
        // No decision means yes for an empty list but no for a list with lines, so adding a first
        // rule closes whatever it does not allow.
        return m_Lines.IsEmpty() ? TRUE : FALSE;
    }
    return nResult == 1 ? TRUE : FALSE;
}

namespace {

// A copy of the list's lines taken under its lock after its refresh: the evaluation, with its
// name lookups and group tests, then runs without holding the list's lock.
// The change counter is asked before the lock is taken, so that the lock covers only the copy
// (and a reload when one is due).
CRuleList SnapshotLines(CRegRuleList& list) {
    const ULONGLONG dwChangeTick = g_ConfigChangeCounter.GetChangeTick();
    CRuleList copy;
    CCountedLockHolder holder(&list.m_Lock);
    if (list.m_dwLoadTick < dwChangeTick) {
        list.RefreshIfChanged();
    }
    copy.CopyFrom(list);
    return copy;
}

}  // namespace

int CRegRuleList::Evaluate(LPCSTR resource, LPCSTR user, LPCSTR clientAddress,
                           CRegGroupMap* pGroups, CVariableScope* pScope) {
    // The copy is a plain CRuleList, so this calls the walk above and not itself.
    return SnapshotLines(*this).Evaluate(resource, user, clientAddress, pGroups, pScope);
}

BOOL CRegRuleList::IsAllowed(LPCSTR resource, LPCSTR user, LPCSTR clientAddress,
                             CRegGroupMap* pGroups, CVariableScope* pScope) {
    return SnapshotLines(*this).IsAllowed(resource, user, clientAddress, pGroups, pScope);
}
