/*
 * Tests parse_ics_events, which reads calendar text and returns the events starting between a
 * given now and one week later. Floating times are read in a given zone or, without one, in the
 * zone TZ names. The helpers build VCALENDAR texts with CR LF line ends and write UTC times in the
 * compact iCalendar form. events() reports a failed parse and returns an empty list, so a table of
 * cases runs on. The cases cover window bounds, event fields, recurrence with overrides,
 * exclusions and its cap, logs for rules that cannot be expanded, ordering, which components
 * count, rejection of text that is not one calendar, and sample files.
 */
#include "calendar/ics_events.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "calendar/tz.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using calendar::CalendarError;
using calendar::CalendarEvent;

// Monday 2025-06-02 08:00:00 UTC (10:00 in Berlin).
constexpr sys_seconds kNow{seconds{1'748'851'200}};
// kNow as a plain count, for building and comparing times.
constexpr std::int64_t kNowSecs = 1'748'851'200;
// Seven days of 86,400 s each: the width of the window after now.
constexpr std::int64_t kWeek = 604'800;

const tz::Zone& berlin() {
    // Looked up on the first call only. C++ initialises a function-local static once, even when
    // threads call this together.
    static const tz::Zone z = tz::find_zone("Europe/Berlin").value();
    return z;
}

std::string utc_text(std::int64_t unix_seconds) {
    // For example, kNowSecs gives 20250602T080000Z.
    return date::format("%Y%m%dT%H%M%SZ", sys_seconds{seconds{unix_seconds}});
}

// A calendar of the given VEVENT bodies (lines joined by CR LF).
std::string calendar_of(const std::vector<std::string>& events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (const auto& e : events) text += "BEGIN:VEVENT\r\n" + e + "END:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
}

std::string lines(std::initializer_list<std::string> list) {
    std::string out;
    for (const auto& l : list) out += l + "\r\n";
    return out;
}

std::vector<CalendarEvent> events(const std::string& text, core::SystemTime now = kNow,
                                  const tz::Zone& zone = berlin()) {
    auto result = calendar::parse_ics_events(text, now, zone);
    // A failed parse is reported here and turned into an empty list, so the calling case still
    // reaches its own checks.
    EXPECT_TRUE(result) << text;
    return result ? *result : std::vector<CalendarEvent>{};
}

std::vector<std::string> ids(const std::vector<CalendarEvent>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

TEST(IcsEvents, WindowBoundsAreInclusiveInstants) {
    struct Case {
        std::int64_t start;
        bool listed;
    };
    // Starts at now and at exactly now plus one week are listed; one second beyond the end is not.
    const std::vector<Case> cases = {
        {kNowSecs, true},
        {kNowSecs + kWeek, true},
        {kNowSecs + kWeek + 1, false},
        {kNowSecs - 1, false},  // already begun, though it lasts an hour
    };
    for (const auto& c : cases) {
        const auto list = events(calendar_of({lines({"UID:x", "DTSTART:" + utc_text(c.start),
                                                     "DTEND:" + utc_text(c.start + 3600)})}));
        EXPECT_EQ(list.size(), c.listed ? 1u : 0u) << c.start;
    }
    // "now" with a fraction: an event at the whole second before it has begun.
    const auto list = events(calendar_of({lines({"UID:x", "DTSTART:" + utc_text(kNowSecs)})}),
                             kNow + milliseconds{1});
    EXPECT_TRUE(list.empty());
}

TEST(IcsEvents, FieldsOfASingleEvent) {
    const auto list = events(calendar_of({lines({
        "UID:abc@example.invalid",
        "SUMMARY:Review\\, part 2",
        "DTSTART;TZID=Europe/Berlin:20250603T140000",
        "DTEND;TZID=Europe/Berlin:20250603T150000",
        "LOCATION:https://example.zoom.us/j/123456789).",
        "DESCRIPTION:https://meet.google.com/abc-defg-hij",
    })}));
    // 14:00 in Berlin summer time is 12:00 UTC, 1,748,952,000, with offset 7,200. The title is
    // unescaped, and the link loses its trailing parenthesis and full stop.
    ASSERT_EQ(list.size(), 1u);
    const auto& e = list[0];
    EXPECT_EQ(e.id, "abc@example.invalid");
    EXPECT_EQ(e.title, "Review, part 2");
    EXPECT_EQ(e.join_link, "https://example.zoom.us/j/123456789");
    EXPECT_EQ(e.start.unix_seconds(), 1'748'952'000);
    EXPECT_EQ(e.start.offset_secs, 7200);
    ASSERT_TRUE(e.end);
    EXPECT_EQ(e.end->unix_seconds(), 1'748'955'600);
}

TEST(IcsEvents, PropertyRules) {
    const auto start = "DTSTART:" + utc_text(kNowSecs + 3600);
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> title;  // nothing: not listed
        std::optional<std::string> link = std::nullopt;
        bool has_end = false;
    };
    // A missing SUMMARY gives Meeting, but an empty one stays empty. Only STATUS in upper case
    // cancels. All-day events and events with a missing or unreadable DTSTART are dropped. An end
    // is kept only when it reads and lies after the start. A link in LOCATION wins, and
    // DESCRIPTION is used only when LOCATION has none.
    const std::vector<Case> cases = {
        {"no SUMMARY", lines({"UID:a", start}), "Meeting"},
        {"empty SUMMARY", lines({"UID:a", start, "SUMMARY:"}), ""},
        {"lower-case cancelled is not cancelled", lines({"UID:a", start, "STATUS:cancelled"}),
         "Meeting"},
        {"CANCELLED", lines({"UID:a", start, "STATUS:CANCELLED"}), std::nullopt},
        {"all-day", lines({"UID:a", "DTSTART;VALUE=DATE:20250603"}), std::nullopt},
        {"no DTSTART", lines({"UID:a", "SUMMARY:x"}), std::nullopt},
        {"unreadable DTSTART", lines({"UID:a", "DTSTART:2025-06-03T10:00:00Z"}), std::nullopt},
        {"end equal to start", lines({"UID:a", start, "DTEND:" + utc_text(kNowSecs + 3600)}),
         "Meeting"},
        {"end before start", lines({"UID:a", start, "DTEND:" + utc_text(kNowSecs)}), "Meeting"},
        {"unreadable end", lines({"UID:a", start, "DTEND:soon"}), "Meeting"},
        {"end after start", lines({"UID:a", start, "DTEND:" + utc_text(kNowSecs + 3601)}),
         "Meeting", std::nullopt, true},
        {"link in LOCATION wins",
         lines({"UID:a", start, "LOCATION:https://teams.live.com/meet/111",
                "DESCRIPTION:https://meet.google.com/aaa"}),
         "Meeting", "https://teams.live.com/meet/111"},
        {"LOCATION without link lets DESCRIPTION supply it",
         lines({"UID:a", start, "LOCATION:Room 1", "DESCRIPTION:https://meet.google.com/aaa"}),
         "Meeting", "https://meet.google.com/aaa"},
    };
    for (const auto& c : cases) {
        const auto list = events(calendar_of({c.body}));
        ASSERT_EQ(list.size(), c.title ? 1u : 0u) << c.name;
        if (!c.title) continue;
        EXPECT_EQ(list[0].title, *c.title) << c.name;
        EXPECT_EQ(list[0].join_link, c.link) << c.name;
        EXPECT_EQ(list[0].end.has_value(), c.has_end) << c.name;
    }
}

TEST(IcsEvents, StartAndEndInASkippedHourAreTheSameInstant) {
    // 02:30 to 03:30 on the day New York skips 02:00: both read as 03:30 EDT, so no end.
    const auto ny = tz::find_zone("America/New_York").value();
    // Now is 2025-03-08 00:00 UTC, so the event on the next day falls inside the window.
    const auto list = events(calendar_of({lines({"UID:a",
                                                 "DTSTART;TZID=America/New_York:20250309T023000",
                                                 "DTEND;TZID=America/New_York:20250309T033000"})}),
                             date::sys_days{date::year{2025} / 3 / 8}, ny);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].start.unix_seconds(), 1'741'505'400);  // 07:30 UTC
    EXPECT_EQ(list[0].start.offset_secs, -4 * 3600);
    EXPECT_FALSE(list[0].end);
}

TEST(IcsEvents, IdentitiesWithoutUid) {
    const auto s = kNowSecs + 3600;
    auto list = events(calendar_of({lines({"SUMMARY:Standup", "DTSTART:" + utc_text(s)})}));
    ASSERT_EQ(list.size(), 1u);
    // With no UID, the identity is no-uid, the summary and the start in Unix seconds, joined by
    // vertical bars.
    EXPECT_EQ(list[0].id, "no-uid|Standup|" + std::to_string(s));

    list = events(calendar_of(
        {lines({"SUMMARY:Standup", "DTSTART:" + utc_text(s), "RRULE:FREQ=DAILY;COUNT=2"})}));
    // Each occurrence of a series appends a hash and its own start, here one day apart.
    EXPECT_EQ(ids(list), (std::vector<std::string>{
                             "no-uid|Standup|" + std::to_string(s) + "#" + std::to_string(s),
                             "no-uid|Standup|" + std::to_string(s) + "#" +
                                 std::to_string(s + 86400)}));
}

TEST(IcsEvents, OverridesOfAWeeklySeries) {
    // Weekly on Tuesdays at 09:00 UTC from 2025-05-27; the occurrence of 2025-06-03 is
    // overridden.
    const std::int64_t replaced = 1'748'941'200;  // 2025-06-03T09:00:00Z
    const auto series = lines({"UID:w", "SUMMARY:Weekly", "DTSTART:20250527T090000Z",
                               "DTEND:20250527T093000Z", "RRULE:FREQ=WEEKLY"});
    const auto override_with = [&](const std::string& start, const std::string& extra) {
        return lines({"UID:w", "SUMMARY:Moved", "RECURRENCE-ID:" + utc_text(replaced),
                      "DTSTART:" + start, "DTEND:20250603T113000Z"}) +
               extra;
    };
    const auto id = "w#" + std::to_string(replaced);

    // The override takes the identity of the occurrence it replaces, but its own title and its own
    // start of 11:00 UTC, two hours later.
    auto moved = events(calendar_of({series, override_with("20250603T110000Z", "")}));
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].id, id);
    EXPECT_EQ(moved[0].title, "Moved");
    EXPECT_EQ(moved[0].start.unix_seconds(), replaced + 7200);

    // The override listed first works the same.
    EXPECT_EQ(ids(events(calendar_of({override_with("20250603T110000Z", ""), series}))),
              std::vector<std::string>{id});
    // A cancelled override removes the occurrence instead of listing it.
    EXPECT_TRUE(events(calendar_of({series, override_with("20250603T110000Z",
                                                          "STATUS:CANCELLED\r\n")}))
                    .empty());
    // Moved to 20 June, past the window end of 9 June 08:00 UTC, the override drops out, and the
    // replaced 3 June occurrence does not come back.
    EXPECT_TRUE(events(calendar_of({series, override_with("20250620T110000Z", "")})).empty());

    // A date RECURRENCE-ID replaces nothing and stands alone with the base identity.
    auto dated = events(calendar_of(
        {series, lines({"UID:w", "RECURRENCE-ID;VALUE=DATE:20250603",
                        "DTSTART:20250604T110000Z", "SUMMARY:Extra"})}));
    // The series keeps its 3 June occurrence, and the extra event on 4 June at 11:00 UTC follows,
    // with the plain UID as its identity.
    EXPECT_EQ(ids(dated), (std::vector<std::string>{id, "w"}));
}

TEST(IcsEvents, ExclusionsAndBareDates) {
    const auto series = [](const std::string& exdate) {
        return calendar_of({lines({"UID:d", "DTSTART;TZID=W. Europe Standard Time:20250602T110000",
                                   "RRULE:FREQ=DAILY;COUNT=3", exdate})});
    };
    // 1,748,854,800 is 2 June 09:00 UTC, 11:00 in Berlin: the first occurrence. Each further day
    // adds 86,400.
    const auto day = [](int d) { return "d#" + std::to_string(1'748'854'800 + d * 86'400); };
    // An exclusion matches by instant, whether its zone is given by database name, by the Windows
    // name of the series, or as UTC.
    EXPECT_EQ(ids(events(series("EXDATE;TZID=Europe/Berlin:20250603T110000"))),
              (std::vector<std::string>{day(0), day(2)}));
    // A comma list excludes each of its times, even with a space after the comma.
    EXPECT_EQ(ids(events(series("EXDATE;TZID=W. Europe Standard Time:20250603T110000,"
                                " 20250604T110000"))),
              (std::vector<std::string>{day(0)}));
    EXPECT_EQ(ids(events(series("EXDATE:20250603T090000Z"))),
              (std::vector<std::string>{day(0), day(2)}));
    // An all-day exclusion is ignored, so that occurrence stays.
    EXPECT_EQ(ids(events(series("EXDATE;VALUE=DATE:20250603"))),
              (std::vector<std::string>{day(0), day(1), day(2)}));
}

TEST(IcsEvents, AtMostFiveHundredOccurrencesOfOneRule) {
    const auto list = events(calendar_of(
        {lines({"UID:m", "DTSTART:20240101T000000Z", "RRULE:FREQ=MINUTELY"})}));
    // The 500 listed occurrences begin at now, not at the DTSTART in 2024, and step by 60 s.
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.front().start.unix_seconds(), kNowSecs);
    EXPECT_EQ(list.back().start.unix_seconds(), kNowSecs + 499 * 60);
}

