// The events of the coming seven days from one iCalendar text.
#pragma once

#include <string_view>
#include <vector>

#include "calendar/event.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace tz {
struct Zone;
}

namespace calendar {

// The occurrences that start within [now, now + 7 days], recurrences expanded, sorted by start.
// Floating times are read in `computer_zone`, and every offset is that zone's. Fails only with
// CalendarError::Parse, also for a text that is not exactly one calendar (an error page, an empty
// download), so that a watcher keeps its last good events. Safe to call from several threads.
core::Result<std::vector<CalendarEvent>, CalendarError> parse_ics_events(
    std::string_view text, core::SystemTime now, const tz::Zone& computer_zone);

// As above in the computer's zone (tz::computer_zone).
core::Result<std::vector<CalendarEvent>, CalendarError> parse_ics_events(std::string_view text,
                                                                         core::SystemTime now);

// As above, at the current time.
inline core::Result<std::vector<CalendarEvent>, CalendarError> parse_ics_events(
    std::string_view text) {
    return parse_ics_events(text, core::system_clock().now());
}

}  // namespace calendar
