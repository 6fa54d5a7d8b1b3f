/*
 * Checks recurrence::RuleSet, which parses DTSTART, RRULE and EXDATE lines against a computer time
 * zone and lists the occurrences inside a window, capped by a limit. The helpers at, utc and
 * expand build UTC instants, share one UTC zone, and parse then expand in one call, failing the
 * test with the parse error when the text is refused. The cases cover zones and exclusions,
 * malformed texts, windows years after DTSTART where the step lattice and COUNT must still hold, a
 * skipped daylight-saving hour, rare rules, and a time bound for rules that would otherwise walk
 * huge numbers of steps.
 */
#include "calendar/recurrence.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace {

using namespace std::chrono;
using date::year;

// Midnight UTC of the day plus h:m:s. For example, at(2025/6/2, 9) is 09:00 UTC, which is 11:00 in
// Berlin summer time.
sys_seconds at(date::year_month_day day, int h = 0, int m = 0, int s = 0) {
    return date::sys_days{day} + hours{h} + minutes{m} + seconds{s};
}

// A function-local static, so the zone is built once and expand's default argument can refer to
// it.
const tz::Zone& utc() {
    static const tz::Zone z = tz::utc_zone();
    return z;
}

// computer is the zone handed to parse. With the default UTC, a floating DTSTART such as
// 20200101T100000 appears as 10:00 UTC in the expected values.
std::vector<sys_seconds> expand(const std::string& text, sys_seconds from, sys_seconds to,
                                std::size_t limit = 500, const tz::Zone& computer = utc()) {
    auto rules = recurrence::RuleSet::parse(text, computer);
    // Appending the error text makes a refused rule show why it was refused.
    EXPECT_TRUE(rules) << text << (rules ? "" : rules.error());
    // An empty result lets the caller's comparison fail instead of dereferencing a failed parse.
    if (!rules) return {};
    return rules->occurrences(from, to, limit);
}

TEST(Recurrence, DailyInBerlinWithCountAndExclusion) {
    const auto got = expand(
        "DTSTART;TZID=Europe/Berlin:20250602T110000\n"
        "RRULE:FREQ=DAILY;COUNT=3\n"
        "EXDATE;TZID=Europe/Berlin:20250603T110000\n",
        at(year{2025} / 6 / 1), at(year{2025} / 6 / 10));
    // COUNT=3 yields June 2, 3 and 4 at 11:00 Berlin, which is 09:00 UTC. The EXDATE removes June
    // 3 without extending the series, so only two remain.
    EXPECT_EQ(got, (std::vector{at(year{2025} / 6 / 2, 9), at(year{2025} / 6 / 4, 9)}));
}

// Each text must fail with a non-empty message. They cover an RRULE without DTSTART and the
// reverse, an unknown FREQ, an empty rule, a negative COUNT, a day February cannot have and 60
// seconds. They also cover an unknown zone, an unreadable EXDATE, two RRULE lines, an unsupported
// property and a date-only EXDATE.
TEST(Recurrence, RejectedRuleTexts) {
    const std::vector<std::string> texts = {
        "RRULE:FREQ=DAILY\n",
        "DTSTART:20250602T110000\n",
        "DTSTART:20250602T110000\nRRULE:FREQ=SOMETIMES\n",
        "DTSTART:20250602T110000\nRRULE:\n",
        "DTSTART:20250602T110000\nRRULE:FREQ=DAILY;COUNT=-1\n",
        "DTSTART:20250602T110000\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-31\n",
        "DTSTART:20250602T110060\nRRULE:FREQ=DAILY\n",  // leap second
        "DTSTART;TZID=Mars/Olympus:20250602T110000\nRRULE:FREQ=DAILY\n",
        "DTSTART:20250602T110000\nRRULE:FREQ=DAILY\nEXDATE:tomorrow\n",
        "DTSTART:20250602T110000\nRRULE:FREQ=DAILY\nRRULE:FREQ=WEEKLY\n",
        "DTSTART:20250602T110000\nRRULE:FREQ=DAILY\nSUMMARY:x\n",
        "DTSTART:20250602T110000\nRRULE:FREQ=DAILY\nEXDATE;VALUE=DATE:20250603\n",
    };
    for (const auto& text : texts) {
        auto rules = recurrence::RuleSet::parse(text, utc());
        EXPECT_FALSE(rules) << text;
        if (!rules) {
            EXPECT_FALSE(rules.error().empty()) << text;
        }
    }
}