TEST(IcsEvents, RejectedRuleFallsBackToASingleEvent) {
    testing_support::LogCapture log;
    const auto list = events(calendar_of({lines(
        {"UID:r", "DTSTART;TZID=\"/example.org/W. Europe Standard Time\":20250602T110000",
         "RRULE:FREQ=DAILY;COUNT=3;BYFOO=1", "EXDATE;TZID=W. Europe Standard Time:20250603T110000",
         "EXDATE;TZID=Nowhere:20250604T110000Z,20250605T110000"})}));
    // BYFOO makes the rule unusable, so the event is listed once, with the plain UID as identity.
    EXPECT_EQ(ids(list), std::vector<std::string>{"r"});
    const auto logged = log.lines();
    ASSERT_EQ(logged.size(), 2u);  // the unknown prefixed TZID of DTSTART, then the rule
    // The text before the opening parenthesis is fixed; what stands inside the parentheses is not
    // checked.
    EXPECT_EQ(logged[1].substr(0, logged[1].find('(')),
              "wrenbell::recurrence|warning|could not expand recurrence ");
    // The logged rule lists each part followed by a separator. DTSTART loses its unknown zone, and
    // the Windows zone becomes its database name. Each item of an EXDATE list goes on its own
    // line, without a TZID that cannot be resolved.
    const std::string rule_text =
        ") \u2014 treating as single event: DTSTART:20250602T110000 | "
        "RRULE:FREQ=DAILY;COUNT=3;BYFOO=1 | EXDATE;TZID=Europe/Berlin:20250603T110000 | "
        "EXDATE:20250604T110000Z | EXDATE:20250605T110000 | ";
    EXPECT_TRUE(logged[1].ends_with(rule_text)) << logged[1];
}

