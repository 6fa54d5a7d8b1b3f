/*
 * Tests time zone handling: matching a TZID string to a zone, turning a wall time in a zone into
 * an instant across daylight-saving gaps and overlaps, resolving each kind of event time against
 * the computer's zone, and choosing the computer's zone from TZ. The helpers build wall times,
 * which belong to no zone, and UTC instants from a day, hour and minute.
 */
#include "calendar/tz.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono;
using date::local_days;

// A zone that is not found fails the test but yields UTC, so the remaining checks still run.
tz::Zone zone(std::string_view name) {
    auto z = tz::find_zone(name);
    EXPECT_TRUE(z) << name;
    return z.value_or(tz::utc_zone());
}

ical::WallTime wall(date::year_month_day day, int h, int m) {
    return ical::WallTime{local_days{day} + hours{h} + minutes{m}};
}

sys_seconds utc(date::year_month_day day, int h, int m) {
    return date::sys_days{day} + hours{h} + minutes{m};
}

// Outer white space and surrounding quotes are stripped, but a space inside the quotes fails.
// Names are case-sensitive. A path-like TZID matches on a trailing run of its segments, though
// never on the whole string with its leading slash. Windows names map to zone names, again
// case-sensitively.
TEST(TzZoneForTzid, NamesPrefixesQuotesAndWindowsNames) {
    struct Case {
        std::string tzid;
        std::optional<std::string> name;  // the name the zone was found under
    };
    const std::vector<Case> cases = {
        {"Europe/Berlin", "Europe/Berlin"},
        {" \"Europe/Berlin\" ", "Europe/Berlin"},
        {"\"\"Europe/Berlin\"", "Europe/Berlin"},
        {"\xC2\xA0" "Europe/Berlin\xE2\x80\x83", "Europe/Berlin"},  // no-break and em space
        {"\" Europe/Berlin\"", std::nullopt},
        {"europe/berlin", std::nullopt},
        {"US/Pacific", "US/Pacific"},  // a link keeps its own name
        {"/mozilla.org/20050126_1/Europe/Berlin", "Europe/Berlin"},
        {"vendor//Europe/Berlin", "Europe/Berlin"},
        {"one/two/UTC", "UTC"},
        {"/Europe/Berlin", std::nullopt},  // the suffix rule leaves out at least one segment
        {"W. Europe Standard Time", "Europe/Berlin"},
        {"W. Europe Standard Time ", "Europe/Berlin"},
        {"w. europe standard time", std::nullopt},
        {"FLE Standard Time", "Europe/Kiev"},
        {"Argentina Standard Time", "America/Buenos_Aires"},
        {"Central Standard Time (Mexico)", "America/Mexico_City"},
        {"Coordinated Universal Time", "UTC"},
        {"UTC", "UTC"},
        {"Etc/UTC", "Etc/UTC"},
        {"Standard Time", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = tz::zone_for_tzid(c.tzid);
        // Presence is compared first, so the name is read only when both sides have one.
        ASSERT_EQ(found.has_value(), c.name.has_value()) << c.tzid;
        if (found) {
            EXPECT_EQ(found->name, *c.name) << c.tzid;
        }
    }
}

// A skipped 02:30 is read with the standard offset, landing on 07:30 UTC just as 03:30 daylight
// time does. A repeated 01:30 takes the daylight offset of -4 h, giving 05:30 UTC. Ordinary winter
// time is -5 h.
TEST(TzWallTime, SkippedAndRepeatedHoursInNewYork) {
    const auto ny = zone("America/New_York");
    struct Case {
        const char* name;
        ical::WallTime wall;
        sys_seconds instant;
    };
    using date::March;
    using date::November;
    using date::year;
    const std::vector<Case> cases = {
        {"skipped 02:30 is read as 03:30 EDT", wall(year{2025} / March / 9, 2, 30),
         utc(year{2025} / March / 9, 7, 30)},
        {"03:30 of the same day", wall(year{2025} / March / 9, 3, 30),
         utc(year{2025} / March / 9, 7, 30)},
        {"repeated 01:30 takes the daylight reading", wall(year{2025} / November / 2, 1, 30),
         utc(year{2025} / November / 2, 5, 30)},
        {"ordinary winter time", wall(year{2025} / November / 3, 9, 0),
         utc(year{2025} / November / 3, 14, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tz::instant_of_wall(ny, c.wall.time), c.instant) << c.name;
        // The computer's own zone follows the same rule, and carries its offset.
        auto local = tz::resolve_local_wall_time(c.wall, ny);
        ASSERT_TRUE(local) << c.name;
        EXPECT_EQ(local->utc, c.instant) << c.name;
        EXPECT_EQ(local->offset_secs, tz::offset_at(ny, c.instant)) << c.name;
    }
}

// Berlin is the computer's zone, at +3600 s on this winter day. A date-only value gives no time,
// and UTC is kept as given. A floating 12:00 is Berlin wall time, 11:00 UTC. A Windows name
// resolves to New York, where 12:00 is 17:00 UTC, while the offset stays Berlin's.
TEST(TzResolveEventTime, KindsOfValues) {
    const auto berlin = zone("Europe/Berlin");
    const auto day = date::year{2025} / date::January / 1;
    testing_support::LogCapture log;

    EXPECT_FALSE(calendar::resolve_event_time(ical::DateOnly{day}, berlin));

    // UTC whatever the computer's zone; the offset is the computer's.
    auto u = calendar::resolve_event_time(ical::Utc{wall(day, 12, 0)}, berlin);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->instant.utc, utc(day, 12, 0));
    EXPECT_EQ(u->instant.offset_secs, 3600);
    EXPECT_TRUE(std::holds_alternative<calendar::UtcBasis>(u->basis));

    auto f = calendar::resolve_event_time(ical::Floating{wall(day, 12, 0)}, berlin);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->instant.utc, utc(day, 11, 0));
    EXPECT_TRUE(std::holds_alternative<calendar::FloatingBasis>(f->basis));

    auto z = calendar::resolve_event_time(
        ical::Zoned{"Eastern Standard Time", wall(day, 12, 0)}, berlin);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->instant.utc, utc(day, 17, 0));
    EXPECT_EQ(z->instant.offset_secs, 3600);
    ASSERT_TRUE(std::holds_alternative<calendar::ZonedBasis>(z->basis));
    EXPECT_EQ(std::get<calendar::ZonedBasis>(z->basis).zone.name, "America/New_York");
    EXPECT_EQ(log.lines().size(), 0u);

    // An unknown TZID: one warning naming it quoted, then the computer's wall time.
    auto unknown = calendar::resolve_event_time(
        ical::Zoned{"w. europe \"standard\" time", wall(day, 12, 0)}, berlin);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->instant.utc, utc(day, 11, 0));
    EXPECT_TRUE(std::holds_alternative<calendar::FloatingBasis>(unknown->basis));
    // There is exactly one warning line, with the TZID quoted and its inner quotes
    // backslash-escaped.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"wrenbell::calendar|warning|unrecognized TZID "
                                       "\"w. europe \\\"standard\\\" time\" \u2014 treating as "
                                       "local time"});
}

// TZ may hold a zone name, a name after a colon, or a path under zoneinfo, and an empty value
// means UTC. An unknown name falls back to the system's zone, whose name varies, so only the
// presence of a zone is checked.
TEST(TzComputerZone, ComesFromTz) {
    struct Case {
        std::string tz;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"America/New_York", "America/New_York"},
        {":Europe/Berlin", "Europe/Berlin"},
        {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
        {"", tz::utc_zone().name.data()},
    };
    for (const auto& c : cases) {
        // ScopedEnv restores TZ when each iteration ends.
        testing_support::ScopedEnv env("TZ", c.tz);
        EXPECT_EQ(tz::computer_zone().name, c.name) << c.tz;
    }
    testing_support::ScopedEnv env("TZ", "Not/A_Zone");
    EXPECT_NE(tz::computer_zone().zone, nullptr);  // the system's zone instead
}

}  // namespace
