// The reminder scheduler: keeps the latest event list of every source and decides, on each pass,
// which reminders are due. Each pair of event and alert time fires once; twins delivered by two
// sources fire once; a meeting the user joined from a card stays silent afterwards.
// Everything here runs on the run loop's thread, except recording a join.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calendar/calendar_update.hpp"
#include "calendar/event.hpp"
#include "core/clock.hpp"

namespace scheduler {

// (event id or de-duplication key, alert minutes)
using FiredPair = std::pair<std::string, std::uint32_t>;

struct FiredPairHash {
    std::size_t operator()(const FiredPair& p) const noexcept {
        return std::hash<std::string>{}(p.first) * 31 + std::hash<std::uint32_t>{}(p.second);
    }
};

using FiredSet = std::unordered_set<FiredPair, FiredPairHash>;

struct SchedulerState {
    // Each source's whole latest list, exactly as its last update delivered it.
    std::unordered_map<config::SourceKey, std::vector<calendar::CalendarEvent>> lists;
    // Copies of every source's events by start instant (the offset plays no part); rebuilt
    // from `lists` after every update.
    std::map<calendar::LocalDateTime, std::vector<calendar::CalendarEvent>> by_start;
    FiredSet fired_by_id;
    FiredSet fired_by_key;
};

struct JoinedMeeting {
    std::string link;            // exactly as the clicked card carried it
    calendar::LocalDateTime at;  // when the link was opened
};

// Joins recorded by the click handling, taken by the next scheduler pass.
class RecentlyJoined {
  public:
    void record(JoinedMeeting meeting);
    std::vector<JoinedMeeting> take();

  private:
    std::mutex mutex_;
    std::vector<JoinedMeeting> meetings_;
};

extern RecentlyJoined RECENTLY_JOINED;

struct DueReminder {
    std::string title;
    std::optional<std::string> join_link;
    std::optional<std::string> time_text;  // only when the event ends after it starts
    std::uint32_t alert_minutes = 0;       // the smallest alert time that fired
    // The minutes the card shows: the alert time, or fewer when the pass came late (a start or a
    // wake from sleep just before the meeting): the whole minutes left, rounded up, at least 1.
    std::uint32_t shown_minutes = 0;

    friend bool operator==(const DueReminder&, const DueReminder&) = default;
};

// Replaces the source's list, rebuilds the index by start and forgets fired alerts of events
// that no longer start after `now`.
void apply_update(SchedulerState& state, calendar::CalendarUpdate update, core::SystemTime now);

inline void apply_update(SchedulerState& state, calendar::CalendarUpdate update) {
    apply_update(state, std::move(update), core::system_clock().now());
}

// Drops a source's list (its watcher was stopped), so that its meetings are no longer reminded.
// What already fired stays recorded.
void forget_source(SchedulerState& state, const config::SourceKey& source);

// The reminders due at `now`, in order of start; records what fired. Takes the recorded joins
// first, so that their meetings stay silent.
std::vector<DueReminder> collect_due_reminders(SchedulerState& state,
                                               const calendar::LocalDateTime& now,
                                               std::span<const std::uint32_t> alert_minutes);

// The link key ("url|link|start") and the title key ("title|title|start|end"), when they apply.
std::vector<std::string> event_dedup_keys(const calendar::CalendarEvent& event);

// The wall-clock time of day of an instant in its own offset, from local midnight.
std::chrono::nanoseconds local_time_of_day(const calendar::LocalDateTime& t);

// "9:00–10:00 AM", or "11:30 AM–12:30 PM" when the halves of the day differ. Not
// locale-dependent.
std::string format_time_range(std::chrono::nanoseconds start, std::chrono::nanoseconds end);

// Events with a join link first, the order otherwise kept.
std::vector<const calendar::CalendarEvent*> sort_joinable_first(
    std::vector<const calendar::CalendarEvent*> events);

}  // namespace scheduler
