// The iCloud account: the app-specific password from the token store, HTTP Basic authorization,
// the connect step (discovery of the calendar home) and the poll thread, which reads up to 25
// calendars every 3 minutes over CalDAV and sends the whole week's events to the run loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/account_watchers.hpp"
#include "accounts/watchers.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sleeper.hpp"

namespace apple {

inline constexpr std::string_view kProvider = "apple";
inline constexpr std::size_t kMaxCalendars = 25;
inline constexpr std::chrono::seconds kRange{604'800};
inline constexpr std::chrono::seconds kSuccessWait{180};
inline constexpr std::chrono::seconds kPasswordRecheck{30};
inline constexpr int kPasswordRechecks = 60;

// What a successful connect step hands the poll thread.
struct ICloudLogin {
    std::string app_password;
    std::string calendar_home_url;
};

// The stored app-specific password of the Apple ID.
core::Result<std::string> read_app_password(std::string_view apple_id);

// "Basic " and the standard Base64 (with padding) of "{apple_id}:{password}"; nothing escaped.
std::string basic_authorization(std::string_view apple_id, std::string_view password);

// Reads the password and discovers the calendar home; errors come back unchanged, so the watcher
// frame can tell a rejected or missing password from a service that is only unreachable.
core::Result<ICloudLogin> connect(std::string_view apple_id);

// The wait after the n-th failed cycle in a row that was not a password rejection: 30, 60, 120,
// then 240 s.
std::chrono::seconds backoff(std::uint32_t failed_cycles);

// What the poll thread takes from outside; tests pass their own.
struct WatcherSeams {
    const core::Clock* clock = &core::system_clock();
    core::Sleeper* sleeper = &core::system_sleeper();
    watchers::StatusRecorder record_status = watchers::status_file_recorder();
};

// The body of the poll thread: runs until the stop flag is set or the receiver is gone.
void run_watcher(ICloudLogin login, std::string apple_id, watchers::CalendarSender sender,
                 watchers::StopFlag stop, WatcherSeams seams = {});

// The entry of this provider in the watcher frame.
watchers::AccountProvider account_provider();

}  // namespace apple
