/*
 * Start-up housekeeping for the tray program. It moves a lone legacy calendar path into the source
 * list and saves it, lists the keys of the configured sources, and clears leftover files from the
 * product directory. Each cleanup has two overloads: one takes the directory and the time or the
 * process check, and the other finds the product directory itself and does nothing when it cannot.
 */
#include "tray/startup.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/paths.hpp"
#include "config/settings_change.hpp"
#include "core/log.hpp"
#include "platform/fs.hpp"
#include "platform/process_info.hpp"

namespace tray {

bool migrate_legacy_calendar_path(config::Config& config) {
    // Only a config with no sources and a non-empty legacy path migrates; once a source exists,
    // later calls change nothing and return false.
    if (!config.calendar_sources.empty() || config.calendar_path.empty()) return false;
    core::log::target("wrenbell::config")
        .info("migrating legacy calendar_path into calendar_sources");
    config.calendar_sources.push_back(
        config::ConfiguredCalendarSource{config::IcsSource{config.calendar_path.string(), true}});
    return true;
}

void migrate_and_save_legacy_calendar_path(config::Config& config) {
    if (!migrate_legacy_calendar_path(config)) return;
    // Added to the file as it is now, like every change our programs make.
    config::Change change;
    change.source =
        config::SourceEdit{config::SourceEdit::Add{config.calendar_sources.back(), true}};
    // A failed save is only logged; the in-memory config keeps the migrated source all the same.
    if (auto saved = config::save_change(change); !saved) {
        core::log::target("wrenbell::config")
            .warn("could not persist calendar_sources migration: {}", saved.error().text());
    }
}

std::vector<config::SourceKey> configured_source_keys(const config::Config& config) {
    std::vector<config::SourceKey> keys;
    keys.reserve(config.calendar_sources.size());
    // Gives one key per source, in the same order; duplicates are kept.
    for (const auto& source : config.calendar_sources) keys.push_back(source.source_key());
    return keys;
}

void delete_stale_downloads(const std::filesystem::path& product_dir, core::SystemTime now) {
    using namespace std::chrono;
    std::error_code ec;
    // A missing updates folder sets ec, so the loop never runs; an iteration error stops it as
    // well.
    std::filesystem::directory_iterator it(product_dir / "updates", ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const auto status = it->symlink_status(entry_ec);
        // symlink_status does not follow links, so a link is left alone and its target is never
        // touched.
        if (entry_ec || std::filesystem::is_directory(status) ||
            std::filesystem::is_symlink(status)) {
            continue;
        }
        const auto written = it->last_write_time(entry_ec);
        if (entry_ec) continue;
        const auto written_sys = file_clock::to_sys(written);
        // A file must be more than one hour old: written at 10:00, it goes at 11:01 but stays at
        // 11:00, and a time in the future is kept.
        if (written_sys < now && now - written_sys > hours(1)) {
            std::filesystem::remove(it->path(), entry_ec);
        }
    }
}

void delete_stale_downloads(core::SystemTime now) {
    if (auto dir = config::product_dir_checked()) delete_stale_downloads(*dir, now);
}

void delete_stale_temporaries(const std::filesystem::path& dir,
                              const std::function<bool(std::int64_t pid)>& running) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto owner = platform::atomic_write_owner(it->path().filename().native());
        // A name without an owner is not such a temporary; a still-running owner may be in the
        // middle of a save, so its file stays.
        if (!owner || running(*owner)) continue;
        std::error_code entry_ec;
        if (!std::filesystem::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
        // Only an actual removal is logged; a failed removal is ignored.
        if (std::filesystem::remove(it->path(), entry_ec)) {
            core::log::target("wrenbell::config")
                .info("removed a temporary file left by an interrupted save: {}",
                      it->path().filename().string());
        }
    }
}

void delete_stale_temporaries() {
    if (auto dir = config::product_dir_checked()) {
        delete_stale_temporaries(*dir, platform::process_exists);
    }
}

}  // namespace tray
