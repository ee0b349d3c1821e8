// The date and time tags and the built-in date patterns.
//
// Times travel through templates as decimal seconds since 1970 (UTC), 64 bits wide, so dates
// past 2038 work; text is made from them by FormatDateTime. The tags: %time% (%gmtime%,
// %localtime%) the current seconds, or with a pattern the current time formatted (time and
// gmtime in UTC, localtime in the local zone); %formattime(seconds, pattern) and
// %formatgmtime(...) a given time; %maketime(year, month, day, hour, minute, second) and
// %makegmtime(...) the seconds of a local or a UTC date; %timezone% the local zone's
// abbreviation. A time that the C library cannot break down, or a date whose seconds do not fit,
// appends nothing. RegisterBuiltinVariables also binds six configured date and time patterns.
//
// The handler objects are shared by every thread. All but CTimeZoneNameValue are read-only;
// that one caches the zone's abbreviation and asks the system again at most once a minute; its
// own small lock is held only to check the time of the last refresh and to copy the name in or
// out, never while the system is asked.
#pragma once

#include <cstdint>

#include "base/counted_lock.h"
#include "templates/template_value.h"

class CVariableScope;

// Binds time, gmtime, localtime, formattime, formatgmtime, timezone, maketime, makegmtime and
// the six patterns (existing bindings replaced).
void RegisterBuiltinVariables(CVariableScope* pHandlers);

// %time%, %gmtime%, %localtime%: the seconds now; with a pattern, the time now formatted.
class CTimeNowValue : public CTemplateValue {
  public:
    explicit CTimeNowValue(int bGmt) : m_bGmt(bGmt) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    int m_bGmt;
};

// %formattime(seconds, pattern), %formatgmtime(...): a given time formatted (the default
// pattern without a second argument); nothing without arguments.
class CTimeFormatValue : public CTemplateValue {
  public:
    explicit CTimeFormatValue(int bGmt) : m_bGmt(bGmt) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    int m_bGmt;
};

// %maketime(year, month, day, hour, minute, second), %makegmtime(...): the seconds since 1970
// of that local (daylight saving time as the zone decides) or UTC date; missing components are
// 1970, 1, 1, 0, 0, 0.
class CMakeTimeValue : public CTemplateValue {
  public:
    explicit CMakeTimeValue(int bGmt) : m_bGmt(bGmt) {}
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

    int m_bGmt;
};

// %timezone%: the local zone's abbreviation (standard or daylight as it applies now), or a
// fixed text when the system names none. Refreshed when more than a minute of the tick count
// has passed since the last refresh, and on first use.
class CTimeZoneNameValue : public CTemplateValue {
  public:
    CTimeZoneNameValue() = default;
    void Emit(CVariableScope* pScope, CTextBuffer* pOut, LPCSTR* argv, int argc) override;

  private:
    CCountedLock m_Lock;  // guards the three members below
    char m_szName[32] = {};
    ULONGLONG m_dwLastTick = 0;
    bool m_bLoaded = false;
};
