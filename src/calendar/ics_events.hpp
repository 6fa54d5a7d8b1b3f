// The events of the coming seven days from one iCalendar text.
#pragma once

#include <string_view>
#include <vector>

#include "calendar/event.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace calendar {

// The occurrences that start within [now, now + 7 days], recurrences expanded, sorted by start.
// Fails only with CalendarError::Parse. Safe to call from several threads at once.
core::Result<std::vector<CalendarEvent>, CalendarError> parse_ics_events(std::string_view text,
                                                                         core::SystemTime now);

// As above, at the current time.
inline core::Result<std::vector<CalendarEvent>, CalendarError> parse_ics_events(
    std::string_view text) {
    return parse_ics_events(text, core::system_clock().now());
}

}  // namespace calendar
