/*
 * Runs the background update check. run sleeps a seeded first wait, then repeats run_cycle for the
 * life of the process, catching exceptions and sleeping whatever each cycle returns. A cycle reads
 * the update_notices switch from config.toml and skips the check when update.checked holds a time
 * within the past day. Otherwise it fetches and verifies the manifest, records the check time and
 * rewrites update.available. When the best candidate differs from update.notified, it records that
 * version and stores a card in the pending slot. Seams carries the clock, sleeper, fetch and slot
 * so they can be replaced, and a mutex-guarded override can shorten the first wait.
 */
#include "tray/update_notice.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <charconv>
#include <mutex>

#include "config/paths.hpp"
#include "config/request_files.hpp"
#include "config/toml_text.hpp"
#include "core/log.hpp"
#include "platform/fs.hpp"
#include "platform/thread.hpp"

namespace update_notice {
namespace {

using namespace std::chrono_literals;

// Returned whenever a cycle does not end in a failed fetch or a failed save of the check time:
// switched off, not yet due, nothing new, or a notice left.
constexpr auto kShortWait = 600s;
// Returned after a failed fetch, or when update.checked cannot be written.
constexpr auto kAfterFailure = 3600s;
constexpr auto kRetryWait = 2s;
// In seconds, because update.checked holds Unix seconds.
constexpr std::int64_t kCheckEvery = 86400;

std::mutex first_wait_mutex;
std::optional<std::chrono::seconds> test_first_wait;

spdlog::logger& log() { return core::log::target("wrenbell::update_notice"); }

// Strips these six characters from both ends, so empty or all-white input gives an empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto begin = s.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

bool write_state(const std::filesystem::path& folder, const char* name, std::string_view text) {
    if (!platform::create_private_directories(folder)) return false;
    return platform::write_file_atomic(folder / name, std::string(text) + "\n").has_value();
}

// Clamps times before 1970 to 0, which keeps `now - kCheckEvery` in run_cycle from overflowing.
std::int64_t unix_seconds(core::SystemTime now) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

std::optional<std::filesystem::path> default_config_file() {
    auto path = config::config_path();
    if (!path) return std::nullopt;
    return *path;
}

core::Result<updater::VerifiedManifest, updater::UpdateError> default_fetch(std::int64_t now) {
    return updater::fetch_manifest(now, spdlog::level::debug);
}

bool is_manifest_check_failure(const updater::UpdateError& error) {
    return error.kind == updater::UpdateError::Kind::ManifestRejected;
}

}  // namespace

// Only the nanoseconds within the current second are kept, so the seed lies in 0..999,999,999. For
// example, 5.25 s after the epoch gives 250,000,000.
std::uint32_t seed_from(core::SystemTime now) {
    const auto since = now.time_since_epoch();
    if (since.count() < 0) return 0;
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since) % std::chrono::seconds(1);
    return static_cast<std::uint32_t>(nanos.count());
}

core::Result<Switch> Switch::deserialize(std::string_view toml_text) {
    auto document = config::toml_text::parse_document(toml_text);
    if (!document) return core::fail_text(std::move(document.error().reason));
    Switch result;
    // A missing key keeps the default false. A present key must be a real boolean, so a string or
    // a number is an error and is never read as false.
    if (const toml::node* value = document->get("update_notices")) {
        const auto flag = value->value<bool>();
        if (!value->is_boolean() || !flag) {
            return core::fail_text("update_notices: invalid type, expected a boolean");
        }
        result.update_notices = *flag;
    }
    return result;
}

