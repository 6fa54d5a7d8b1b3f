// Where the data folder and config.toml are, and the stamp that tells when config.toml changed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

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

// What is read of the data folder's files at most: the settings and the status store as much as
// a calendar file; a request, marker or state file holds one short line.
inline constexpr std::size_t settings_file_limit = 10 * 1024 * 1024;
inline constexpr std::size_t small_file_limit = 4 * 1024;

// The bytes of a file of the data folder when it is a regular file of at most `limit` bytes;
// nothing when it is missing or cannot be read. Anything else in its place (a FIFO, a folder, a
// device, a larger file) is never opened in a way that could wait or read without end: it reads
// as absent, with one WARN line, and again only after the file was readable in between.
std::optional<std::string> read_data_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace config
