/*
 * Watches the CalDAV calendars of one iCloud account, authenticating with a stored app-specific
 * password sent as HTTP Basic authorization. account_provider hands the watcher frame two steps:
 * connect, which reads the password and discovers the calendar home, and run_watcher, which runs a
 * Watcher loop on the poll thread. Each cycle lists the calendars, queries a fixed time range from
 * now, merges and sorts the events, and sends them on. A calendar that fails to read falls back to
 * its last good events. A rejected password waits for a replacement; other failures back off.
 */
#include "accounts/apple.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/caldav.hpp"
#include "accounts/token_store.hpp"
#include "calendar/ics_events.hpp"
#include "core/log.hpp"

namespace apple {
namespace {

spdlog::logger& apple_log() { return core::log::target("wrenbell::apple"); }

// YYYYMMDDTHHMMSSZ, the form of a calendar query's time range.
std::string compact_utc(std::chrono::sys_seconds t) {
    return fmt::format("{:%Y%m%dT%H%M%SZ}", t);
}

// Everything the poll thread keeps between cycles.
class Watcher {
  public:
    // authorization_ is built from apple_id_ and password_, which are declared before it and
    // therefore initialized first. Reordering these fields would make it read them before they are
    // set.
    Watcher(ICloudLogin login, std::string apple_id, watchers::CalendarSender sender,
            watchers::StopFlag stop, WatcherSeams seams)
        : apple_id_(std::move(apple_id)),
          key_(std::string(kProvider) + ":" + apple_id_),
          password_(std::move(login.app_password)),
          authorization_(basic_authorization(apple_id_, password_)),
          home_(std::move(login.calendar_home_url)),
          sender_(std::move(sender)),
          stop_(std::move(stop)),
          seams_(std::move(seams)) {}

    // Ends when the stop flag is set or when send reports that the receiver is gone. A successful
    // cycle clears the status entry and resets the failure count.
    void run() {
        while (!watchers::stop_requested(stop_)) {
            auto events = cycle();
            if (events) {
                seams_.record_status(key_, std::nullopt);
                apple_log().info("icloud: read {} upcoming events", events->size());
                if (!sender_.send({key_, std::move(*events)})) return;
                // The result is ignored: if the wait was cut short by the stop flag, the loop
                // condition ends the loop.
                watchers::wait_unless_stopped(kSuccessWait, stop_, *seams_.sleeper);
                failed_cycles_ = 0;
                continue;
            }
            const std::string& error = events.error().text();
            apple_log().warn("icloud calendar re-read failed: {}", error);
            seams_.record_status(key_, error);
            // Saturates rather than wrapping back to zero, which would restart the backoff.
            if (failed_cycles_ < std::numeric_limits<std::uint32_t>::max()) ++failed_cycles_;
            // 401 or 403 means the password was rejected, so retrying with it on a timer would be
            // pointless.
            if (error.find("status code 401") != std::string::npos ||
                error.find("status code 403") != std::string::npos) {
                wait_for_new_password();
            } else {
                watchers::wait_unless_stopped(backoff(failed_cycles_), stop_, *seams_.sleeper);
            }
        }
    }

  private:
    // If the listing fails, rediscovers the home once and lists there. If rediscovery also fails,
    // the first listing's error is returned.
    core::Result<std::vector<caldav::CalDavCalendar>> list() {
        auto calendars = caldav::list_calendars(authorization_, home_);
        if (calendars) return calendars;
        // The home may have moved: look again once, and list there when it is found.
        auto home = caldav::discover_calendar_home(authorization_);
        if (!home) return calendars;
        home_ = std::move(*home);
        return caldav::list_calendars(authorization_, home_);
    }

    // One calendar's events of the range.
    core::Result<std::vector<calendar::CalendarEvent>> read_calendar(const std::string& url,
                                                                     const std::string& start,
                                                                     const std::string& end,
                                                                     core::SystemTime now) {
        auto body = caldav::calendar_query_body(start, end);
        if (!body) return core::fail(std::move(body.error()));
        // A Depth 1 REPORT with the calendar query as its body; its calendar-data texts are parsed
        // one by one.
        auto answer = caldav::send_request(authorization_, "REPORT", url, "1", *body);
        if (!answer) return core::fail(std::move(answer.error()));
        auto texts = caldav::calendar_data_texts(answer->body);
        if (!texts) return core::fail(std::move(texts.error()));
        std::vector<calendar::CalendarEvent> events;
        for (const auto& text : *texts) {
            auto read = calendar::parse_ics_events(text, now);
            // An unreadable text drops only that one event and does not fail the calendar.
            if (!read) {
                apple_log().warn("skipped an iCloud event that could not be read");
                continue;
            }
            events.insert(events.end(), std::make_move_iterator(read->begin()),
                          std::make_move_iterator(read->end()));
        }
        return events;
    }