TEST(IcsEvents, RuleTextUsesTheDatabaseName) {
    testing_support::LogCapture log;
    events(calendar_of({lines({"UID:r",
                               "DTSTART;TZID=/vendor/tzone/Europe/Berlin:20250602T110000",
                               "RRULE:FREQ=DAILY;COUNT=3;BYFOO=1",
                               "EXDATE;TZID=Europe/Berlin:20250603T110000"})}));
    // The prefixed TZID resolves, so there is no zone warning, only the one for the rule.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].ends_with(
        ": DTSTART;TZID=Europe/Berlin:20250602T110000 | RRULE:FREQ=DAILY;COUNT=3;BYFOO=1 | "
        "EXDATE;TZID=Europe/Berlin:20250603T110000 | "))
        << log.lines()[0];
}

TEST(IcsEvents, EqualStartsKeepTheirOrder) {
    const auto at = "DTSTART:" + utc_text(kNowSecs + 3600);
    const auto list = events(calendar_of({
        lines({"UID:b", "DTSTART:" + utc_text(kNowSecs + 7200)}),
        lines({"UID:z", at}),
        lines({"UID:a", "DTSTART;TZID=Europe/Berlin:20250602T110000"}),  // the same instant
        lines({"UID:m", at}),
    }));
    // z, a and m share 09:00 UTC and keep their file order; b at 10:00 UTC comes last.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"z", "a", "m", "b"}));
}

