#include "templates/date_time_variables.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/time.h"
#include "templates/tag_names.h"
#include "templates/variable_scope.h"
#include "tests/support/template_fixture.h"

namespace {

using test_support::TemplateFixture;

// Friday 3 July 2026, 09:05:07 UTC (05:05:07 daylight time in New York) and Thursday
// 15 January 2026, 18:30:45 UTC (13:30:45 standard time in New York).
constexpr const char* kSummer = "1783069507";
constexpr const char* kWinter = "1768501845";

constexpr const char* kNewYork = "America/New_York";

// Sets TZ for one test and restores it.
class DateTimeTest : public testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        Use("UTC");
    }
    void TearDown() override {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void Use(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    std::string With(const std::string& text, const char* time) {
        std::string result = text;
        for (size_t at; (at = result.find('@')) != std::string::npos;) {
            result.replace(at, 1, time);
        }
        return result;
    }

    TemplateFixture t;

  private:
    std::optional<std::string> m_old;
};

struct Case {
    const char* text;  // @ stands for the time of the table
    const char* output;
};

TEST_F(DateTimeTest, PatternsAtAFixedTime) {
    const Case cases[] = {
        // The hour decides whether m is a minute or a month.
        {"%formatgmtime(@,H:m)", "9:5"},
        {"%formatgmtime(@,HH:mm)", "09:05"},
        {"%formatgmtime(@,m/d)", "7/3"},
        {"%formatgmtime(@,mm/dd/yy)", "07/03/26"},
        {"%formatgmtime(@,Hmm)", "905"},
        {"%formatgmtime(@,mmHH)", "0709"},
        {"%formatgmtime(@,HH d mm)", "09 3 07"},  // a day clears the hour
        {"%formatgmtime(@,H:m:s)", "9:5:7"},
        {"%formatgmtime(@,HH:mm:ss AA)", "09:05:07 AM"},
        {"%formatgmtime(@,H:mmm)", "9:Jul"},  // names are always the month
        {"%formatgmtime(@,n/nn)", "5/07"},
        {"%formatgmtime(@,H:nn)", "9:05"},
        // Names.
        {"%formatgmtime(@,dd mmm yyyy)", "03 Jul 2026"},
        {"%formatgmtime(@,ddd dddd ddddd)", "Fri Friday Friday"},
        {"%formatgmtime(@,DDD DDDD)", "FRI FRIDAY"},
        {"%formatgmtime(@,mmmm MMM MMMM)", "July JUL JULY"},
        // Half days.
        {"%formatgmtime(@,a aa A AA)", "a am A AM"},
        // Years.
        {"%formatgmtime(@,y yy yyy yyyyy)", "26 26 2026 2026"},
        // Seconds and weekdays: three or more letters format as two.
        {"%formatgmtime(@,s ss sss ssss)", "7 07 07 07"},
        {"%formatgmtime(@,w ww www)", "4 04 04"},
        // Line feeds, escapes and other bytes.
        {"%formatgmtime(@,d_d__d)", "3\n3\n\n3"},
        {"%formatgmtime(@,\\\\_)", "_"},
        {"%formatgmtime(@,\\\\\\\\)", "\\"},
        {"%formatgmtime(@,\\\\d)", "d"},
        {"%formatgmtime(@,x\\\\)", "x"},  // a final backslash ends the pattern
        {"%formatgmtime(@,Y S W N zz)", "Y S W N zz"},
        {"%formatgmtime(@,\"d, m\")", "3, 7"},
        // The built-in patterns.
        {"%formatgmtime(@,%shortdate%)", "07/03/26"},
        {"%formatgmtime(@,%mediumdate%)", "03 Jul 2026"},
        {"%formatgmtime(@,%longdate%)", "Friday 3 July 2026"},
        {"%formatgmtime(@,%isodate%)", "2026-07-03"},
        {"%formatgmtime(@,%shorttime%)", "9:05 AM"},
        {"%formatgmtime(@,%longtime%)", "09:05:07"},
        // The default pattern, and no arguments at all.
        {"%formatgmtime(@)", "03 Jul 2026 09:05:07"},
        {"%formatgmtime(@,)", "03 Jul 2026 09:05:07"},
        {"[%formatgmtime()]", "[]"},
        {"[%formatgmtime%]", "[]"},
        {"%formatgmtime(@,)%formatgmtime(abc,yyyy)", "03 Jul 2026 09:05:071970"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(With(c.text, kSummer)), c.output);
    }
}

TEST_F(DateTimeTest, AfternoonAndMidnightHours) {
    const Case cases[] = {
        {"%formatgmtime(@,h:mm a aa A AA)", "6:30 p pm P PM"},
        {"%formatgmtime(@,hh H)", "06 18"},
        {"%formatgmtime(1783036800,h hh H HH aa)", "12 12 0 00 am"},  // midnight
        {"%formatgmtime(1783080000,h aa)", "12 pm"},                  // noon
        {"%formatgmtime(1783209600,w ww)", "-1 -1"},                  // a Sunday
        {"%formatgmtime(1783296000,w)", "0"},                         // a Monday
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(With(c.text, kWinter)), c.output);
    }
}