// For example, " -42\n" trims to "-42" and the digit check runs on "42", so the result is -42.
// Inputs such as "+-1", "", "1.5" and "1e3" fail the digit check, and "9223372036854775808" fails
// inside from_chars with an overflow.
std::optional<std::int64_t> parse_checked_time(std::string_view text) {
    text = trim(text);
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Read with its sign, so that the most negative value fits and overflow is caught.
    const std::string number = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

overlay::CardContent notice_for(std::string_view title) {
    return overlay::CardContent{
        .title = std::string(title),
        .link = "wrenbell://updates",
        .time_text = std::nullopt,
        .attendees = std::nullopt,
        .alert_minutes = 0,
    };
}

// seed % 481 lies in 0..480, so the wait is between 120 and 600 seconds. For example, seed 500
// gives 120 + 19 = 139 s.
std::chrono::seconds first_wait(std::uint32_t seed) {
    return 120s + std::chrono::seconds(seed % 481);
}

std::chrono::seconds run_cycle(const UpdateNoticeTask& task, const Seams& seams) {
    const std::int64_t now = unix_seconds(seams.clock->now());

    // A config_file seam replaces the real path lookup. A missing path, an unreadable file, bad
    // TOML or the switch turned off all end the cycle before any network access.
    const auto config_file = seams.config_file ? seams.config_file() : default_config_file();
    if (!config_file) return kShortWait;
    const auto text = platform::read_regular_file(*config_file, config::settings_file_limit);
    if (!text) return kShortWait;
    const auto on = Switch::deserialize(*text);
    if (!on || !on->update_notices) return kShortWait;

    // Due unless the last check lies within the past day. `now` is never negative, so
    // `now - kCheckEvery` cannot overflow where `now - checked` could (a stored value near the
    // smallest integer). A time in the future or an unreadable file counts as due.
    if (const auto stored = tray::read_state_file(task.folder / kCheckedFile)) {
        if (const auto checked = parse_checked_time(*stored);
            checked && *checked <= now && *checked > now - kCheckEvery) {
            return kShortWait;
        }
    }

    // Only a rejected manifest is retried, once. An unreachable server, a status error or any
    // other kind goes straight to the hour's wait.
    const auto fetch = seams.fetch ? seams.fetch : default_fetch;
    auto fetched = fetch(now);
    if (!fetched && is_manifest_check_failure(fetched.error())) {
        seams.sleeper->sleep_for(kRetryWait);
        fetched = fetch(now);
    }
    if (!fetched) {
        log().debug("background update check failed: {}", fetched.error().text());
        return kAfterFailure;
    }

    // The check time is saved only after a successful fetch, so a failed fetch leaves the check
    // due for the next cycle. A failed save ends the cycle before update.available or any notice
    // is touched.
    if (!write_state(task.folder, kCheckedFile, std::to_string(now))) return kAfterFailure;

    const auto& manifest = fetched->manifest;
    const auto listings = updater::available_releases(manifest, seams.running, seams.platform);
    // available_releases lists newest first, so the first newer, installable, not withdrawn
    // listing is the highest such version.
    const updater::ReleaseListing* candidate = nullptr;
    for (const auto& listing : listings) {
        if (listing.relation == updater::ReleaseRelation::Newer && listing.installable &&
            !listing.withdrawn) {
            candidate = &listing;
            break;
        }
    }
    (void)updater::write_update_notice(
        task.folder, candidate ? std::optional(candidate->version) : std::nullopt);

    const auto notified = tray::read_state_file(task.folder / kNotifiedFile);
    // Each version is announced once: an update.notified equal to the candidate stops here, while
    // a later, different candidate gives a new notice.
    if (!candidate) return kShortWait;
    if (notified && *notified == candidate->version) return kShortWait;

    // When the manifest lists the running version as withdrawn, the title asks the user to update
    // instead of announcing the release.
    bool running_withdrawn = false;
    for (const auto& entry : manifest.versions) {
        if (update::parse_version(entry.version) == seams.running) {
            running_withdrawn = entry.withdrawn;
            break;
        }
    }
    const std::string title = running_withdrawn
                                  ? fmt::format("Please update to {}", candidate->version)
                                  : fmt::format("Wren Bell {} is available", candidate->version);

    // The version is recorded before the card is stored. If that write fails, no card is shown and
    // a later cycle tries again. If it succeeds, a restart reads the file and does not repeat the
    // notice.
    if (!write_state(task.folder, kNotifiedFile, candidate->version)) return kShortWait;
    seams.slot->store(notice_for(title));
    return kShortWait;
}

void run(const UpdateNoticeTask& task, const Seams& seams) {
    std::optional<std::chrono::seconds> wait;
    {
        // The test override replaces the seeded wait whenever it is set.
        std::lock_guard lock(first_wait_mutex);
        wait = test_first_wait;
    }
    seams.sleeper->sleep_for(wait.value_or(first_wait(task.seed)));
    for (;;) {
        // Starts at the short wait, so a cycle that throws is followed by 600 s.
        std::chrono::seconds next = kShortWait;
        try {
            next = run_cycle(task, seams);
        } catch (const std::exception& e) {
            // A cycle that fails in a way nobody foresaw must not end the thread for good.
            log().debug("background update check failed: {}", e.what());
        }
        seams.sleeper->sleep_for(next);
    }
}

// The task is moved into the lambda, which calls run with default Seams: the real clock, sleeper,
// config lookup, fetch and slot.
core::Result<void, std::string> start(UpdateNoticeTask task) {
    return platform::spawn_detached_thread("update-notice", platform::DEFAULT_THREAD_STACK_BYTES,
                                           [task = std::move(task)] { run(task); });
}

void set_test_first_wait(std::optional<std::chrono::seconds> wait) {
    std::lock_guard lock(first_wait_mutex);
    test_first_wait = wait;
}

}  // namespace update_notice
