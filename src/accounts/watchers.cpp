/*
 * Starts and keeps in step the per-source watcher threads, and runs the watcher of iCalendar files
 * and feeds. start_watchers and reconcile both go through wanted_sources, which reduces the
 * configured list to one entry per enabled key. Both call the given spawn function, spawn_watcher
 * by default, and keep the returned stop flags in the caller's table between reloads. An .ics
 * watcher loops reading its source, recording the outcome, sending the events and waiting. On the
 * way out it sets its ended flag, so the next reconcile starts it again.
 */
#include "accounts/watchers.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "accounts/account_watchers.hpp"
#include "accounts/http_client.hpp"
#include "calendar/ics_events.hpp"
#include "config/logging.hpp"
#include "config/source_status.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace watchers {
namespace {

using calendar::CalendarError;
using calendar::CalendarEvent;
using calendar::IcsLocation;

// Provider names spawn_watcher passes on to spawn_account_watcher; any other name is logged and
// starts nothing.
constexpr std::array<std::string_view, 4> kAccountProviders = {"zoho", "apple", "google",
                                                               "microsoft"};

spdlog::logger& frame_log() { return core::log::target("wrenbell::watchers"); }

// The keys of the enabled sources in configuration order, each with the last entry that has it.
std::vector<std::pair<SourceKey, const config::ConfiguredCalendarSource*>> wanted_sources(
    const std::vector<config::ConfiguredCalendarSource>& sources) {
    std::vector<std::pair<SourceKey, const config::ConfiguredCalendarSource*>> wanted;
    // Maps a key to its position in wanted, so a later duplicate replaces the source at the first
    // one's position: sources A, B, A2 (A2 sharing A's key) give [A's key with A2, B's key with
    // B].
    std::unordered_map<SourceKey, std::size_t> index;
    for (const auto& source : sources) {
        if (!source.enabled()) continue;
        auto key = source.source_key();
        if (auto it = index.find(key); it != index.end()) {
            wanted[it->second].second = &source;
        } else {
            index.emplace(key, wanted.size());
            wanted.emplace_back(std::move(key), &source);
        }
    }
    return wanted;
}

}  // namespace

WatcherTable start_watchers(const std::vector<config::ConfiguredCalendarSource>& sources,
                            const CalendarSender& sender, const Spawn& spawn) {
    WatcherTable table;
    for (const auto& [key, source] : wanted_sources(sources)) {
        if (auto flag = spawn(*source, sender)) table.emplace(key, std::move(*flag));
    }
    return table;
}

std::vector<SourceKey> reconcile(WatcherTable& table,
                                 const std::vector<config::ConfiguredCalendarSource>& sources,
                                 const CalendarSender& sender, const Spawn& spawn) {
    std::vector<SourceKey> stopped;
    const auto wanted = wanted_sources(sources);
    std::unordered_map<SourceKey, const config::ConfiguredCalendarSource*> wanted_by_key(
        wanted.begin(), wanted.end());

    for (auto it = table.begin(); it != table.end();) {
        if (wanted_by_key.contains(it->first)) {
            // An ended watcher that is still wanted loses its entry here and, having none, is
            // started again by the loop below in the same call.
            if (has_ended(it->second)) {
                frame_log().info("calendar watcher has ended, starting it again: {}",
                                 calendar::source_label_for_log(it->first));
                it = table.erase(it);
            } else {
                ++it;
            }
            continue;
        }
        frame_log().info("calendar source removed or disabled, stopping watcher: {}",
                         calendar::source_label_for_log(it->first));
        // The thread is only asked to stop, not joined, so it may still be running when its key is
        // returned.
        request_stop(it->second);
        stopped.push_back(it->first);
        it = table.erase(it);
    }
    // Walking wanted rather than the map starts new watchers in configuration order.
    for (const auto& [key, source] : wanted) {
        if (table.contains(key)) continue;
        frame_log().info("calendar source added or enabled, spawning watcher: {}",
                         calendar::source_label_for_log(key));
        // A spawn that returns nothing leaves no entry, so the next reconcile tries that source
        // again.
        if (auto flag = spawn(*source, sender)) table.emplace(key, std::move(*flag));
    }
    return stopped;
}

StatusRecorder status_file_recorder() {
    return [](const SourceKey& key, std::optional<std::string> error) {
        source_status::record(key, std::move(error));
    };
}

