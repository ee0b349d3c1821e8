// Fuzz target of rule files and access rules: the input is a rule file's text. It is split into
// rule lines as a rule file is read, and the list is asked for a few resources, users and
// client addresses. Host names come from fixed resolvers (no lookup leaves the process). The
// evaluation must end with a verdict of 1, 0 or -1, and IsAllowed must agree with it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/rule_list.h"
#include "http/host_names.h"
#include "http/rule_file_cache.h"

namespace {

BOOL ReverseName(DWORD dwAddress, DWORD, CString* pName) {
    if (dwAddress == 0x0100007F) {  // 127.0.0.1 in network order
        *pName = "localhost";
        return TRUE;
    }
    return FALSE;
}

BOOL ForwardAddresses(LPCSTR pszName, DWORD, std::vector<DWORD>* pAddresses) {
    if (CString(pszName).CompareNoCase("localhost") == 0) {
        pAddresses->push_back(0x0100007F);
        return TRUE;
    }
    return FALSE;
}

const char* const kResources[] = {"GET", "POST", "EXEC", "TRAVERSE", "get"};
const char* const kUsers[] = {"", "alice", "Bob"};
const char* const kAddresses[] = {"127.0.0.1", "10.0.12.7", "", "not-an-address"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    http::SetHostResolvers(ReverseName, ForwardAddresses);
    CRuleList rules;
    http::SplitRuleText(reinterpret_cast<const char*>(data), size, rules.m_Lines);
    for (const char* resource : kResources) {
        for (const char* user : kUsers) {
            for (const char* address : kAddresses) {
                const int nVerdict = rules.Evaluate(resource, user, address, nullptr, nullptr);
                const BOOL bAllowed = rules.IsAllowed(resource, user, address, nullptr, nullptr);
                if (nVerdict < -1 || nVerdict > 1 ||
                    (nVerdict >= 0 && bAllowed != (nVerdict == 1 ? TRUE : FALSE))) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
