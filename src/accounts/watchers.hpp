// The watcher frame: the message that carries one source's events to the run loop, the channel
// it travels on, the stop flag of a watcher thread, and the table of running watchers.
#pragma once

#include <atomic>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calendar/event.hpp"
#include "config/sources.hpp"
#include "core/channel.hpp"

namespace watchers {

using config::SourceKey;

// One source's whole current list of events; it replaces whatever the run loop had for it.
struct CalendarUpdate {
    SourceKey source;
    std::vector<calendar::CalendarEvent> events;
};

using CalendarSender = core::Sender<CalendarUpdate>;
using CalendarReceiver = core::Receiver<CalendarUpdate>;

inline std::pair<CalendarSender, CalendarReceiver> make_calendar_channel() {
    return core::make_channel<CalendarUpdate>();
}

}  // namespace watchers