TEST(IcsEvents, WhichComponentsAreRead) {
    const auto start = "DTSTART:" + utc_text(kNowSecs + 3600);
    const auto text = "BEGIN:VCALENDAR\r\n"
                      "BEGIN:VTIMEZONE\r\nTZID:X\r\nEND:VTIMEZONE\r\n"
                      "BEGIN:VTODO\r\nUID:t\r\n" + start + "\r\nEND:VTODO\r\n"
                      "BEGIN:VEVENT\r\nUID:1\r\n" + start + "\r\nEND:VEVENT\r\n"
                      "BEGIN:vevent\r\nUID:2\r\n" + start + "\r\nEND:vevent\r\n"
                      "BEGIN:VEVENT\r\nUID:3\r\n" + start + "\r\nEND:VEVENT\r\n"
                      "END:VCALENDAR\r\n";
    // VTODO and VTIMEZONE are skipped, and a component named vevent in lower case is not read as
    // an event.
    EXPECT_EQ(ids(events(text)), (std::vector<std::string>{"1", "3"}));
    // A VEVENT on its own, with no VCALENDAR around it, is read too.
    EXPECT_EQ(ids(events("BEGIN:VEVENT\nUID:bare\n" + start + "\nEND:VEVENT\n")),
              std::vector<std::string>{"bare"});
}