calendar::IcsLocation ics_location(std::string_view path_or_url) {
    // Whatever config::ics_link accepts is fetched; all other text, relative paths included, is
    // read as a file.
    if (auto link = config::ics_link(path_or_url)) return {IcsLocation::Url{std::move(*link)}};
    return {IcsLocation::LocalFile{std::filesystem::path(std::string(path_or_url))}};
}

core::Result<std::vector<CalendarEvent>, CalendarError> read_ics(const IcsLocation& location,
                                                                 core::SystemTime now) {
    std::string text;
    if (const auto* file = std::get_if<IcsLocation::LocalFile>(&location.where)) {
        // The same cap as a feed: a calendar file is outside input too.
        auto bytes = platform::read_regular_file(file->path, http_client::kTextBodyLimit);
        if (!bytes) return core::fail(CalendarError::io(bytes.error()));
        // A file that is not valid UTF-8 fails as an I/O error with illegal_byte_sequence, before
        // parsing.
        if (!core::utf8::is_valid(*bytes)) {
            return core::fail(
                CalendarError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
        }
        text = std::move(*bytes);
    } else {
        auto body = http_client::get_text(std::get<IcsLocation::Url>(location.where).url);
        if (!body) return core::fail(CalendarError::fetch(body.error().text()));
        text = std::move(*body);
    }
    return calendar::parse_ics_events(text, now);
}

void run_ics_watcher(CalendarSender sender, IcsLocation location, SourceKey key, StopFlag stop,
                     IcsWatcherOptions options) {
    auto& log = core::log::target("wrenbell::calendar");
    // Lines name the source by its label: a location can carry a token or a password.
    const auto label = calendar::source_label_for_log(key);
    // Lives across iterations, so a failed read resends the previous good list instead of an empty
    // one.
    std::vector<CalendarEvent> last_good;
    for (;;) {
        if (stop_requested(stop)) return;

        CalendarUpdate update{key, {}};
        std::optional<std::string> error;
        // The read's notion of now comes from the options' clock, so a fixed clock fixes which
        // events are upcoming.
        if (auto events = read_ics(location, options.clock->now())) {
            log.info("parsed {} upcoming events from {}", events->size(), label);
            last_good = *events;
            update.events = std::move(*events);
        } else {
            // Redacted here already, so the log line says what status.json keeps: a link may
            // hold a blank, which ends an address for the log writer's own redaction.
            error = source_status::redact_error(key, events.error().text());
            log.warn("calendar re-read failed: {} \u2014 using last good data ({})", *error,
                     label);
            update.events = last_good;
        }
        // A watcher stopped during its read writes no status: its source may have been removed,
        // and its entry pruned, meanwhile.
        if (!stop_requested(stop)) options.record_status(key, std::move(error));
        // A failed send means the receiver is gone, which ends the watcher.
        if (!sender.send(std::move(update))) return;

        // One-second steps let a stop be seen within about a second; with the default 60 rounds a
        // read follows roughly a minute after the previous send.
        for (std::uint32_t round = 0; round < options.wait_rounds; ++round) {
            if (stop_requested(stop)) return;
            options.sleeper->sleep_for(std::chrono::seconds(1));
        }
    }
}

std::optional<StopFlag> spawn_watcher(const config::ConfiguredCalendarSource& source,
                                      CalendarSender sender) {
    // A source with an ics part gets an .ics watcher; any other source is taken to have an
    // account.
    if (const auto* ics = source.ics()) {
        StopFlag stop = make_stop_flag();
        const bool started = start_watcher_thread(
            "ics-watcher", [sender = std::move(sender), location = ics_location(ics->path_or_url),
                            key = source.source_key(), stop]() mutable {
                // Built first in the body, so the ended flag is set even if run_ics_watcher
                // throws.
                const EndedOnExit ended(stop);
                // No options are passed, so the default waits, system clock and status.json
                // recorder apply.
                run_ics_watcher(std::move(sender), std::move(location), std::move(key), stop);
            });
        // A thread that did not start has nothing to stop, so no flag is returned and the source
        // gets no entry.
        if (!started) return std::nullopt;
        return stop;
    }

    const auto& account = *source.account();
    if (std::find(kAccountProviders.begin(), kAccountProviders.end(), account.provider) ==
        kAccountProviders.end()) {
        frame_log().error("unknown OAuth provider in calendar_sources: {}", account.provider);
        return std::nullopt;
    }
    return spawn_account_watcher(account, std::move(sender));
}

}  // namespace watchers
