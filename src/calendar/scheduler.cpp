/*
 * Decides which calendar alerts are due and remembers which have fired so they do not repeat.
 * apply_update and forget_source change one source's event list and rebuild by_start, which groups
 * every source's events by start time. apply_update also drops fired records for events that no
 * longer start after now. collect_due_reminders first drains RECENTLY_JOINED to silence meetings
 * already joined, then walks by_start in start order and emits one reminder per event with newly
 * due alerts. Fired alerts are kept per event id and per dedup key, so copies of one meeting from
 * several sources remind only once.
 */
#include "calendar/scheduler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "config/crash.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

namespace scheduler {

// Shared between threads: record may run anywhere, and each collect_due_reminders call drains it
// whole.
RecentlyJoined RECENTLY_JOINED;

void RecentlyJoined::record(JoinedMeeting meeting) {
    std::lock_guard lock(mutex_);
    meetings_.push_back(std::move(meeting));
}

std::vector<JoinedMeeting> RecentlyJoined::take() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so each recorded meeting is silenced by exactly one pass.
    return std::exchange(meetings_, {});
}

namespace {

using calendar::CalendarEvent;
using calendar::LocalDateTime;

constexpr std::int64_t kSecondsPerDay = 86'400;

bool starts_after(const CalendarEvent& e, core::SystemTime now) {
    // now is rebuilt as whole seconds plus sub-second nanos at offset 0, so it can be compared
    // with event starts.
    const auto secs = std::chrono::floor<std::chrono::seconds>(now);
    const auto sub = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
    return e.start > LocalDateTime{secs, static_cast<std::uint32_t>(sub), 0};
}

// Whole seconds from `now` to `start`, truncated toward zero.
std::int64_t seconds_until(const LocalDateTime& start, const LocalDateTime& now) {
    const std::int64_t ds = start.unix_seconds() - now.unix_seconds();
    const std::int64_t dn = static_cast<std::int64_t>(start.nanos) - now.nanos;
    // A nanosecond part pointing the other way takes one second off the magnitude: start 10.2 s
    // and now 5.7 s give ds 5, dn negative, so 4.
    if (ds > 0 && dn < 0) return ds - 1;
    if (ds < 0 && dn > 0) return ds + 1;
    return ds;
}

// Whole minutes from `now` to `start`, rounded up, and at least 1 (also when the start has just
// passed, which a pass may still remind of).
std::int64_t minutes_left(const LocalDateTime& start, const LocalDateTime& now) {
    // Borrow a second so that the nanoseconds part is never negative.
    std::int64_t secs = start.unix_seconds() - now.unix_seconds();
    std::int64_t nanos = static_cast<std::int64_t>(start.nanos) - now.nanos;
    if (nanos < 0) {
        secs -= 1;
        nanos += 1'000'000'000;
    }
    if (secs < 0 || (secs == 0 && nanos == 0)) return 1;
    // Partial minutes round up: 90.5 s gives 1 + 1 = 2, exactly 120 s gives 2, and 120.4 s gives
    // 3.
    return secs / 60 + (secs % 60 == 0 && nanos == 0 ? 0 : 1);
}

bool is_fired(const SchedulerState& state, const CalendarEvent& event,
              const std::vector<std::string>& keys, std::uint32_t m) {
    // An alert counts as fired if this event fired it or any twin sharing a dedup key did.
    if (state.fired_by_id.contains({event.id, m})) return true;
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
        return state.fired_by_key.contains({k, m});
    });
}

void record_fired(SchedulerState& state, const CalendarEvent& event,
                  const std::vector<std::string>& keys, std::uint32_t m) {
    state.fired_by_id.insert({event.id, m});
    for (const auto& k : keys) state.fired_by_key.insert({k, m});
}

// The index in `alert_minutes`, at or after `from`, of the next alert time that is due `secs`
// before the start and has not fired for the event or its twins.
std::optional<std::size_t> next_due_alert_offset(
    const SchedulerState& state, const CalendarEvent& event, const std::vector<std::string>& keys,
    std::int64_t secs, std::span<const std::uint32_t> alert_minutes, std::size_t from) {
    for (std::size_t i = from; i < alert_minutes.size(); ++i) {
        const std::uint32_t m = alert_minutes[i];
        // Alert m is due once the start is at most m minutes away: m = 10 with secs = 540 gives
        // 600 >= 540.
        if (static_cast<std::int64_t>(m) * 60 >= secs && !is_fired(state, event, keys, m)) {
            return i;
        }
    }
    return std::nullopt;
}

