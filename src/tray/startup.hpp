// Steps of the tray program's start-up that stand on their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "config/config.hpp"
#include "config/sources.hpp"
#include "core/clock.hpp"

namespace tray {

// Moves the legacy single-file setting into the source list: when there are no sources and
// `calendar_path` is set, appends one enabled .ics source for it and says so. `calendar_path`
// itself stays. True when a source was appended.
bool migrate_legacy_calendar_path(config::Config& config);

// The migration, saved with `config::save_change` when it changed something. A failed save is
// logged and the migrated list stays in force for this run.
void migrate_and_save_legacy_calendar_path(config::Config& config);

// The key of every configured source, enabled or not, in configuration order.
std::vector<config::SourceKey> configured_source_keys(const config::Config& config);

// Deletes old downloads from `{product_dir}/updates`: plain files (not folders, not symbolic
// links) last written more than an hour before `now`. Files dated in the future stay, and so does
// one exactly an hour old. Subfolders are not entered; every error is ignored.
void delete_stale_downloads(const std::filesystem::path& product_dir, core::SystemTime now);

// The same inside the data folder, only when `config::product_dir_checked` vouches for it.
void delete_stale_downloads(core::SystemTime now);

// Deletes the temporary files that an atomic write (`platform::write_file_atomic`) left in `dir`
// when its process died before the rename: plain files named ".{name}.tmp-{pid}-{n}" whose
// process no longer runs (`running`). They hold whole copies of the settings, URLs included.
// Files of running processes (the settings program saving right now) stay; errors are ignored.
void delete_stale_temporaries(const std::filesystem::path& dir,
                              const std::function<bool(std::int64_t pid)>& running);

// The same inside the data folder, only when `config::product_dir_checked` vouches for it.
void delete_stale_temporaries();

}  // namespace tray