// Starting next to the window must keep each rule's lattice of steps from DTSTART.
TEST(Recurrence, LatticeFromDtstartIsKeptFarFromIt) {
    struct Case {
        std::string text;
        sys_seconds from;
        std::vector<sys_seconds> expected;
    };
    // Results come from stepping on from DTSTART. Every third day from 2020-01-01 hits 2025-06-03,
    // 1980 days or 660 steps later, not June 1. Two-weekly from Monday 2020-01-06 reaches the week
    // of June 2 after 282 weeks. Five-monthly on the 31st reaches July 2027 after 90 months.
    // Three-yearly from 29 February 2020 hits 2044, but 2041 has no 29 February.
    const std::vector<Case> cases = {
        // 406,902 steps of 7 minutes end at 2025-06-01T09:54:00.
        {"DTSTART:20200101T100000\nRRULE:FREQ=MINUTELY;INTERVAL=7\n", at(year{2025} / 6 / 1, 10),
         {at(year{2025} / 6 / 1, 10, 1), at(year{2025} / 6 / 1, 10, 8)}},
        {"DTSTART:20200101T100000\nRRULE:FREQ=DAILY;INTERVAL=3\n", at(year{2025} / 6 / 1),
         {at(year{2025} / 6 / 3, 10)}},
        {"DTSTART:20200106T100000\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE\n",
         at(year{2025} / 6 / 1), {at(year{2025} / 6 / 2, 10), at(year{2025} / 6 / 4, 10)}},
        {"DTSTART:20200131T100000\nRRULE:FREQ=MONTHLY;INTERVAL=5;BYMONTHDAY=31\n",
         at(year{2027} / 7 / 29), {at(year{2027} / 7 / 31, 10)}},
        {"DTSTART:20200229T100000\nRRULE:FREQ=YEARLY;INTERVAL=3\n", at(year{2044} / 2 / 25),
         {at(year{2044} / 2 / 29, 10)}},
        {"DTSTART:20200229T100000\nRRULE:FREQ=YEARLY;INTERVAL=3\n", at(year{2041} / 2 / 25), {}},
        {"DTSTART:00010101T090000\nRRULE:FREQ=MONTHLY\n", at(year{2025} / 5 / 30),
         {at(year{2025} / 6 / 1, 9)}},
        {"DTSTART:19700101T000000Z\nRRULE:FREQ=SECONDLY;INTERVAL=10\n",
         at(year{2025} / 6 / 1, 0, 0, 5), {at(year{2025} / 6 / 1, 0, 0, 10)}},
    };
    for (const auto& c : cases) {
        // The limit is the expected count, so each row checks the first occurrences from its
        // start.
        const auto got = expand(c.text, c.from, c.from + days{7}, c.expected.size());
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(Recurrence, CountedRulesFarFromDtstart) {
    const auto from = at(year{2025} / 6 / 1, 0);
    const auto to = at(year{2025} / 6 / 8, 0);
    // 2020-01-01 + 1980 days is 2025-06-03: COUNT=1981 ends on that day.
    EXPECT_EQ(expand("DTSTART:20200101T100000\nRRULE:FREQ=DAILY;COUNT=1981\n", from, to),
              (std::vector{at(year{2025} / 6 / 1, 10), at(year{2025} / 6 / 2, 10),
                           at(year{2025} / 6 / 3, 10)}));
    // COUNT=1978 ends on 2025-05-31, 1977 days after DTSTART and before the window, so nothing is
    // returned.
    EXPECT_EQ(expand("DTSTART:20200101T100000\nRRULE:FREQ=DAILY;COUNT=1978\n", from, to),
              std::vector<sys_seconds>{});
    // Two billion seconds from 2020 run about 63 years, so COUNT does not bind inside the window,
    // and limit 2 returns just the window's first two seconds.
    EXPECT_EQ(
        expand("DTSTART:20200101T100000\nRRULE:FREQ=SECONDLY;COUNT=2000000000\n", from, to, 2),
        (std::vector{from, from + seconds{1}}));
}

TEST(Recurrence, UntilIsAnInstant) {
    // 09:00 UTC is 11:00 in Berlin: the occurrence at UNTIL is still in.
    EXPECT_EQ(expand("DTSTART;TZID=Europe/Berlin:20250530T110000\n"
                     "RRULE:FREQ=DAILY;UNTIL=20250603T090000Z\n",
                     at(year{2025} / 6 / 1), at(year{2025} / 6 / 8)),
              (std::vector{at(year{2025} / 6 / 1, 9), at(year{2025} / 6 / 2, 9),
                           at(year{2025} / 6 / 3, 9)}));
}

// Both zones are New York here. The floating EXDATE means 09:00 EDT, which is 13:00 UTC, and
// removes June 3. The Z form means 09:00 UTC and matches no occurrence.
TEST(Recurrence, FloatingExclusionsAreReadInTheRuleZone) {
    const auto ny = tz::find_zone("America/New_York").value();
    EXPECT_EQ(expand("DTSTART;TZID=America/New_York:20250602T090000\n"
                     "RRULE:FREQ=DAILY;COUNT=3\n"
                     "EXDATE:20250603T090000\n"
                     "EXDATE:20250604T090000Z\n",  // not an occurrence: nothing removed
                     at(year{2025} / 6 / 1), at(year{2025} / 6 / 8), 500, ny),
              (std::vector{at(year{2025} / 6 / 2, 13), at(year{2025} / 6 / 4, 13)}));
}

// Both window ends are inclusive. 05:00 to 08:00 UTC is 00:00 and 01:00 EST, then 03:00 and 04:00
// EDT: four instants, with no duplicate where the hour was skipped.
TEST(Recurrence, SkippedHourGivesOneOccurrence) {
    // Hourly from midnight on the day New York skips 02:00: 02:00 is read as 03:00 EDT, which
    // is also the next occurrence.
    EXPECT_EQ(expand("DTSTART;TZID=America/New_York:20250309T000000\nRRULE:FREQ=HOURLY\n",
                     at(year{2025} / 3 / 9, 5), at(year{2025} / 3 / 9, 8)),
              (std::vector{at(year{2025} / 3 / 9, 5), at(year{2025} / 3 / 9, 6),
                           at(year{2025} / 3 / 9, 7), at(year{2025} / 3 / 9, 8)}));
}

TEST(Recurrence, SparseRulesStillExpand) {
    struct Case {
        std::string text;
        sys_seconds from;
        std::vector<sys_seconds> expected;
    };
    // Rules whose matches are rare: Friday the 13th in June 2025, 29 February, and the last
    // weekday of June 2025, Monday the 30th. Also a fifth Monday of February, which 2044 has, and
    // two rules where INTERVAL must meet BYMONTH: every second month from February, and every
    // fourth year from 2024.
    const std::vector<Case> cases = {
        {"DTSTART:20250101T090000\nRRULE:FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13\n",
         at(year{2025} / 6 / 10), {at(year{2025} / 6 / 13, 9)}},
        {"DTSTART:20250101T090000\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29\n",
         at(year{2028} / 2 / 25), {at(year{2028} / 2 / 29, 9)}},
        {"DTSTART:20250101T090000\nRRULE:FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\n",
         at(year{2025} / 6 / 27, 10), {at(year{2025} / 6 / 30, 9)}},
        {"DTSTART:20250101T090000\nRRULE:FREQ=YEARLY;BYDAY=5MO;BYMONTH=2\n",
         at(year{2044} / 2 / 25), {at(year{2044} / 2 / 29, 9)}},
        {"DTSTART:20250215T090000\nRRULE:FREQ=MONTHLY;INTERVAL=2;BYMONTH=2\n",
         at(year{2026} / 2 / 10), {at(year{2026} / 2 / 15, 9)}},
        {"DTSTART:20240101T090000\nRRULE:FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29\n",
         at(year{2028} / 2 / 25), {at(year{2028} / 2 / 29, 9)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expand(c.text, c.from, c.from + days{7}), c.expected) << c.text;
    }
}

// Rules that would walk hundreds of millions of steps, or search until the year 20000 inside
// the library, must each finish within a few milliseconds: expanded within a step budget, or
// rejected up front when they select no day at all.
TEST(Recurrence, WorstRulesFinishQuickly) {
    // These parse but match every second, very seldom, never (30 February, BYSECOND=60), or only
    // from 2580. Each must stay within the time bound and return at most 500 sorted instants
    // inside the window.
    const std::vector<std::string> expanded = {
        "DTSTART:19700101T000000\nRRULE:FREQ=SECONDLY\n",
        "DTSTART:19700101T000000\nRRULE:FREQ=MINUTELY\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=SECONDLY;COUNT=2000000000;BYSECOND=7\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=HOURLY;BYMONTH=4;BYMONTHDAY=31\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=SECONDLY;BYHOUR=3\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=SECONDLY;BYSECOND=60\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=MINUTELY;BYHOUR=9;COUNT=100000000\n",
        "DTSTART:00010101T000000\nRRULE:FREQ=DAILY;BYMONTHDAY=13;BYDAY=FR;COUNT=1000000\n",
        "DTSTART:00010101T000000\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29\n",
        "DTSTART:00010101T000000\nRRULE:FREQ=MONTHLY;BYDAY=5MO;BYMONTH=2\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=DAILY;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,"
        "16,17,18,19,20,21,22,23;BYMINUTE=0,10,20,30,40,50;BYSECOND=0,15,30,45\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=YEARLY;BYDAY=MO,TU,WE,TH,FR,SA,SU;BYSETPOS=-1\n",
        "DTSTART:25800101T000000\nRRULE:FREQ=SECONDLY\n",
    };
    // Monthly and yearly rules that can select no day are refused at parse time. Examples are days
    // past a month's end, DTSTART's 31st meeting April, and January plus two-month steps never
    // reaching February. So are set positions or ordinal weekdays beyond what a month or year
    // holds, a fifth Monday on the 1st, and 29 February every fourth year from 2021, since those
    // years are never leap years.
    const std::vector<std::string> rejected = {
        "DTSTART:20000101T000000\nRRULE:FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=30\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=MONTHLY;BYMONTHDAY=-31;BYMONTH=4,6,9,11\n",
        "DTSTART:20000131T000000\nRRULE:FREQ=MONTHLY;BYMONTH=4\n",
        "DTSTART:20000115T000000\nRRULE:FREQ=MONTHLY;INTERVAL=2;BYMONTH=2\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=MONTHLY;BYSETPOS=10;BYDAY=MO\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=YEARLY;BYSETPOS=-366;BYDAY=MO\n",
        "DTSTART:20000101T000000\nRRULE:FREQ=YEARLY;BYDAY=53MO;BYMONTH=1\n",
        "DTSTART:20210101T000000\nRRULE:FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29\n",
    };
    // Captured for the whole test, so the final check sees every cut-short message from the loop.
    testing_support::LogCapture log;
    const auto from = at(year{2025} / 6 / 1, 12);
    const auto to = from + days{7};
    for (const auto& text : expanded) {
        const auto t0 = steady_clock::now();
        const auto got = expand(text, from, to);
        // Only the expansion is timed, so setting up the vector is not counted.
        const auto elapsed = steady_clock::now() - t0;
        // A few milliseconds on a quiet machine; the bound leaves room for a loaded one.
        EXPECT_LT(elapsed, milliseconds{100}) << text;
        EXPECT_LE(got.size(), 500u) << text;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << text;
        // Both window ends are inclusive.
        for (const auto o : got) {
            EXPECT_GE(o, from) << text;
            EXPECT_LE(o, to) << text;
        }
    }
    for (const auto& text : rejected) {
        const auto t0 = steady_clock::now();
        // Parsing alone is timed, since a refused rule has nothing to expand.
        EXPECT_FALSE(recurrence::RuleSet::parse(text, utc())) << text;
        EXPECT_LT(steady_clock::now() - t0, milliseconds{100}) << text;
    }
    // Every second from 1970 yields the first 500 seconds of the window.
    const auto secondly = expand(expanded[0], from, to);
    // ASSERT stops the test here, so front and back are never read from an empty vector.
    ASSERT_EQ(secondly.size(), 500u);
    EXPECT_EQ(secondly.front(), from);
    // 500 consecutive seconds from 12:00:00 end at 12:08:19, which is from plus 499.
    EXPECT_EQ(secondly.back(), from + seconds{499});
    // Rules cut short say so.
    EXPECT_GT(log.count("recurrence stopped after"), 0);
}

}  // namespace
