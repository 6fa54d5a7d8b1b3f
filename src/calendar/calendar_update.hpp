// The message a calendar watcher sends the run loop over the calendar channel.
#pragma once

#include <vector>

#include "calendar/event.hpp"
#include "config/sources.hpp"

namespace calendar {

// One source's whole current list of events; it replaces whatever the run loop had for it.
struct CalendarUpdate {
    config::SourceKey source;
    std::vector<CalendarEvent> events;
};

}  // namespace calendar