// Text that is not exactly one calendar must not reach the user as "no meetings".
TEST(IcsEvents, TextThatIsNotACalendarIsAnError) {
    const auto start = "DTSTART:" + utc_text(kNowSecs + 3600);
    const auto valid = calendar_of({lines({"UID:v", start})});
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Here a byte-order mark and trailing white space are accepted, while parse_calendar_text
    // gives no component for them. Empty text, a cut-off or doubled calendar and text before BEGIN
    // are parse errors.
    const std::vector<Case> cases = {
        {"empty download", "", false},
        {"only white space", " \r\n\t\n", false},
        {"error page", "<!DOCTYPE html>\n<html><body>502 Bad Gateway</body></html>\n", false},
        {"cut off", valid.substr(0, valid.size() / 2), false},
        {"two calendars", valid + valid, false},
        {"END name in other case", "BEGIN:VCALENDAR\r\nEND:vcalendar\r\n", false},
        {"text before BEGIN", "calendar:\r\n" + valid, false},
        {"byte-order mark", "\xEF\xBB\xBF" + valid, true},
        {"trailing white space", valid + "  \r\n\t ", true},
        {"calendar without events", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", true},
    };
    for (const auto& c : cases) {
        auto result = calendar::parse_ics_events(c.text, kNow, berlin());
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (!result) {
            // Each rejection is the same parse error, whatever its cause.
            EXPECT_EQ(result.error(), CalendarError::parse()) << c.name;
        }
    }
}

// Found by fuzzing: times past the year 2262 overflowed a nanosecond clock.
TEST(IcsEvents, FuzzRegressionTimesBeyondTheNanosecondRange) {
    auto list = events(calendar_of({lines({"UID:far", "DTSTART:" + utc_text(kNowSecs),
                                           "DTEND:99991231T235959Z"})}));
    ASSERT_EQ(list.size(), 1u);
    ASSERT_TRUE(list[0].end);
    // The end, 9999-12-31T23:59:59Z or 253,402,300,799 s, is kept although it lies far past the
    // year 2262.
    EXPECT_EQ(list[0].end->unix_seconds(), 253'402'300'799);
    // Every occurrence of a rule starting in 4050 lies outside the window, so nothing is listed
    // and the call still succeeds.
    EXPECT_TRUE(events(calendar_of({lines({"UID:r", "DTSTART:40501206T100000Z",
                                           "RRULE:FREQ=MINUTELY;COUNT=1000"})}))
                    .empty());
}

TEST(IcsEvents, TitlesAreValidUtf8) {
    const auto list = events(calendar_of(
        {lines({"UID:u", "SUMMARY:caf\xE9 \xF0\x9F\x94\x94", "DTSTART:" + utc_text(kNowSecs)})}));
    ASSERT_EQ(list.size(), 1u);
    // The stray byte after caf is replaced, while the valid multi-byte sequence after the space
    // stays unchanged.
    EXPECT_EQ(list[0].title, "caf\xEF\xBF\xBD \xF0\x9F\x94\x94");
}

TEST(IcsEvents, ComputerZoneComesFromTz) {
    const auto text = calendar_of({lines({"UID:f", "DTSTART:20250602T200000"})});
    testing_support::ScopedEnv env("TZ", "Asia/Tokyo");
    // With no zone argument, floating times are read in the zone TZ names. 20:00 in Tokyo is 11:00
    // UTC, three hours after now, with an offset of nine hours.
    auto result = calendar::parse_ics_events(text, kNow);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].start.unix_seconds(), kNowSecs + 3 * 3600);  // 11:00 UTC
    EXPECT_EQ((*result)[0].start.offset_secs, 9 * 3600);
}