    // The events of every calendar read, or the error that makes the cycle a failure.
    core::Result<std::vector<calendar::CalendarEvent>> cycle() {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(seams_.clock->now());
        // A clock reading before the epoch is clamped to the epoch.
        const std::chrono::sys_seconds now{std::max(seconds.time_since_epoch(),
                                                    std::chrono::seconds::zero())};
        auto calendars = list();
        if (!calendars) return core::fail(std::move(calendars.error()));

        const std::string start = compact_utc(now);
        const std::string end = compact_utc(now + kRange);
        std::vector<calendar::CalendarEvent> events;
        std::set<std::string> attempted;
        std::set<std::string> succeeded;
        std::optional<core::Error> first_error;
        const std::size_t count = std::min(calendars->size(), kMaxCalendars);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& url = (*calendars)[i].url;
            attempted.insert(url);
            auto read = read_calendar(url, start, end, core::SystemTime(now));
            if (!read) {
                apple_log().warn("could not read one iCloud calendar: {}", read.error().text());
                // The events from this calendar's last good read stand in for it, so one failing
                // calendar does not blank its entries.
                if (const auto cached = cache_.find(url); cached != cache_.end()) {
                    events.insert(events.end(), cached->second.begin(), cached->second.end());
                }
                if (!first_error) first_error = std::move(read.error());
                continue;
            }
            succeeded.insert(url);
            events.insert(events.end(), read->begin(), read->end());
            cache_[url] = std::move(*read);
        }
        if (calendars->size() > kMaxCalendars) {
            apple_log().warn("iCloud account has {} calendars; reading the first {}",
                             calendars->size(), kMaxCalendars);
        }
        // Entries for calendars no longer among those attempted are dropped, so the cache follows
        // the current list.
        std::erase_if(cache_, [&](const auto& entry) { return !attempted.contains(entry.first); });

        // Failed when no calendar could be read: a calendar listed twice counts once, and it
        // counts as read when either of its reads worked.
        if (first_error && succeeded.empty()) return core::fail(std::move(*first_error));
        // A stable sort keeps events with equal starts in calendar order.
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
        return events;
    }

    // After a rejected password: every 30 s, for at most 30 minutes, look whether the settings
    // program stored another one, and go on at once with it.
    void wait_for_new_password() {
        // Returns early when stopped or when a different password is stored. After the last
        // recheck it simply returns, and run tries a cycle again.
        for (int i = 0; i < kPasswordRechecks; ++i) {
            if (!watchers::wait_unless_stopped(kPasswordRecheck, stop_, *seams_.sleeper)) return;
            auto stored = read_app_password(apple_id_);
            if (stored && *stored != password_) {
                password_ = std::move(*stored);
                authorization_ = basic_authorization(apple_id_, password_);
                return;
            }
        }
    }

    std::string apple_id_;
    watchers::SourceKey key_;
    std::string password_;
    std::string authorization_;
    std::string home_;
    watchers::CalendarSender sender_;
    watchers::StopFlag stop_;
    WatcherSeams seams_;
    std::unordered_map<std::string, std::vector<calendar::CalendarEvent>> cache_;
    std::uint32_t failed_cycles_ = 0;
};

}  // namespace

// read_token yields an error, an empty value or the password. The missing case says "no stored",
// which is_auth_failure matches, so the account's thread ends instead of retrying.
core::Result<std::string> read_app_password(std::string_view apple_id) {
    auto stored = token_store::read_token({std::string(kProvider), std::string(apple_id)});
    if (!stored) {
        return core::fail_text(
            fmt::format("could not read the saved app-specific password: {}", stored.error().text()));
    }
    if (!*stored) {
        return core::fail_text(
            "no stored refresh token: the saved app-specific password is missing");
    }
    return std::move(**stored);
}

// The encoded length counts a terminating NUL: the 3 bytes of "a:b" give 4 characters plus NUL,
// which is trimmed back to 4. The plain copy is wiped after encoding.
std::string basic_authorization(std::string_view apple_id, std::string_view password) {
    std::string plain;
    plain.reserve(apple_id.size() + 1 + password.size());
    plain.append(apple_id).append(":").append(password);
    std::string encoded(sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(),
                      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminating NUL
    sodium_memzero(plain.data(), plain.size());
    return "Basic " + encoded;
}

core::Result<ICloudLogin> connect(std::string_view apple_id) {
    auto password = read_app_password(apple_id);
    if (!password) return core::fail(std::move(password.error()));
    auto home = caldav::discover_calendar_home(basic_authorization(apple_id, *password));
    if (!home) return core::fail(std::move(home.error()));
    return ICloudLogin{std::move(*password), std::move(*home)};
}

// Failure counts 0 and 1 wait 30 s, 2 waits 60 s, 3 waits 120 s, and 4 or more wait 240 s.
std::chrono::seconds backoff(std::uint32_t failed_cycles) {
    const std::uint32_t doublings = std::min<std::uint32_t>(std::max(failed_cycles, 1u) - 1, 3);
    return std::chrono::seconds(30 << doublings);
}

void run_watcher(ICloudLogin login, std::string apple_id, watchers::CalendarSender sender,
                 watchers::StopFlag stop, WatcherSeams seams) {
    // A stop set before the thread starts skips building the Watcher.
    if (watchers::stop_requested(stop)) return;
    Watcher(std::move(login), std::move(apple_id), std::move(sender), std::move(stop),
            std::move(seams))
        .run();
}

// A null unconfigured step means this provider is always reachable. The connect error is reduced
// to its text, which the frame logs and checks with is_auth_failure.
watchers::AccountProvider account_provider() {
    return watchers::make_account_provider<ICloudLogin>(
        std::string(kProvider), nullptr,
        [](const std::string& apple_id) -> core::Result<ICloudLogin, std::string> {
            auto login = connect(apple_id);
            if (!login) return core::fail(login.error().text());
            return std::move(*login);
        },
        [](ICloudLogin login, std::string apple_id, watchers::CalendarSender sender,
           watchers::StopFlag stop) {
            run_watcher(std::move(login), std::move(apple_id), std::move(sender),
                        std::move(stop));
        });
}

}  // namespace apple
