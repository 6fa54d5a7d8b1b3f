// Time-zone resolution: which zone of the IANA database a TZID text means, and how wall times
// that occur twice or not at all become instants. The computer's own zone is always passed in
// (see computer_zone), so nothing below reads the machine's settings behind the caller's back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "calendar/event.hpp"
#include "calendar/ical.hpp"
#include "core/clock.hpp"

namespace date {
class time_zone;
}

namespace tz {

// A zone of the database together with the name under which it was found.
struct Zone {
    const date::time_zone* zone = nullptr;
    std::string_view name;  // points into the database, valid for the process

    friend bool operator==(const Zone& a, const Zone& b) { return a.zone == b.zone; }
};

// The zone with exactly this database name (links included, each under its own name).
std::optional<Zone> find_zone(std::string_view database_name);

// The zone that a TZID text means: a database name, a database name behind a vendor prefix of
// one or more "/" segments, or one of the Windows zone names. Logs nothing.
std::optional<Zone> zone_for_tzid(std::string_view tzid);

// The UTC zone of the database. Falls back to a zone-less UTC when the database is missing.
Zone utc_zone();

// The computer's zone: the TZ environment variable when it names a zone of the database (with or
// without a leading ":" or a zoneinfo path), else the system's configured zone, else UTC. Read it
// once at an entry point and pass it down; tests set TZ or pass a zone of their own.
Zone computer_zone();

// The instant at which a clock in `zone` shows `wall`: the earlier one of a repeated hour; for a
// skipped hour, the instant of wall + 1 h. Nothing when even that cannot be placed.
std::optional<std::chrono::sys_seconds> instant_of_wall(const Zone& zone,
                                                         date::local_seconds wall);

// The UTC offset in seconds (east positive) that the zone has at an instant.
std::int32_t offset_at(const Zone& zone, std::chrono::sys_seconds instant);

// The wall time of the zone at an instant.
date::local_seconds wall_at(const Zone& zone, std::chrono::sys_seconds instant);

// An instant as a local date-time of the computer's zone.
calendar::LocalDateTime local_date_time(const Zone& computer, std::chrono::sys_seconds utc,
                                        std::uint32_t nanos = 0);

// A moment of the system clock as a local date-time of the computer's zone.
calendar::LocalDateTime local_now(core::SystemTime now, const Zone& computer = computer_zone());

// The instant at which the computer's clock shows the wall time, with its offset.
std::optional<calendar::LocalDateTime> resolve_local_wall_time(const ical::WallTime& wall,
                                                               const Zone& computer);

}  // namespace tz

namespace calendar {

struct ZonedBasis {
    tz::Zone zone;
    friend bool operator==(const ZonedBasis&, const ZonedBasis&) = default;
};
struct UtcBasis {
    friend bool operator==(const UtcBasis&, const UtcBasis&) = default;
};
struct FloatingBasis {
    friend bool operator==(const FloatingBasis&, const FloatingBasis&) = default;
};
using TimeBasis = std::variant<ZonedBasis, UtcBasis, FloatingBasis>;

struct ResolvedTime {
    LocalDateTime instant;
    ical::WallTime wall;  // as the property wrote it, never shifted
    TimeBasis basis;
};

// The instant of a Floating, Utc or Zoned date value; nothing for a date or an unplaceable time.
// An unknown TZID logs a warning and is read as the computer's wall time.
std::optional<ResolvedTime> resolve_event_time(const ical::IcalDateValue& value,
                                               const tz::Zone& computer);

}  // namespace calendar