std::string fixture(const std::string& name) {
    // Reads a sample file from the calendar folder under the test data directory.
    return testing_support::read_text(std::string(WRENBELL_TEST_DATA_DIR) + "/calendar/" + name);
}

struct Expected {
    std::string id;
    std::string title;
    std::int64_t start;
    std::optional<std::int64_t> end;
    std::optional<std::string> link;
};

void expect_events(const std::vector<CalendarEvent>& got, const std::vector<Expected>& want) {
    // The ASSERT ends this helper on a size mismatch, so the loop never indexes past the end of
    // got.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].title, want[i].title) << i;
        EXPECT_EQ(got[i].start.unix_seconds(), want[i].start) << i;
        // An end is compared as seconds when present, and as nothing otherwise.
        EXPECT_EQ(got[i].end ? std::optional(got[i].end->unix_seconds()) : std::nullopt,
                  want[i].end)
            << i;
        EXPECT_EQ(got[i].join_link, want[i].link) << i;
    }
}

TEST(IcsEventsFixtures, ExportWithWindowsZoneNames) {
    testing_support::LogCapture log;
    expect_events(
        events(fixture("windows_zones_export.ics")),
        {{"040000008200E00074C5B7101A82E00800000000A1B2C3D4E5F6A701000000000000000010000000F1E2D3C"
          "4B5A69788#1748853000",
          "Planning, week ahead", 1'748'853'000, 1'748'854'800,
          "https://teams.microsoft.com/l/meetup-join/19%3ameeting_AbC%40thread.v2/"
          "0?context=%7b%22Tid%22%3a%22x%22%7d"},
         {"040000008200E00074C5B7101A82E00800000000B2C3D4E5F6A7B801000000000000000010000000",
          "West coast sync", 1'748'968'200, 1'748'970'000,
          "https://example.zoom.us/j/98765432101?pwd=Xy1.z-2_ab"},
         {"040000008200E00074C5B7101A82E00800000000C3D4E5F6A7B8C901000000000000000010000000",
          "Vendor review", 1'749'038'400, 1'749'042'000, std::nullopt}});
    // The log must hold exactly two warnings naming the unrecognised zone Customized Time Zone.
    EXPECT_EQ(log.count("unrecognized TZID \"Customized Time Zone\""), 2);
}

