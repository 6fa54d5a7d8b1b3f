/*
 * Handles the tray program's small files in the data folder: state and one-shot request files, the
 * single-instance lock, the first-run markers and the start-up request check. Every text read goes
 * through read_text, which caps the size at small_file_limit and rejects bytes that are not UTF-8.
 * trimmed then turns contents of white space alone into nothing. take_start_requests consumes a
 * leftover restart request first, then honours a reopen request only while is_fresh_reopen_request
 * accepts it for the given now.
 */
#include "config/request_files.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>

#include "config/paths.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace tray {
namespace {

spdlog::logger& log() { return core::log::target("wrenbell"); }

std::int64_t unix_seconds(core::SystemTime t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // Times before the epoch clamp to 0, so the unsigned arithmetic in is_fresh_reopen_request
    // never sees a negative value.
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Request, marker and state files hold one short line; anything else in their place reads as
// absent.
std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = config::read_data_file(path, config::small_file_limit);
    // Invalid UTF-8 counts as absent, just like a missing file, so take_view_request leaves such a
    // file on disk.
    if (!bytes || !core::utf8::is_valid(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::string> trimmed(const std::string& text) {
    const auto inner = core::unicode::trim_white_space(text);
    // A file of only spaces or newlines yields nothing, not an empty string.
    if (inner.empty()) return std::nullopt;
    return std::string(inner);
}

}  // namespace

std::optional<std::string> read_state_file(const std::filesystem::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    return trimmed(*text);
}

std::optional<std::string> take_view_request(const std::filesystem::path& folder,
                                             std::string_view name) {
    // e.g. name wrenbell-reopen gives folder/wrenbell-reopen.view.
    const auto path = folder / (std::string(name) + ".view");
    auto text = read_text(path);
    if (!text) return std::nullopt;
    // Once read, the request is used up, whatever it says.
    std::error_code ignored;
    // The file is removed before trimming, so a file that trims to nothing is still used up and
    // returns nothing.
    std::filesystem::remove(path, ignored);
    return trimmed(*text);
}

InstanceLock take_instance_lock(const OpenSettings& open_settings_and_wait) {
    // Every failure path logs and returns the default InstanceLock, whose outcome is unavailable,
    // so start-up goes on without the lock.
    const auto warn = [](const std::string& why) {
        log().warn("could not acquire single-instance lock: {} - continuing", why);
        return InstanceLock{};
    };
    auto dir = config::config_dir();
    if (!dir) return warn(dir.error().text());
    // The folder must exist before the lock file in it can be created.
    if (auto made = platform::create_private_directories(*dir); !made) {
        return warn(made.error().message());
    }
    auto lock = platform::lock_file_waiting(*dir / instance_lock_file, instance_lock_patience);
    if (lock) return InstanceLock{LockOutcome::held, std::move(*lock)};
    // Only held_elsewhere means another instance; any other lock error is reported as unavailable.
    if (lock.error().kind != platform::LockError::Kind::held_elsewhere) {
        return warn(lock.error().code.message());
    }
    log().info("wrenbell is already running - opening settings");
    open_settings_and_wait("--view=settings");
    return InstanceLock{LockOutcome::another_instance, {}};
}

bool instance_running(const std::filesystem::path& folder) {
    std::error_code ec;
    // A missing folder, or one whose type cannot be checked, means no instance; nothing is created
    // here.
    if (!std::filesystem::is_directory(folder, ec)) return false;
    // Taken means none runs; the handle, and with it the lock, goes at the end of this line.
    return !platform::try_lock_file(folder / instance_lock_file).has_value();
}

void first_run_step(std::size_t configured_sources, const OpenSettings& open_settings) {
    if (auto dir = config::config_dir()) {
        std::error_code ec;
        // The error-code overload of exists returns false on error, so a failed check reads as no
        // marker.
        const bool marked = std::filesystem::exists(*dir / "setup.done", ec) ||
                            std::filesystem::exists(*dir / "setup.started", ec);
        // Markers are written only when the folder exists or can be made. setup.done is written
        // when sources are already configured, setup.started otherwise, and neither is rewritten
        // once either one exists.
        if (!marked && platform::create_private_directories(*dir)) {
            // Marker failures change nothing for this start; the settings program reads them.
            if (configured_sources > 0) {
                (void)platform::write_file_atomic(*dir / "setup.done", "done\n");
            } else {
                (void)platform::write_file_atomic(*dir / "setup.started", "started\n");
            }
        }
    }
    // Runs on every start without sources, whether or not a marker exists and whether or not the
    // config folder was found.
    if (configured_sources == 0) {
        log().info("no calendar sources configured — opening settings window");
        open_settings("--view=settings");
    }
}

bool is_fresh_reopen_request(std::string_view text, core::SystemTime now) {
    constexpr std::string_view prefix = "settings@";
    if (!text.starts_with(prefix)) return false;
    auto digits = text.substr(prefix.size());
    // A leading plus sign is stripped here because from_chars does not accept one.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    std::uint64_t stamp = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
    // The whole remainder must parse; e.g. settings@12x, or a number that overflows uint64, is
    // rejected.
    if (err != std::errc() || end != digits.data() + digits.size()) return false;
    const auto current = static_cast<std::uint64_t>(unix_seconds(now));
    // Up to 5 s ahead is accepted; e.g. with now at 1000, stamps from 940 to 1005 pass.
    if (stamp > current + 5) return false;
    // Stamps ahead within the allowance count as age 0; the subtraction runs only when stamp <
    // current, so it cannot wrap.
    const std::uint64_t age = stamp >= current ? 0 : current - stamp;
    return age <= 60;
}

void take_start_requests(core::SystemTime now, const OpenSettings& open_settings) {
    // A restart request left over from an earlier run must not end this one.
    if (auto dir = config::config_dir()) (void)take_view_request(*dir, "wrenbell");
    if (auto dir = config::config_dir()) {
        // The reopen file is consumed even when it is stale or malformed; only a fresh one opens
        // the settings window.
        if (auto request = take_view_request(*dir, "wrenbell-reopen");
            request && is_fresh_reopen_request(*request, now)) {
            open_settings("--view=settings");
        }
    }
}

}  // namespace tray
