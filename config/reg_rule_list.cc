#include "config/reg_rule_list.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/event_log.h"
#include "platform/registry/registry.h"

CRegRuleList& CRegRuleList::operator=(const CRegRuleList& source) {
    if (this != &source) {
        CopyFrom(source);
        CopyBindingFrom(source);
    }
    return *this;
}

void CRegRuleList::Load() {
    m_Lines.RemoveAll();
    // The lines in the order of their numbers (the value names), whatever order the values were
    // created in; names that are no number follow in enumeration order. A value that cannot be
    // read whole cuts the list short, and a list cut short refuses everything.
    std::vector<std::pair<unsigned long, CString>> lines;
    char name[16];
    char data[1024];
    for (DWORD dwIndex = 0;; ++dwIndex) {
        DWORD cchName = sizeof name;
        DWORD cbData = sizeof data;
        const LONG lResult = RegEnumValueA(m_hKey, dwIndex, name, &cchName, nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(data), &cbData);
        if (lResult == ERROR_NO_MORE_ITEMS || lResult == ERROR_KEY_DELETED ||
            lResult == ERROR_INVALID_HANDLE || m_hKey == nullptr) {
            break;  // the end, or no list to read
        }
        if (lResult != ERROR_SUCCESS) {
            m_Lines.AddTail(CString(config::kDenyEverythingRule));
            LogEvent(2, platform::kEventWarning,
                     "an access-rule list could not be read whole: access denied");
            return;
        }
        char* pEnd = nullptr;
        const unsigned long nNumber = std::strtoul(name, &pEnd, 10);
        const bool bNumbered = pEnd != name && *pEnd == '\0';
        lines.emplace_back(bNumbered ? nNumber : ULONG_MAX,
                           CString(data, static_cast<int>(strnlen(data, cbData))));
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& line : lines) {
        m_Lines.AddTail(line.second);
    }
}

BOOL CRegRuleList::LoadFromRegistry(HKEY hParent, LPCSTR subkey) {
    CCountedLockHolder holder(&m_Lock);
    return BindToKey(hParent, subkey);
}

BOOL CRegRuleList::SaveToRegistry(HKEY hParent, LPCSTR subkey) const {
    return config::SaveNumberedLines(hParent, subkey, m_Lines);
}