TEST(IcsEventsFixtures, HostedExport) {
    // New York is passed as the local zone for this export.
    const auto ny = tz::find_zone("America/New_York").value();
    expect_events(events(fixture("hosted_export.ics"), kNow, ny),
                  {{"4k2l1j3h5g6f7d8s9a0p@example.invalid#1748957400", "Stand-up", 1'748'957'400,
                    1'748'958'300, "https://meet.google.com/abc-defg-hij"},
                   {"9q8w7e6r5t4y3u2i1o0p@example.invalid", "Quarterly review", 1'749'060'000,
                    1'749'063'600, "https://example.zoom.us/j/123456789?pwd=abc&from=addon"}});
}

TEST(IcsEventsFixtures, FeedWithMovedAndCancelledInstances) {
    const std::string link = "https://example.zoom.us/j/55512345678";
    const auto at = [](int day, int hour) -> std::int64_t {
        // Midnight UTC on that June day plus whole hours, in Unix seconds.
        const sys_seconds t = date::sys_days{date::year{2025} / 6 / day} + hours{hour};
        return t.time_since_epoch().count();
    };
    // Identities use the 13:00 UTC start of the series, even for the occurrence moved to 15:00.
    const auto id = [&](int day) { return "series-42@example.invalid#" + std::to_string(at(day, 13)); };
    // 5 June is absent from the window of 2 June 08:00 to 9 June 08:00 UTC, and 9 June at 13:00
    // falls after its end.
    expect_events(events(fixture("moved_and_cancelled.ics")),
                  {{id(2), "Design crit", at(2, 13), at(2, 13) + 1800, link},
                   {id(3), "Design crit (moved)", at(3, 15), at(3, 15) + 1800, link},
                   {id(4), "Design crit", at(4, 13), at(4, 13) + 1800, link},
                   {id(6), "Design crit", at(6, 13), at(6, 13) + 1800, link},
                   {id(7), "Design crit", at(7, 13), at(7, 13) + 1800, link},
                   {id(8), "Design crit", at(8, 13), at(8, 13) + 1800, link}});
}

// A file with LF line ends in which a few lines end in CR LF (an editor or a generator that
// appended to it) holds the same events as the file written all in CR LF.
TEST(IcsEventsFixtures, MixedLineEndsGiveTheSameEventsAsCrLf) {
    const auto lf = fixture("moved_and_cancelled.ics");
    // The sample must have LF line ends only, or the variants below would mean nothing.
    ASSERT_EQ(lf.find('\r'), std::string::npos);
    // Puts a CR before the LF of the first occurrence of each given line; EXPECT_NE reports a line
    // that is not found.
    const auto with_crlf_after = [&](const std::vector<std::string>& lines) {
        std::string text = lf;
        for (const auto& line : lines) {
            const auto at = text.find(line + "\n");
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos) text.insert(at + line.size(), "\r");
        }
        return text;
    };
    std::string crlf;
    // Every LF gets a CR before it, giving the all-CR-LF version whose events serve as the
    // reference.
    for (const char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const auto expected = events(crlf);
    ASSERT_EQ(expected.size(), 6u);
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"all LF", lf},
        {"one CR LF at the end", with_crlf_after({"END:VCALENDAR"})},
        {"CR LF after a later event's summary", with_crlf_after({"SUMMARY:Design crit (moved)"})},
        {"CR LF here and there",
         with_crlf_after({"BEGIN:VCALENDAR", "UID:series-42@example.invalid", "END:VEVENT"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = events(c.text);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].title, expected[i].title) << i;
            // The whole event must match, not only the title.
            EXPECT_TRUE(got[i] == expected[i]) << i << ": " << got[i].id;
        }
    }
}

TEST(IcsEvents, SeveralThreadsAtOnce) {
    const auto text = fixture("moved_and_cancelled.ics");
    // expected is built before any thread starts, which also initialises the Berlin zone on this
    // thread.
    const auto expected = events(text);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // Four threads parse the same text 50 times each at once, and an atomic counter collects any
    // failed or differing result.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto got = calendar::parse_ics_events(text, kNow, berlin());
                if (!got || *got != expected) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
