// The watcher frame: the channel on which each source's events (`CalendarUpdate`) travel to the
// run loop, the stop flag of a watcher thread, the table of running watchers, and the start
// of the watcher of one configured source. Also the watcher of iCalendar files and feeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calendar/calendar_update.hpp"
#include "calendar/event.hpp"
#include "config/sources.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"

namespace watchers {

using config::SourceKey;

using calendar::CalendarUpdate;

using CalendarSender = core::Sender<CalendarUpdate>;
using CalendarReceiver = core::Receiver<CalendarUpdate>;

inline std::pair<CalendarSender, CalendarReceiver> make_calendar_channel() {
    return core::make_channel<CalendarUpdate>();
}

// Shared between the caller's table and the watcher's thread. `stop` is set once, to stop the
// watcher, which looks at it at least once a second; `ended` is set by the watcher's thread when
// it leaves, by whatever road, so that the table can start it again. Neither is ever reset, and
// they carry no other data, so relaxed loads and stores are enough.
struct WatcherFlags {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
};
using StopFlag = std::shared_ptr<WatcherFlags>;

inline StopFlag make_stop_flag() { return std::make_shared<WatcherFlags>(); }
inline void request_stop(const StopFlag& flag) { flag->stop.store(true, std::memory_order_relaxed); }
inline bool stop_requested(const StopFlag& flag) {
    return flag->stop.load(std::memory_order_relaxed);
}
inline void mark_ended(const StopFlag& flag) { flag->ended.store(true, std::memory_order_relaxed); }
inline bool has_ended(const StopFlag& flag) { return flag->ended.load(std::memory_order_relaxed); }

// Held by a watcher thread's body: marks the watcher ended when the body leaves, returning or
// throwing.
class EndedOnExit {
  public:
    explicit EndedOnExit(StopFlag flag) : flag_(std::move(flag)) {}
    ~EndedOnExit() { mark_ended(flag_); }
    EndedOnExit(const EndedOnExit&) = delete;
    EndedOnExit& operator=(const EndedOnExit&) = delete;

  private:
    StopFlag flag_;
};

// Source key -> stop flag of the watcher started for it. Only started watchers have an entry;
// dropping the table stops nothing.
using WatcherTable = std::unordered_map<SourceKey, StopFlag>;

// Writes or clears a source's entry in status.json.
using StatusRecorder = std::function<void(const SourceKey& key, std::optional<std::string> error)>;
StatusRecorder status_file_recorder();

// How an .ics watcher waits between reads: `wait_rounds` steps of one second, each through the
// sleeper, the stop flag checked before each. Tests shorten the waits and fix the clock. Each
// read's outcome goes to `record_status`, as an account watcher's poll does.
struct IcsWatcherOptions {
    std::uint32_t wait_rounds = 60;
    core::Sleeper* sleeper = &core::system_sleeper();
    const core::Clock* clock = &core::system_clock();
    StatusRecorder record_status = status_file_recorder();
};

// Starts the watcher of one source on a detached thread and returns its stop flag; nothing when
// no watcher was started (an unknown provider, or one this build cannot watch). An account's
// first connection runs on its watcher thread, which ends when the account needs a new sign-in
// (accounts/account_watchers.hpp). Does not look at `enabled`.
std::optional<StopFlag> spawn_watcher(const config::ConfiguredCalendarSource& source,
                                      CalendarSender sender);

// Starts one watcher per enabled source key, in configuration order; of sources sharing a key the
// later entry is the one watched, and only one watcher runs for it. Sources that started nothing
// have no entry.
using Spawn =
    std::function<std::optional<StopFlag>(const config::ConfiguredCalendarSource&, CalendarSender)>;
WatcherTable start_watchers(const std::vector<config::ConfiguredCalendarSource>& sources,
                            const CalendarSender& sender, const Spawn& spawn = spawn_watcher);

// Brings the table in line with the sources after a configuration change: first every watcher
// whose key is no longer an enabled source is stopped, then every enabled source without an
// entry is started. Watchers whose key stays keep running untouched; one that has ended by itself
// (an error, say) loses its entry and is started again. Returns the stopped keys.
std::vector<SourceKey> reconcile(WatcherTable& table, const std::vector<config::ConfiguredCalendarSource>& sources,
               const CalendarSender& sender, const Spawn& spawn = spawn_watcher);

// Where an iCalendar source is read from: a text with a link scheme in any letter case is the
// web address config::ics_link makes of it (a webcal:// link is fetched over https://), anything
// else a file path.
calendar::IcsLocation ics_location(std::string_view path_or_url);

// One read of an iCalendar source: the events of the coming week, or the Io, Fetch or Parse
// error of the read.
core::Result<std::vector<calendar::CalendarEvent>, calendar::CalendarError> read_ics(
    const calendar::IcsLocation& location, core::SystemTime now);

// The body of an .ics watcher thread: read, record the outcome in status.json (the error, or
// nothing after a good read), send the list (the last good one after a failure), wait a minute,
// again; ends when the stop flag is set or the receiver is gone.
void run_ics_watcher(CalendarSender sender, calendar::IcsLocation location, SourceKey key,
                     StopFlag stop, IcsWatcherOptions options = {});

}  // namespace watchers
