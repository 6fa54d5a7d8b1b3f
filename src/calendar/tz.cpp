/*
 * Turns calendar date values into instants. A TZID text is matched to a zone of the date library's
 * time-zone database in one of three ways: by exact name, by the database name left after dropping
 * leading "/" segments, or through a table of Windows names. A wall time in that zone then becomes
 * an instant, taking the earlier reading of a repeated time and moving a skipped time one hour on.
 * The database is loaded once through database(), and every lookup goes through find_zone. The
 * computer's zone turns each instant into a LocalDateTime carrying that zone's offset at the
 * instant. Library exceptions become nothing or offset 0 rather than propagating.
 */
#include "calendar/tz.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <date/tz.h>

#include "core/log.hpp"

namespace tz {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// One row of the table below; both views point at string literals, so every row lives for the
// whole process.
struct WindowsZone {
    std::string_view windows_name;
    std::string_view database_name;
};

// Windows zone names as calendar servers write them, and the database zone each stands for.
constexpr WindowsZone kWindowsZones[] = {
    {"UTC", "UTC"},
    {"Coordinated Universal Time", "UTC"},
    {"GMT Standard Time", "Europe/London"},
    {"FLE Standard Time", "Europe/Kiev"},
    {"GTB Standard Time", "Europe/Bucharest"},
    {"India Standard Time", "Asia/Kolkata"},
    {"China Standard Time", "Asia/Shanghai"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"Korea Standard Time", "Asia/Seoul"},
    {"Israel Standard Time", "Asia/Jerusalem"},
    {"Eastern Standard Time", "America/New_York"},
    {"Central Standard Time", "America/Chicago"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"Alaskan Standard Time", "America/Anchorage"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Russian Standard Time", "Europe/Moscow"},
    {"Arabian Standard Time", "Asia/Dubai"},
    {"Mountain Standard Time", "America/Denver"},
    {"Hawaiian Standard Time", "Pacific/Honolulu"},
    {"Atlantic Standard Time", "America/Halifax"},
    {"Argentina Standard Time", "America/Buenos_Aires"},
    {"Greenwich Standard Time", "Atlantic/Reykjavik"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Singapore Standard Time", "Asia/Singapore"},
    {"SA Pacific Standard Time", "America/Bogota"},
    {"US Mountain Standard Time", "America/Phoenix"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"New Zealand Standard Time", "Pacific/Auckland"},
    {"Newfoundland Standard Time", "America/St_Johns"},
    {"South Africa Standard Time", "Africa/Johannesburg"},
    {"E. Australia Standard Time", "Australia/Brisbane"},
    {"W. Australia Standard Time", "Australia/Perth"},
    {"Central Europe Standard Time", "Europe/Budapest"},
    {"Cen. Australia Standard Time", "Australia/Adelaide"},
    {"Central Standard Time (Mexico)", "America/Mexico_City"},
    {"E. South America Standard Time", "America/Sao_Paulo"},
    {"Central European Standard Time", "Europe/Warsaw"},
};

// The database, or null when the system has none. Loaded once; read-only afterwards, so watcher
// threads may share it.
const date::tzdb* database() {
    // A function-local static: the lambda runs once, on first use, and the language makes that
    // first initialization thread-safe. If get_tzdb throws, the null result is remembered and
    // loading is not tried again.
    static const date::tzdb* db = []() -> const date::tzdb* {
        try {
            return &date::get_tzdb();
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return db;
}

// The wall-time rule for one reading of the zone's rules; nothing for a skipped time.
std::optional<sys_seconds> unique_or_earlier(const date::local_info& info,
                                             date::local_seconds wall) {
    // The wall time's count is read as if it were UTC, so subtracting the zone offset (east
    // positive) gives the real instant: 12:00 on the wall at +02:00 gives 10:00 UTC.
    const auto as_sys = sys_seconds{wall.time_since_epoch()};
    switch (info.result) {
        case date::local_info::unique:
            return as_sys - info.first.offset;
        case date::local_info::ambiguous:
            // A repeated time has two readings, and the larger offset gives the smaller instant.
            // Example: 01:30 on the autumn change in America/New_York reads as -4 h (05:30 UTC) or
            // -5 h (06:30 UTC), and 05:30 UTC is kept.
            return std::min(as_sys - info.first.offset, as_sys - info.second.offset);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<Zone> find_zone(std::string_view database_name) {
    const auto* db = database();
    if (!db) return std::nullopt;
    const auto& zones = db->zones;
    // Binary search by name, which relies on the database keeping its zones in name order. The
    // comparison is by bytes, so "europe/paris" does not find "Europe/Paris".
    auto it = std::lower_bound(zones.begin(), zones.end(), database_name,
                               [](const date::time_zone& z, std::string_view n) {
                                   return std::string_view(z.name()) < n;
                               });
    // lower_bound gives the first name not less than the key, so an exact match must still be
    // confirmed.
    if (it == zones.end() || it->name() != database_name) return std::nullopt;
    // The zone's own name: the database holds every link as a zone of its own, so this is the
    // name that was asked for, not the target of a link.
    return Zone{&*it, it->name()};
}

std::optional<Zone> zone_for_tzid(std::string_view tzid) {
    // White space and any number of double quotes at either end are stripped, so
    // "\"Europe/Paris\"" and " Europe/Paris " find the same zone.
    auto key = ical::trim_white_space(tzid);
    while (key.starts_with('"')) key.remove_prefix(1);
    while (key.ends_with('"')) key.remove_suffix(1);

    if (auto zone = find_zone(key)) return zone;

    // Splits on "/" and drops empty segments, so leading, trailing or doubled slashes do not
    // matter. An empty key leaves no segments.
    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    while (pos <= key.size()) {
        // find returns npos after the last slash; min turns that into key.size(), which closes the
        // final segment, and pos = size + 1 then ends the loop.
        const auto slash = std::min(key.find('/', pos), key.size());
        if (slash > pos) segments.push_back(key.substr(pos, slash - pos));
        pos = slash + 1;
    }
    // Tries ever shorter suffixes, one more leading segment dropped each time, and returns the
    // first that is a zone. Example: "vendor/v1/Europe/Paris" tries "v1/Europe/Paris", then
    // "Europe/Paris". Starting at 1 skips the whole key, which was already tried.
    for (std::size_t first = 1; first < segments.size(); ++first) {
        std::string candidate;
        for (std::size_t i = first; i < segments.size(); ++i) {
            if (i > first) candidate += '/';
            candidate += segments[i];
        }
        if (auto zone = find_zone(candidate)) return zone;
    }

    // Windows names come last and must match the whole trimmed key exactly. A matched name whose
    // database zone is absent gives nothing, without looking further.
    for (const auto& w : kWindowsZones) {
        if (w.windows_name == key) return find_zone(w.database_name);
    }
    return std::nullopt;
}

Zone utc_zone() {
    // Computed once. "Etc/UTC" covers a database without a plain "UTC" entry, and with the
    // zone-less fallback every function below reads wall time as UTC with offset 0.
    static const Zone utc = [] {
        if (auto z = find_zone("UTC")) return *z;
        if (auto z = find_zone("Etc/UTC")) return *z;
        return Zone{nullptr, "UTC"};
    }();
    return utc;
}

Zone computer_zone() {
    // An empty TZ means UTC. A ":" prefix and everything up to and including the last "zoneinfo/"
    // (9 characters) are dropped, so ":/usr/share/zoneinfo/Europe/Berlin" looks up
    // "Europe/Berlin". A TZ that names no zone falls through to the system setting.
    if (const char* env = std::getenv("TZ")) {
        std::string_view name = env;
        if (name.empty()) return utc_zone();
        if (name.starts_with(':')) name.remove_prefix(1);
        if (const auto at = name.rfind("zoneinfo/"); at != std::string_view::npos) {
            name.remove_prefix(at + 9);
        }
        if (auto zone = find_zone(name)) return *zone;
    }
    // current_zone is asked only when the database loaded; any exception it throws leads to UTC.
    if (database()) {
        try {
            const auto* current = date::current_zone();
            return Zone{current, current->name()};
        } catch (const std::exception&) {
        }
    }
    return utc_zone();
}

std::optional<sys_seconds> instant_of_wall(const Zone& zone, date::local_seconds wall) {
    // Without a zone, the wall time is read as UTC.
    if (!zone.zone) return sys_seconds{wall.time_since_epoch()};
    try {
        if (auto instant = unique_or_earlier(zone.zone->get_info(wall), wall)) return instant;
        // A skipped hour: the clock shows the time one hour later, whatever the gap's size.
        const auto later = wall + std::chrono::hours{1};
        // Example: 02:30 on the spring change in America/New_York does not exist; 03:30 is unique
        // at -4 h, giving 07:30 UTC. If wall + 1 h still falls in a gap, the result is nothing.
        return unique_or_earlier(zone.zone->get_info(later), later);
    } catch (const std::exception&) {
        // Any exception the library throws while placing the time becomes nothing.
        return std::nullopt;
    }
}

std::int32_t offset_at(const Zone& zone, sys_seconds instant) {
    // A zone-less Zone and any library exception both give offset 0, so the result reads as UTC.
    if (!zone.zone) return 0;
    try {
        return static_cast<std::int32_t>(zone.zone->get_info(instant).offset.count());
    } catch (const std::exception&) {
        return 0;
    }
}

date::local_seconds wall_at(const Zone& zone, sys_seconds instant) {
    // Shifts the instant by the offset in effect at that same instant.
    return date::local_seconds{instant.time_since_epoch() + seconds{offset_at(zone, instant)}};
}

calendar::LocalDateTime local_date_time(const Zone& computer, sys_seconds utc,
                                        std::uint32_t nanos) {
    return calendar::LocalDateTime{utc, nanos, offset_at(computer, utc)};
}

namespace {
// A leap second stays in the minute it was written in: the last nanosecond of its second 59.
constexpr std::uint32_t kLeapNanos = 999'999'999;
}  // namespace

std::optional<calendar::LocalDateTime> resolve_local_wall_time(const ical::WallTime& wall,
                                                               const Zone& computer) {
    auto instant = instant_of_wall(computer, wall.time);
    if (!instant) return std::nullopt;
    // A leap-second wall time gets kLeapNanos as its fraction; any other wall time gets 0.
    return local_date_time(computer, *instant, wall.leap_second ? kLeapNanos : 0);
}

calendar::LocalDateTime local_now(core::SystemTime now, const Zone& computer) {
    // floor rather than truncation, so the fraction stays in [0, 1 s) even for times before the
    // epoch.
    const auto whole = std::chrono::floor<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - whole);
    return local_date_time(computer, whole, static_cast<std::uint32_t>(nanos.count()));
}

}  // namespace tz

namespace calendar {

std::optional<ResolvedTime> resolve_event_time(const ical::IcalDateValue& value,
                                               const tz::Zone& computer) {
    // Each variant is tried in turn. Any other kind of value, such as a date, falls through to the
    // end and gives nothing.
    if (const auto* floating = std::get_if<ical::Floating>(&value)) {
        auto instant = tz::resolve_local_wall_time(floating->wall, computer);
        if (!instant) return std::nullopt;
        return ResolvedTime{*instant, floating->wall, FloatingBasis{}};
    }
    if (const auto* utc = std::get_if<ical::Utc>(&value)) {
        // A UTC value needs no zone rules: its wall time is already the instant.
        const auto instant = std::chrono::sys_seconds{utc->wall.time.time_since_epoch()};
        return ResolvedTime{
            tz::local_date_time(computer, instant, utc->wall.leap_second ? tz::kLeapNanos : 0),
            utc->wall, UtcBasis{}};
    }
    if (const auto* zoned = std::get_if<ical::Zoned>(&value)) {
        auto zone = tz::zone_for_tzid(zoned->tzid);
        // An unknown TZID is placed as the computer's wall time, and its basis is recorded as
        // floating, not zoned.
        if (!zone) {
            core::log::target("wrenbell::calendar")
                .warn("unrecognized TZID {} \u2014 treating as local time",
                      quote_literal(zoned->tzid));
            auto instant = tz::resolve_local_wall_time(zoned->wall, computer);
            if (!instant) return std::nullopt;
            return ResolvedTime{*instant, zoned->wall, FloatingBasis{}};
        }
        // A known zone places the wall time by that zone's rules; the computer's zone only
        // supplies the offset stored with the instant.
        auto instant = tz::instant_of_wall(*zone, zoned->wall.time);
        if (!instant) return std::nullopt;
        return ResolvedTime{
            tz::local_date_time(computer, *instant, zoned->wall.leap_second ? tz::kLeapNanos : 0),
            zoned->wall, ZonedBasis{*zone}};
    }
    return std::nullopt;
}

}  // namespace calendar
