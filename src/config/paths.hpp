// Where the data folder and config.toml are, and the stamp that tells when config.toml changed.
#pragma once

#include <filesystem>
#include <optional>

#include "calendar/event.hpp"
#include "core/result.hpp"
#include "platform/fs.hpp"

namespace config {

// $XDG_CONFIG_HOME/wrenbell/config.toml (default ~/.config). Touches nothing on disk.
// Fails with CalendarError::Config "could not determine system config directory".
core::Result<std::filesystem::path, calendar::CalendarError> config_path();

// The data folder, $XDG_CONFIG_HOME/wrenbell.
core::Result<std::filesystem::path, core::Error> config_dir();

// The folder of per-machine data (account token files): $XDG_DATA_HOME/wrenbell when that is
// absolute, else ~/.local/share/wrenbell. Nothing when neither can be determined. Creates nothing.
std::optional<std::filesystem::path> local_data_dir();

// The data folder, only when its last component is exactly "wrenbell": the guard before deleting.
std::optional<std::filesystem::path> product_dir_checked();

// The stamp of config.toml, absent when it cannot be read. Compare stamps for equality only.
std::optional<platform::FileStamp> file_stamp();

}  // namespace config