// Silences every copy of a joined meeting that starts within the reach of the alert times.
void silence_joined(SchedulerState& state, const JoinedMeeting& joined,
                    std::span<const std::uint32_t> alert_minutes) {
    if (alert_minutes.empty()) return;
    // The largest alert sets how far past the join time copies are silenced.
    const std::uint32_t largest = *std::max_element(alert_minutes.begin(), alert_minutes.end());
    std::int64_t limit_secs = 0;
    if (__builtin_add_overflow(joined.at.unix_seconds(), static_cast<std::int64_t>(largest) * 60,
                               &limit_secs)) {
        // Unreachable for 32-bit minute counts at present-day times: a broken invariant.
        WRENBELL_INVARIANT(false, "joined-meeting limit overflows the date range");
    }
    const LocalDateTime limit{std::chrono::sys_seconds(std::chrono::seconds(limit_secs)),
                              joined.at.nanos, joined.at.offset_secs};
    // Inclusive range: joined at 9:00 with alerts {1, 10} covers starts from 9:00 through 9:10.
    for (auto it = state.by_start.lower_bound(joined.at);
         it != state.by_start.end() && it->first <= limit; ++it) {
        for (const auto& event : it->second) {
            if (event.join_link != joined.link) continue;
            const auto keys = event_dedup_keys(event);
            // Every alert minute is marked, so none of this copy's alerts can fire later.
            for (const std::uint32_t m : alert_minutes) record_fired(state, event, keys, m);
        }
    }
}

}  // namespace

namespace {

void rebuild_index(SchedulerState& state) {
    // Rebuilt from scratch from all sources, so the index never keeps events of a replaced list.
    state.by_start.clear();
    for (const auto& [source, events] : state.lists) {
        for (const auto& event : events) state.by_start[event.start].push_back(event);
    }
}

}  // namespace

void forget_source(SchedulerState& state, const config::SourceKey& source) {
    // Only rebuilds when the source was actually present.
    if (state.lists.erase(source) > 0) rebuild_index(state);
}

void apply_update(SchedulerState& state, calendar::CalendarUpdate update, core::SystemTime now) {
    // The source's whole list is replaced, not merged.
    state.lists.insert_or_assign(std::move(update.source), std::move(update.events));
    rebuild_index(state);

    std::unordered_set<std::string> live_ids;
    std::unordered_set<std::string> live_keys;
    for (const auto& [start, events] : state.by_start) {
        for (const auto& event : events) {
            // Events that do not start after now keep no fired records, so the erasures below keep
            // both sets bounded.
            if (!starts_after(event, now)) continue;
            live_ids.insert(event.id);
            for (auto& k : event_dedup_keys(event)) live_keys.insert(std::move(k));
        }
    }
    std::erase_if(state.fired_by_id,
                  [&](const FiredPair& p) { return !live_ids.contains(p.first); });
    std::erase_if(state.fired_by_key,
                  [&](const FiredPair& p) { return !live_keys.contains(p.first); });
}

