#include "templates/date_time_variables.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "base/text_buffer.h"
#include "platform/time.h"
#include "templates/date_time_format.h"
#include "templates/number_text.h"
#include "templates/tag_arguments.h"
#include "templates/tag_names.h"
#include "templates/text_values.h"
#include "templates/variable_scope.h"

namespace {

// The zone's abbreviation is asked again after this many milliseconds of the tick count.
constexpr ULONGLONG kZoneRefreshMilliseconds = 60000;

// Appends pattern's text for nSeconds broken down in UTC or local time; nothing when the C
// library cannot break the time down.
void AppendFormatted(CTextBuffer* pOut, int64_t nSeconds, bool bGmt, LPCSTR pattern) {
    std::tm broken{};
    if (platform::BreakDownTime(nSeconds, bGmt, &broken)) {
        FormatDateTime(pOut, &broken, pattern);
    }
}

// The last UTC time a thread formatted, with its pattern and text: a listing formats the
// times of many files, and files written together share them. Short patterns and texts only,
// in fixed room (no allocation, nothing to free at thread exit).
struct FormattedUtc {
    static constexpr size_t kRoom = 96;
    bool bValid = false;
    int64_t nSeconds = 0;
    char pattern[kRoom] = {};
    char text[kRoom] = {};
    int nText = 0;
};
thread_local FormattedUtc t_lastUtc;

// AppendFormatted for UTC, through the thread's last formatted time.
void AppendFormattedUtc(CTextBuffer* pOut, int64_t nSeconds, LPCSTR pattern) {
    FormattedUtc& last = t_lastUtc;
    const size_t nPattern = std::strlen(pattern);
    if (last.bValid && last.nSeconds == nSeconds && nPattern < FormattedUtc::kRoom &&
        std::memcmp(last.pattern, pattern, nPattern + 1) == 0) {
        pOut->Append(last.text, last.nText);
        return;
    }
    const int nBefore = pOut->GetLength();
    AppendFormatted(pOut, nSeconds, true, pattern);
    const int nText = pOut->GetLength() - nBefore;
    last.bValid = nPattern < FormattedUtc::kRoom && nText >= 0 &&
                  static_cast<size_t>(nText) < FormattedUtc::kRoom;
    if (last.bValid) {
        last.nSeconds = nSeconds;
        std::memcpy(last.pattern, pattern, nPattern + 1);
        std::memcpy(last.text, pOut->GetData() + nBefore, static_cast<size_t>(nText));
        last.nText = nText;
    }
}

// A component kept inside the int range once an offset is taken away.
int Component(int64_t value, int64_t offset) {
    return static_cast<int>(std::clamp<int64_t>(value - offset, INT32_MIN, INT32_MAX));
}

}  // namespace

void CTimeNowValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    const int64_t now = platform::SecondsSince1970();
    if (templates::CountArguments(argv) == 0) {
        templates::AppendInteger(pOut, now);
        return;
    }
    AppendFormatted(pOut, now, m_bGmt != 0, argv[0]);
}

void CTimeFormatValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    const int n = templates::CountArguments(argv);
    if (n == 0) {
        return;
    }
    const LPCSTR pattern = n >= 2 ? argv[1] : templates::names::kDefaultTimePattern;
    const int64_t nSeconds = templates::TextToInt64(argv[0]);
    if (m_bGmt != 0) {
        AppendFormattedUtc(pOut, nSeconds, pattern);
    } else {
        AppendFormatted(pOut, nSeconds, false, pattern);
    }
}

void CMakeTimeValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR* argv, int) {
    const int n = templates::CountArguments(argv);
    // Year, month, day, hour, minute, second, with their defaults.
    int64_t parts[6] = {1970, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6 && i < n; ++i) {
        parts[i] = templates::TextToInt(argv[i]);
    }
    std::tm broken{};
    broken.tm_year = Component(parts[0], 1900);
    broken.tm_mon = Component(parts[1], 1);
    broken.tm_mday = Component(parts[2], 0);
    broken.tm_hour = Component(parts[3], 0);
    broken.tm_min = Component(parts[4], 0);
    broken.tm_sec = Component(parts[5], 0);
    if (const auto seconds = platform::SecondsFromBrokenDownTime(broken, m_bGmt != 0)) {
        templates::AppendInteger(pOut, *seconds);
    }
}

void CTimeZoneNameValue::Emit(CVariableScope*, CTextBuffer* pOut, LPCSTR*, int) {
    CCountedLockHolder holder(&m_Lock);
    const ULONGLONG now = GetTickCount64();
    if (!m_bLoaded || now - m_dwLastTick > kZoneRefreshMilliseconds) {
        // This caller refreshes; the others keep reading the old name meanwhile. The system is
        // asked without the lock held.
        m_dwLastTick = now;
        holder.Release();
        std::string zone = platform::LocalZoneAbbreviation();
        if (zone.empty()) {
            zone = templates::names::kUnknownZoneText;
        }
        const size_t length = std::min(zone.size(), sizeof m_szName - 1);
        {
            CCountedLockHolder store(&m_Lock);
            std::memcpy(m_szName, zone.data(), length);
            m_szName[length] = '\0';
            m_bLoaded = true;
        }
        pOut->Append(zone.data(), static_cast<int>(length));
        return;
    }
    char name[sizeof m_szName];
    std::memcpy(name, m_szName, sizeof name);
    holder.Release();
    pOut->Append(name);
}

void RegisterBuiltinVariables(CVariableScope* pHandlers) {
    namespace names = templates::names;
    templates::BindTag(pHandlers, names::kTime, new CTimeNowValue(1));
    templates::BindTag(pHandlers, names::kGmTime, new CTimeNowValue(1));
    templates::BindTag(pHandlers, names::kLocalTime, new CTimeNowValue(0));
    templates::BindTag(pHandlers, names::kFormatTime, new CTimeFormatValue(0));
    templates::BindTag(pHandlers, names::kFormatGmTime, new CTimeFormatValue(1));
    templates::BindTag(pHandlers, names::kTimeZone, new CTimeZoneNameValue);
    templates::BindTag(pHandlers, names::kMakeTime, new CMakeTimeValue(0));
    templates::BindTag(pHandlers, names::kMakeGmTime, new CMakeTimeValue(1));
    static constexpr struct {
        LPCSTR name;
        LPCSTR text;
    } kPatterns[] = {
        {names::kShortDate, names::kShortDateText}, {names::kMediumDate, names::kMediumDateText},
        {names::kLongDate, names::kLongDateText},   {names::kIsoDate, names::kIsoDateText},
        {names::kShortTime, names::kShortTimeText}, {names::kLongTime, names::kLongTimeText},
    };
    for (const auto& pattern : kPatterns) {
        templates::BindTag(pHandlers, pattern.name, new CConfigTextValue(CString(pattern.text)));
    }
}