// One time formatted again and again (a listing of files written together) and the calls
// between that change only the pattern, only the second or the zone: each gives its own text.
TEST_F(DateTimeTest, RepeatedTimesAndPatternsEachGiveTheirOwnText) {
    Use("EST5");
    const Case cases[] = {
        {"%formatgmtime(@,HH)%formatgmtime(@,HH)%formatgmtime(@,HH:mm)%formatgmtime(@,HH)",
         "090909:0509"},
        {"%formatgmtime(@,ss)%formatgmtime(1783069508,ss)%formatgmtime(@,ss)", "070807"},
        {"%formatgmtime(@,HH)%formattime(@,HH)%formatgmtime(@,HH)", "090409"},
        {"%formatgmtime(@)|%formatgmtime(@)", "03 Jul 2026 09:05:07|03 Jul 2026 09:05:07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(With(c.text, kSummer)), c.output);
    }
    // A pattern and a text longer than any shortcut keeps.
    std::string longPattern;
    std::string days;
    for (int i = 0; i < 40; ++i) {
        longPattern += "dd-";
        days += "03-";
    }
    const std::string twice = "%formatgmtime(@," + longPattern + ")";
    EXPECT_EQ(t.Expand(With(twice + "|" + twice + "|%formatgmtime(@,dd)", kSummer)),
              days + "|" + days + "|03");
}

TEST_F(DateTimeTest, TimesBeyond32Bits) {
    const Case cases[] = {
        {"%formatgmtime(4102444800,yyyy-mm-dd HH:mm:ss)", "2100-01-01 00:00:00"},
        {"%formatgmtime(2147483648,yyyy-mm-dd HH:mm:ss)", "2038-01-19 03:14:08"},
        {"%formatgmtime(-86400,yyyy-mm-dd)", "1969-12-31"},
        {"%makegmtime(2100,1,1)", "4102444800"},
        {"%makegmtime(2038,1,19,3,14,8)", "2147483648"},
        {"%makegmtime(1969,12,31,23,59,59)", "-1"},
        {"%makegmtime(1969,12,31,23,59,58)", "-2"},
        // What the C library cannot break down, or seconds that do not fit, append nothing.
        {"[%formatgmtime(9223372036854775807,yyyy)]", "[]"},
        {"[%formatgmtime(99999999999999999999999,yyyy)]", "[]"},
        {"[%makegmtime(2147483647,2147483647,2147483647,2147483647)]", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(t.Expand(c.text), c.output);
    }
}

TEST_F(DateTimeTest, LocalTimesInUtcAndNewYork) {
    struct ZoneCase {
        const char* zone;
        const char* text;
        const char* output;
    };
    const ZoneCase cases[] = {
        {"UTC", "%formattime(1783069507,HH:mm)", "09:05"},
        {"UTC", "%formattime(1768501845,HH:mm)", "18:30"},
        {"UTC", "%maketime(2000,1,1)", "946684800"},
        {"UTC", "%makegmtime(2000,1,1)", "946684800"},
        {"UTC", "%maketime()", "0"},
        {"UTC", "%maketime(2026,7,3,9,5,7)", "1783069507"},
        {"UTC", "%makegmtime(2026,13,1)", "1798761600"},  // month 13: January of 2027
        {"UTC", "%makegmtime(2026,3,0)", "1772236800"},   // day 0: the last day of February
        {kNewYork, "%formattime(1783069507,HH:mm)", "05:05"},
        {kNewYork, "%formattime(1768501845,HH:mm)", "13:30"},
        {kNewYork, "%formattime(1768501845)", "15 Jan 2026 13:30:45"},
        {kNewYork, "%formatgmtime(1768501845,HH:mm)", "18:30"},
        {kNewYork, "%maketime(2000,1,1)", "946702800"},
        {kNewYork, "%maketime()", "18000"},
        // Winter and summer local times, daylight saving time decided by the zone.
        {kNewYork, "%maketime(2026,1,15,13,30,45)", "1768501845"},
        {kNewYork, "%maketime(2026,7,3,5,5,7)", "1783069507"},
        // makegmtime is UTC whatever the zone, summer included.
        {kNewYork, "%makegmtime(2000,1,1)", "946684800"},
        {kNewYork, "%makegmtime(2026,1,15,18,30,45)", "1768501845"},
        {kNewYork, "%makegmtime(2026,7,3,9,5,7)", "1783069507"},
        {kNewYork, "%formattime(%maketime(2026,7,3,5,5,7),HH:mm:ss)", "05:05:07"},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        Use(c.zone);
        EXPECT_EQ(t.Expand(c.text), c.output);
    }
}

TEST_F(DateTimeTest, CurrentTimeIsTheSameInEveryZone) {
    Use(kNewYork);
    // The three counts agree (the loop only rides out a second that ticks over in between).
    for (int attempt = 0;; ++attempt) {
        const std::string text = t.Expand("%time%|%gmtime%|%localtime%|%time()");
        const std::string first = text.substr(0, text.find('|'));
        if (text == first + "|" + first + "|" + first + "|" + first || attempt == 5) {
            EXPECT_EQ(text, first + "|" + first + "|" + first + "|" + first);
            const long long seconds = std::stoll(first);
            EXPECT_GT(seconds, 1767225600LL);  // after 2026 began
            break;
        }
    }
    EXPECT_EQ(t.Expand("%time(yyyy)").size(), 4u);
    EXPECT_EQ(t.Expand("[%time(,x)][%localtime(,x)]"), "[][]");  // an empty pattern
    EXPECT_EQ(t.Expand("%TIME(\\\\x)"), "x");
}

TEST_F(DateTimeTest, TimeZoneNameIsAskedAtMostOnceAMinute) {
    EXPECT_EQ(t.Expand("%timezone%"), "UTC");
    // A change of zone within the minute is not seen: the cached name stays.
    Use(kNewYork);
    EXPECT_EQ(t.Expand("%timezone%"), "UTC");
    platform::AdvanceTickCountForTesting(60001);
    const std::string name = t.Expand("%timezone%");
    EXPECT_TRUE(name == "EST" || name == "EDT") << name;
    Use("UTC");
    EXPECT_EQ(t.Expand("%timezone%"), name);
}

TEST_F(DateTimeTest, TimeZoneNameIsSharedByEveryThread) {
    // Threads read the cached name while others refresh it (each thread moves the tick count
    // past the minute now and then).
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this, &wrong] {
            CVariableScope page(&t.Handlers());
            for (int n = 0; n < 500; ++n) {
                if (n % 100 == 0) {
                    platform::AdvanceTickCountForTesting(60001);
                }
                if (t.ExpandIn(page, "%timezone%") != "UTC") {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DateTimePatternsTest, BuiltinPatternsFitFifteenCharacters) {
    namespace names = templates::names;
    for (const char* text : {names::kShortDateText, names::kMediumDateText, names::kLongDateText,
                             names::kIsoDateText, names::kShortTimeText, names::kLongTimeText}) {
        EXPECT_LE(std::string(text).size(), 15u) << text;
    }
}

}  // namespace