std::vector<DueReminder> collect_due_reminders(SchedulerState& state, const LocalDateTime& now,
                                               std::span<const std::uint32_t> alert_minutes) {
    // Runs before the walk, so a meeting joined since the last pass is already marked fired.
    for (const auto& joined : RECENTLY_JOINED.take()) silence_joined(state, joined, alert_minutes);

    std::vector<DueReminder> result;
    for (const auto& [start, entry] : state.by_start) {
        std::vector<const CalendarEvent*> refs;
        refs.reserve(entry.size());
        for (const auto& e : entry) refs.push_back(&e);
        // Within one start group, events with a link come first; their fired keys are recorded
        // before twins without a link are checked, so the copy with a link gets the reminder.
        for (const CalendarEvent* event : sort_joinable_first(std::move(refs))) {
            const auto keys = event_dedup_keys(*event);
            const std::int64_t secs = seconds_until(event->start, now);
            // A start passed by under a second gives 0 and is still reminded; one full second past
            // is skipped.
            if (secs < 0) continue;

            std::vector<std::uint32_t> due;
            for (auto i = next_due_alert_offset(state, *event, keys, secs, alert_minutes, 0); i;
                 i = next_due_alert_offset(state, *event, keys, secs, alert_minutes, *i + 1)) {
                due.push_back(alert_minutes[*i]);
            }
            if (due.empty()) continue;
            // Sorted so front() is the smallest due alert; unique drops duplicate alert minutes.
            std::sort(due.begin(), due.end());
            due.erase(std::unique(due.begin(), due.end()), due.end());
            for (const std::uint32_t m : due) record_fired(state, *event, keys, m);

            const std::uint32_t shown = static_cast<std::uint32_t>(
                std::min<std::int64_t>(due.front(), minutes_left(event->start, now)));
            DueReminder reminder{event->title, event->join_link, std::nullopt, due.front(), shown};
            // The time range is shown only when the end comes after the start.
            if (event->end && *event->end > event->start) {
                reminder.time_text = format_time_range(local_time_of_day(event->start),
                                                       local_time_of_day(*event->end));
            }
            result.push_back(std::move(reminder));
        }
    }
    return result;
}

std::vector<std::string> event_dedup_keys(const CalendarEvent& event) {
    std::vector<std::string> keys;
    const std::int64_t start = event.start.unix_seconds();
    if (event.join_link) {
        std::string_view link = core::unicode::trim_white_space(*event.join_link);
        while (link.ends_with('/')) link.remove_suffix(1);
        if (!link.empty()) keys.push_back(fmt::format("url|{}|{}", link, start));
    }
    // A title key needs an end time, and the end is part of the key.
    if (event.end) {
        std::string joined;
        for (const auto piece : core::unicode::split_white_space(event.title)) {
            if (!joined.empty()) joined += ' ';
            joined += piece;
        }
        const std::string title = core::unicode::to_lower(joined);
        // An empty title or the "(no title)" placeholder gives no key, so untitled events are not
        // merged.
        if (!title.empty() && title != "(no title)") {
            keys.push_back(fmt::format("title|{}|{}|{}", title, start, event.end->unix_seconds()));
        }
    }
    return keys;
}

std::chrono::nanoseconds local_time_of_day(const LocalDateTime& t) {
    // Offset is added to the day remainder: 3600 s with offset -18000 gives -14400, plus a day
    // gives 72000, which is 20:00.
    std::int64_t secs = (t.unix_seconds() % kSecondsPerDay + t.offset_secs) % kSecondsPerDay;
    if (secs < 0) secs += kSecondsPerDay;
    return std::chrono::seconds(secs) + std::chrono::nanoseconds(t.nanos);
}

namespace {

// "%-I:%M %p": hour 1-12 without a leading zero, two-digit minutes, AM or PM.
std::string clock_text(std::chrono::nanoseconds time_of_day) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(time_of_day).count();
    const auto hour = (minutes / 60) % 24;
    // Hour 0 shows as 12 AM and hour 13 as 1 PM, so 13:05 gives "1:05 PM".
    const auto hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return fmt::format("{}:{:02} {}", hour12, minutes % 60, hour < 12 ? "AM" : "PM");
}

}  // namespace

std::string format_time_range(std::chrono::nanoseconds start, std::chrono::nanoseconds end) {
    const std::string s = clock_text(start);
    const std::string e = clock_text(end);
    const auto s_space = s.find(' ');
    const auto e_space = e.find(' ');
    // When both ends share AM or PM, the start drops it: "9:00–10:30 AM", while "11:00 AM–1:00 PM"
    // keeps both.
    if (s.substr(s_space + 1) == e.substr(e_space + 1)) {
        return s.substr(0, s_space) + "\u2013" + e;
    }
    return s + "\u2013" + e;
}

std::vector<const CalendarEvent*> sort_joinable_first(std::vector<const CalendarEvent*> events) {
    // Stable, so events in each group keep their original order.
    std::stable_sort(events.begin(), events.end(),
                     [](const CalendarEvent* a, const CalendarEvent* b) {
                         return a->join_link.has_value() && !b->join_link.has_value();
                     });
    return events;
}

}  // namespace scheduler
