// The installing half of the updater, used by the settings program's updates page: a copy of the
// settings folder before anything changes, the installer's download with its size and SHA-256
// check, copies of the manifest the installation used, and handing the verified package to the
// desktop's software installer. Nothing here runs without the user's click on that page.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "tray/updater.hpp"
#include "update/update.hpp"

namespace updater {

// Folders copied into a backup nest at most this deep below the settings folder; deeper ones are
// created empty.
inline constexpr int kBackupDepth = 7;
// Backups kept after a new one is made, the new one among them.
inline constexpr std::size_t kKeptBackups = 3;

// Copies the settings folder into backups/"{version}-{unix_seconds}" (the version text reduced to
// ".", digits and ASCII letters), then deletes all but the newest backups. Returns the new
// backup's folder.
core::Result<std::filesystem::path, std::error_code> backup_settings_folder(
    const std::filesystem::path& settings_folder, std::string_view version,
    std::int64_t unix_seconds);

// Copies `source` into `target` (created as needed), files replacing files. At the top level the
// folders "backups" and "updates" and names ending in ".lock" or ".focus" stay behind; at every
// level names containing ".tmp.", the temporary files of our own atomic writes and symbolic links
// do. At `depth` kBackupDepth nothing is copied.
core::Result<void, std::error_code> copy_dir_recursive(const std::filesystem::path& source,
                                                       const std::filesystem::path& target,
                                                       int depth, bool top_level);

struct Backup {
    std::int64_t time_key = 0;
    std::filesystem::path path;
};

// The folders in `backups_folder` whose name ends in a time key: the text after the last "-"
// (the whole name without one) is a decimal integer, "+" allowed in front, that fits 64 bits.
// Symbolic links, files and other names are not backups.
core::Result<std::vector<Backup>, std::error_code> list_backups(
    const std::filesystem::path& backups_folder);

// The installer's file name in a download address: the last path segment before any query or
// fragment, 4 to 100 of letters, digits, "+", "-", "." and "_", not starting with ".", and ending
// in ".exe", ".dmg", ".deb" or ".rpm". Nothing when the address breaks that rule.
std::optional<std::string> installer_file_name(std::string_view url);

// Downloads the asset into updates/ of the settings folder through a ".part" file, over https
// only, without following redirects, and checks its size and SHA-256. `downloaded` follows the
// bytes written; `cancel` stops the download after the piece in progress. On any failure before
// the check is done the ".part" file is removed. Returns the verified file.
core::Result<std::filesystem::path, UpdateError> download_installer(
    std::string_view url, const update::Asset& asset, const std::filesystem::path& settings_folder,
    const std::atomic<bool>& cancel, std::atomic<std::uint64_t>& downloaded,
    const core::Clock& clock = core::system_clock());

// Writes releases.json and releases.json.sig into updates/ exactly as they were fetched.
core::Result<void, std::error_code> save_manifest_copy(const std::filesystem::path& settings_folder,
                                                       const VerifiedManifest& manifest);

// Opens the verified package with the desktop's default handler for it (the software installer)
// and does not wait for the installation.
core::Result<void, UpdateError> launch_installer(const std::filesystem::path& installer);

// A file-system failure of the installation as the page shows it.
UpdateError install_error_from_io(std::string_view text);
UpdateError install_error_from_io(const std::error_code& error);

}  // namespace updater
